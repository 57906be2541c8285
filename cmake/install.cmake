# Install rules: `cmake --install BUILD [--prefix P]` (DESTDIR honoured) and
# the Debian packages made by `cpack -G DEB`.
#
# Components, one per package:
#   programs  pelmarine, pelmarine-gui, their manual pages, bash completion,
#             desktop entry, icon and AppStream metainfo
#   library   libpelmarine.so.0 (see src/lib/CMakeLists.txt)
#   dev       the public headers, libpelmarine.so, the CMake package and
#             pelmarine.pc
# Every package carries the copyright file and the compressed changelog in
# share/doc/<package>/.

set(PEL_DIST ${PROJECT_SOURCE_DIR}/dist)
set(PEL_APP_ID org.pelmarine.pelmarine)

# Manual pages: man(7) sources in dist/man/*.1.in. The build fills in the
# version and the date (SOURCE_DATE_EPOCH when set, for reproducible builds)
# and compresses them as Debian wants them installed.
string(TIMESTAMP PEL_MAN_DATE "%Y-%m-%d" UTC)
set(pel_man_pages)
foreach(page pelmarine pelmarine-gui)
  configure_file(${PEL_DIST}/man/${page}.1.in ${PROJECT_BINARY_DIR}/man/${page}.1 @ONLY)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.1.gz
    COMMAND gzip -9nc ${page}.1 > ${page}.1.gz
    DEPENDS ${PROJECT_BINARY_DIR}/man/${page}.1
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/man
    COMMENT "Compressing the manual page ${page}(1)"
    VERBATIM)
  list(APPEND pel_man_pages ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
endforeach()

# The changelog in Debian's format, compressed without a time stamp.
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
  COMMAND gzip -9nc ${PEL_DIST}/debian/changelog > ${PROJECT_BINARY_DIR}/doc/changelog.gz
  DEPENDS ${PEL_DIST}/debian/changelog
  VERBATIM)
add_custom_target(pel_docs ALL DEPENDS ${pel_man_pages} ${PROJECT_BINARY_DIR}/doc/changelog.gz)

# Directories made by the install get the usual modes whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS pelmarine RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
install(FILES ${PROJECT_BINARY_DIR}/man/pelmarine.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT programs)
install(FILES ${PEL_DIST}/completion/pelmarine
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT programs)
if(TARGET pelmarine-gui)
  install(TARGETS pelmarine-gui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  install(FILES ${PROJECT_BINARY_DIR}/man/pelmarine-gui.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
  install(FILES ${PEL_DIST}/desktop/${PEL_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT programs)
  install(FILES ${PEL_DIST}/desktop/${PEL_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT programs)
  install(FILES ${PEL_DIST}/desktop/pelmarine.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT programs)
endif()

# share/doc/<package>/{copyright,changelog.gz} for each package.
function(pel_install_package_docs component package)
  install(FILES ${PEL_DIST}/debian/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endfunction()
pel_install_package_docs(programs pelmarine)

# The library: libpelmarine.so.0 in its own package, and what programs that
# use it are built with (the headers, the unversioned link, the CMake package
# and the pkg-config file) in the -dev package.
if(TARGET pelmarine_lib)
  include(CMakePackageConfigHelpers)
  set(pel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Pelmarine)
  install(TARGETS pelmarine_lib EXPORT PelmarineTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT dev)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/pelmarine
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
  install(EXPORT PelmarineTargets NAMESPACE Pelmarine:: DESTINATION ${pel_cmake_dir}
          COMPONENT dev)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/PelmarineConfig.cmake.in
                                ${PROJECT_BINARY_DIR}/PelmarineConfig.cmake
                                INSTALL_DESTINATION ${pel_cmake_dir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/PelmarineConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/PelmarineConfig.cmake
                ${PROJECT_BINARY_DIR}/PelmarineConfigVersion.cmake
          DESTINATION ${pel_cmake_dir} COMPONENT dev)
  # pelmarine.pc finds the prefix from its own folder, so the installed tree
  # can be moved (a DESTDIR, a staging folder).
  file(RELATIVE_PATH PEL_PC_PREFIX_FROM_PCDIR
       ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/pelmarine.pc.in ${PROJECT_BINARY_DIR}/pelmarine.pc
                 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pelmarine.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
  pel_install_package_docs(library libpelmarine${PROJECT_VERSION_MAJOR})
  pel_install_package_docs(dev libpelmarine-dev)
endif()
