# Debian packages, built by `cpack` in a configured tree (./dev package):
#
#   vgn-appserver  /usr/bin/vgnserver, its systemd unit, /etc/vgn/appserver.ini,
#                  maintainer scripts that create the user vgnserver and migrate
#                  the schema only when VGN_MIGRATE=1 is set
#   vgn-host       the desktop host, the plug-in and the string library in
#                  /usr/lib/vgn-host (the host looks for plug-ins in ../lib beside
#                  its program), /usr/bin/vgnhost, a desktop entry and the
#                  machine-wide settings file /etc/vgn/vgnhost.ini
#
# Included once every folder has been added, so the targets exist.

if(NOT UNIX OR APPLE)
  return()
endif()
foreach(target vgnserver vgnhost VEvEduzu platform_bstr vgn_proto)
  if(NOT TARGET ${target})
    message(STATUS "Packaging: target ${target} is not part of this tree; no packages")
    return()
  endif()
endforeach()

set(VGN_PACKAGE_CONTACT "VEvEduzu maintainers <vevEduzu@localhost>" CACHE STRING
  "Maintainer field of the Debian packages")
set(vgn_pkg_dir ${PROJECT_SOURCE_DIR}/packaging)
set(vgn_host_dir lib/vgn-host)

# Installed programs find their private libraries relative to themselves;
# the build tree's paths do not travel into the packages.
set_target_properties(vgnserver PROPERTIES INSTALL_RPATH "$ORIGIN/../lib/vgn-appserver")
set_target_properties(vgnhost PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
set_target_properties(VEvEduzu PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(platform_bstr PROPERTIES INSTALL_RPATH "")
set_target_properties(vgn_proto PROPERTIES INSTALL_RPATH "")

# --- application server
install(TARGETS vgnserver RUNTIME DESTINATION bin COMPONENT appserver)
# The wire contract's generated code: one copy per package, private to it.
install(TARGETS vgn_proto LIBRARY DESTINATION lib/vgn-appserver NAMELINK_SKIP COMPONENT appserver)
install(FILES ${vgn_pkg_dir}/appserver/vgn-appserver.service DESTINATION lib/systemd/system COMPONENT appserver)
install(FILES ${vgn_pkg_dir}/appserver/appserver.ini DESTINATION /etc/vgn COMPONENT appserver)

# --- desktop host with the plug-in
install(TARGETS vgnhost RUNTIME DESTINATION ${vgn_host_dir}/bin COMPONENT host)
install(TARGETS VEvEduzu platform_bstr vgn_proto LIBRARY DESTINATION ${vgn_host_dir}/lib NAMELINK_SKIP COMPONENT host)
install(PROGRAMS ${vgn_pkg_dir}/host/vgnhost DESTINATION bin COMPONENT host)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/hostapp/ayuda DESTINATION ${vgn_host_dir} COMPONENT host)
install(FILES ${vgn_pkg_dir}/host/vgn-host.desktop DESTINATION share/applications COMPONENT host)
install(FILES ${vgn_pkg_dir}/host/vgnhost.ini DESTINATION /etc/vgn COMPONENT host)

# Conffiles are listed for dpkg; the maintainer scripts go in as they are.
set(vgn_control_dir ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${vgn_control_dir}/appserver ${vgn_control_dir}/host)
file(WRITE ${vgn_control_dir}/appserver/conffiles "/etc/vgn/appserver.ini\n")
file(WRITE ${vgn_control_dir}/host/conffiles "/etc/vgn/vgnhost.ini\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vgn)
set(CPACK_PACKAGE_VENDOR "VEvEduzu")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VGN_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_WARN_ON_ABSOLUTE_INSTALL_DESTINATION OFF)
set(CPACK_COMPONENTS_ALL appserver host)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

set(CPACK_DEBIAN_APPSERVER_PACKAGE_NAME vgn-appserver)
set(CPACK_DEBIAN_APPSERVER_PACKAGE_SECTION net)
# The SQL drivers are plug-ins Qt loads at run time, which dpkg-shlibdeps
# cannot see; useradd comes from passwd.
set(CPACK_DEBIAN_APPSERVER_PACKAGE_DEPENDS "libqt6sql6-sqlite, passwd")
set(CPACK_DEBIAN_APPSERVER_PACKAGE_RECOMMENDS "libqt6sql6-psql")
set(CPACK_DEBIAN_APPSERVER_PACKAGE_SUGGESTS "postgresql")
set(CPACK_COMPONENT_APPSERVER_DESCRIPTION
  "Application server of the payroll and human-resources suite\n\
Serves the desktop plug-in over gRPC (TLS optional) from a SQLite or\n\
PostgreSQL database; runs as the systemd service vgn-appserver.")
set(CPACK_DEBIAN_APPSERVER_PACKAGE_CONTROL_EXTRA
  ${vgn_pkg_dir}/appserver/postinst ${vgn_pkg_dir}/appserver/prerm ${vgn_pkg_dir}/appserver/postrm
  ${vgn_control_dir}/appserver/conffiles)

set(CPACK_DEBIAN_HOST_PACKAGE_NAME vgn-host)
set(CPACK_DEBIAN_HOST_PACKAGE_SECTION x11)
# Qt's window-system integration is a run-time plug-in as well.
set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_COMPONENT_HOST_DESCRIPTION
  "Desktop host of the payroll and human-resources suite, with its plug-in\n\
Opens the table maintenance process of the plug-in libVEvEduzu.so and\n\
talks to the application server.")
set(CPACK_DEBIAN_HOST_PACKAGE_CONTROL_EXTRA ${vgn_control_dir}/host/conffiles)

include(CPack)
