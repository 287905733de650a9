# The Linux package (scripts/package): a release build of the agent packed
# by CPack into a .deb, with an XDG autostart entry and maintainer scripts
# that add the hosts entry and make the machine's own TLS files and CA at
# install time (packaging/linux). Configured only on request, so an
# ordinary build has no install rules to keep in step.
option(TANDRIL_PACKAGE "Configure the Linux package (scripts/package builds it)" OFF)
if(NOT TANDRIL_PACKAGE)
  return()
endif()
if(TANDRIL_DEVELOPMENT_BUILD)
  message(FATAL_ERROR "The package holds a release build: -DTANDRIL_DEVELOPMENT_BUILD=OFF")
endif()
if(NOT IS_ABSOLUTE "${TANDRIL_INSTALLED_TLS_DIR}")
  message(FATAL_ERROR "The package makes its TLS files at install time in "
                      "TANDRIL_INSTALLED_TLS_DIR (an absolute path, /var/lib/tandril)")
endif()

set(TANDRIL_DISPLAY_NAME "Brolda Tandril")
set(TANDRIL_PACKAGE_CONTACT "Brolda Tandril team <tandril@brolda.invalid>"
    CACHE STRING "Maintainer of the Linux package")
set(package_src ${CMAKE_SOURCE_DIR}/packaging/linux)
set(package_out ${CMAKE_BINARY_DIR}/package)

# The maintainer scripts share their functions and values by text: the
# purge script runs when no file of the package is left to read them from.
file(READ ${package_src}/common.sh TANDRIL_SCRIPT_COMMON)
string(CONFIGURE "${TANDRIL_SCRIPT_COMMON}" TANDRIL_SCRIPT_COMMON @ONLY)
foreach(script postinst prerm postrm)
  configure_file(${package_src}/${script}.in ${package_out}/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
configure_file(${package_src}/conffiles ${package_out}/conffiles COPYONLY)
configure_file(${package_src}/tandril.desktop.in ${package_out}/tandril.desktop @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${package_src}/common.sh)

install(TARGETS tandril RUNTIME DESTINATION bin)
# A conffile (listed in packaging/linux/conffiles): an administrator who
# turns the autostart off keeps that choice across upgrades.
install(FILES ${package_out}/tandril.desktop DESTINATION /etc/xdg/autostart)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tandril)
set(CPACK_PACKAGE_VERSION "${TANDRIL_VERSION}.${TANDRIL_BUILD}")
set(CPACK_PACKAGE_VENDOR "Brolda")
set(CPACK_PACKAGE_CONTACT "${TANDRIL_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "${TANDRIL_DISPLAY_NAME}: edit files of the cloud file server in desktop applications")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
A per-user agent that the file server's web page calls on
https://${TANDRIL_LOCAL_HOST}:9404 to open a server file in a local
application; it locks the file while the application holds it, uploads
every save and cleans up. It starts in every desktop session.
.
The installation maps ${TANDRIL_LOCAL_HOST} to 127.0.0.1 in /etc/hosts and
makes this machine's own TLS certificate: a local CA, trusted by the system
and by the users' browsers, signs it, and the CA's key is destroyed at once.
A purge takes all of it away again.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# openssl makes the TLS files, ca-certificates the system store, certutil
# (libnss3-tools) the browser databases, runuser (util-linux, essential)
# changes them as their owner.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "openssl, ca-certificates, libnss3-tools")
# xdg-open opens edited files; a Secret Service keeps the token key best.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, gnome-keyring | keepassxc")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${package_out}/postinst ${package_out}/prerm ${package_out}/postrm ${package_out}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
