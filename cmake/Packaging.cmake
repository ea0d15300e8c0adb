# What `cmake --install` puts where, and the Debian packages CPack builds from it:
#   lanternview      bin/lanternview, bin/lanternview-host, their man pages, the demo page
#   lanternview-dev  the host kit: include/lanternview/, liblanternview-host.a, its CMake package
#                    (find_package(lanternview) -> lanternview::host) and its pkg-config file
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS lanternview lanternview-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# Man pages go in compressed, as Debian's man expects; -n keeps the archive reproducible.
set(LV_MAN_PAGES "")
foreach(page lanternview.1 lanternview-host.1)
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/docs/man/${page} > ${compressed}
    DEPENDS docs/man/${page} VERBATIM)
  list(APPEND LV_MAN_PAGES ${compressed})
endforeach()
add_custom_target(lv_man_pages ALL DEPENDS ${LV_MAN_PAGES})
install(FILES ${LV_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
# share/lanternview beside bin/ also tells lanternview it runs installed (app/startup.cpp), so its
# log and profile go to the user's cache folder rather than into bin/.
install(FILES pages/demo.html DESTINATION ${CMAKE_INSTALL_DATADIR}/lanternview/pages COMPONENT runtime)
install(FILES docs/host-protocol.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

set(LV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/lanternview)
install(EXPORT lanternviewTargets NAMESPACE lanternview:: DESTINATION ${LV_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(cmake/lanternviewConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/lanternviewConfig.cmake INSTALL_DESTINATION ${LV_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/lanternviewConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lanternviewConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/lanternviewConfigVersion.cmake DESTINATION ${LV_CMAKE_DIR} COMPONENT dev)

# The pkg-config file finds its prefix from its own folder, so the install can be moved.
file(RELATIVE_PATH LV_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" LV_PC_TO_PREFIX "${LV_PC_TO_PREFIX}")
configure_file(cmake/lanternview-host.pc.in ${CMAKE_CURRENT_BINARY_DIR}/lanternview-host.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lanternview-host.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lanternview)
set(CPACK_PACKAGE_VENDOR "lanternview developers")
set(CPACK_PACKAGE_CONTACT "lanternview developers <lanternview@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "windowless web-page renderer for host applications")
set(CPACK_PACKAGE_DESCRIPTION "lanternview renders web pages with Chromium on a private X server \
and sends them to the host application that started it as BMP frames over TCP, relays the \
pages' console messages and obeys the host's XML commands.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)  # the build keeps its debug information; the package need not
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
# The libraries the programs link (Qt 6, libxml2, libpng, Xlib's) come with their versions from
# dpkg-shlibdeps; what lanternview starts or draws with is named here.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME lanternview)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "chromium, xvfb, fonts-noto-cjk, fonts-noto-color-emoji")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME lanternview-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "lanternview (= ${PROJECT_VERSION}), libpng-dev, libxml2-dev")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}")
set(CPACK_COMPONENT_DEV_DESCRIPTION "lanternview host kit: a C++ library and headers to start lanternview, \
accept its connections, decode its frames and build its commands")
include(CPack)
