# Debian packages: `cpack -G DEB` in the build folder.
#
# Configure with -DCMAKE_INSTALL_PREFIX=/usr so that the library lands in the
# multiarch folder (GNUInstallDirs picks lib/<triplet> only for /usr). The
# Depends of each package come from dpkg-shlibdeps over its binaries; what is
# loaded at run time without being linked is added by hand: the Qt platform
# plugins (the dialog program cannot open a window without one) and the Qt
# translations of the standard dialog texts.

set(PEL_PACKAGE_MAINTAINER "Pelmarine developers <pelmarine@example.org>"
    CACHE STRING "Maintainer field of the Debian packages")

if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Packages: configure with -DCMAKE_INSTALL_PREFIX=/usr for the Debian layout")
endif()

set(CPACK_PACKAGE_NAME pelmarine)
set(CPACK_PACKAGE_VENDOR "The Pelmarine developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PEL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME pelmarine)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
    "self-decoding archive reader and writer
Pelmarine opens self-decoding archives: executables with an enciphered
(CAST-128-CBC) payload appended that holds one cabinet file per archived
file (stored, MSZIP, Quantum or LZX), with continuation volumes beside
them. It shows an archive's information text and file list, decodes its
files, and writes new archives.
.
This package holds the command-line tool pelmarine, which also lists,
extracts and tests plain cabinet files, and the dialog program
pelmarine-gui.")
if(TARGET pelmarine-gui)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n")
endif()

include(CPack)
