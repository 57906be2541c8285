# Install rules: `cmake --install BUILD [--prefix P]` (DESTDIR honoured) and
# the Debian packages made by `cpack -G DEB`.
#
# Components, one per package:
#   programs  pelmarine, pelmarine-gui, their manual pages, bash completion,
#             desktop entry, icon and AppStream metainfo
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

