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
if(TARGET pelmarine_lib)
  list(APPEND CPACK_COMPONENTS_ALL library dev)
endif()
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

set(pel_libpackage libpelmarine${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${pel_libpackage})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The shlibs file tells dpkg-shlibdeps of programs built against the library
# which package to depend on; the trigger runs ldconfig once per dpkg run.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/dist/debian/triggers)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
    "library for self-decoding archives and cabinet files
Pelmarine opens self-decoding archives: executables with an enciphered
(CAST-128-CBC) payload appended that holds one cabinet file per archived
file, with continuation volumes beside them.
.
This package holds the shared library: open an archive, read its
information text and file list, prove a key, decode all or some files into
a folder or to the caller, and list, extract, test and write cabinet
files.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libpelmarine-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${pel_libpackage} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "library for self-decoding archives and cabinet files (development files)
Pelmarine opens self-decoding archives: executables with an enciphered
(CAST-128-CBC) payload appended that holds one cabinet file per archived
file, with continuation volumes beside them.
.
This package holds what programs that use the library are built with: the
C++ headers, the CMake package (find_package(Pelmarine), target
Pelmarine::pelmarine) and the pkg-config file pelmarine.pc.")

include(CPack)
