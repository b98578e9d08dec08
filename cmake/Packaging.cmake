# The Debian package: `cpack -G DEB` in the build tree (scripts/package.sh).
#
# The package installs under /usr; machine-wide files go to their fixed places
# under /etc, the relay's unit to /lib/systemd/system. Everything the maintainer
# scripts and the shipped settings name comes from the same variables as the build.
include(GNUInstallDirs)
# `cpack` and `make install` take what scripts/package.sh built, not every test.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(TANDREL_PACKAGE_PREFIX "/usr")
set(TANDREL_PACKAGE_BINDIR "${TANDREL_PACKAGE_PREFIX}/bin")
set(TANDREL_PACKAGE_HELPERDIR "${TANDREL_PACKAGE_PREFIX}/libexec/tandrel-document-editor")
set(TANDREL_RELAY_USER "tandrel-relay")
set(TANDREL_RELAY_UNIT "TandrelDocumentEditorService.service")
# The relay's identity is renewed (at upgrade and by a daily timer) once its
# certificate has fewer days left than this.
set(TANDREL_RENEW_UNIT "tandrel-relay-renew-identity")
set(TANDREL_IDENTITY_RENEW_DAYS 60)
set(TANDREL_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
set(TANDREL_PACKAGE_BUILD_DIR "${PROJECT_BINARY_DIR}/packaging")

set(CPACK_PACKAGE_NAME "tandrel-document-editor")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Tandrel")
set(CPACK_PACKAGE_CONTACT "Tandrel Support <${TANDREL_SUPPORT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "edit Tandrel task attachments in desktop applications")
set(CPACK_PACKAGE_DESCRIPTION
    "The Tandrel Document Editor lets the Tandrel web application open a task's\n"
    "attachment in the matching desktop application and uploads every saved change.\n"
    "It consists of the desktop agent started at logon, a relay service on the\n"
    "loopback interface between the browser and the agents, and a support tool.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")

# The relay's unit: written by the relay's own install path (packaging/writeunit.cpp),
# with the installed program as ExecStart.
add_executable(tandrel-write-unit ${TANDREL_PACKAGING_DIR}/writeunit.cpp)
target_compile_options(tandrel-write-unit PRIVATE ${TANDREL_WARNINGS})
target_link_libraries(tandrel-write-unit PRIVATE relayservice)
add_custom_command(
  OUTPUT ${TANDREL_PACKAGE_BUILD_DIR}/${TANDREL_RELAY_UNIT}
  COMMAND tandrel-write-unit ${TANDREL_PACKAGE_BINDIR}/TandrelDocumentEditorService
          ${TANDREL_PACKAGE_BUILD_DIR}/${TANDREL_RELAY_UNIT}
  DEPENDS tandrel-write-unit
  COMMENT "Writing the relay's systemd unit")
add_custom_target(tandrel-relay-unit ALL DEPENDS ${TANDREL_PACKAGE_BUILD_DIR}/${TANDREL_RELAY_UNIT})

# Files with the build's values filled in.
foreach(file registry.ini TandrelDocumentEditorClient.desktop TandrelDocumentEditorSupportTool.desktop
             changelog postinst prerm postrm ${TANDREL_RENEW_UNIT}.service ${TANDREL_RENEW_UNIT}.timer)
  configure_file(${TANDREL_PACKAGING_DIR}/${file}.in ${TANDREL_PACKAGE_BUILD_DIR}/${file} @ONLY)
endforeach()
file(WRITE ${TANDREL_PACKAGE_BUILD_DIR}/conffiles
     "${TANDREL_SYSCONF_DIR}/registry.ini\n/etc/xdg/autostart/TandrelDocumentEditorClient.desktop\n")
add_custom_command(
  OUTPUT ${TANDREL_PACKAGE_BUILD_DIR}/changelog.gz
  COMMAND gzip -9n -c ${TANDREL_PACKAGE_BUILD_DIR}/changelog > ${TANDREL_PACKAGE_BUILD_DIR}/changelog.gz
  DEPENDS ${TANDREL_PACKAGE_BUILD_DIR}/changelog)
add_custom_target(tandrel-package-changelog ALL DEPENDS ${TANDREL_PACKAGE_BUILD_DIR}/changelog.gz)

install(PROGRAMS ${TANDREL_PACKAGING_DIR}/tandrel-make-identity DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tandrel-document-editor)
install(FILES ${TANDREL_PACKAGE_BUILD_DIR}/${TANDREL_RELAY_UNIT} ${TANDREL_PACKAGE_BUILD_DIR}/${TANDREL_RENEW_UNIT}.service
              ${TANDREL_PACKAGE_BUILD_DIR}/${TANDREL_RENEW_UNIT}.timer DESTINATION /lib/systemd/system)
install(FILES ${TANDREL_PACKAGE_BUILD_DIR}/registry.ini DESTINATION ${TANDREL_SYSCONF_DIR})
install(FILES ${TANDREL_PACKAGE_BUILD_DIR}/TandrelDocumentEditorClient.desktop DESTINATION /etc/xdg/autostart)
install(FILES ${TANDREL_PACKAGE_BUILD_DIR}/TandrelDocumentEditorSupportTool.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/tandrel-icon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps
        RENAME tandrel-document-editor.png)
install(FILES ${PROJECT_SOURCE_DIR}/resources/tandrel-icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME tandrel-document-editor.svg)
install(FILES ${TANDREL_PACKAGING_DIR}/copyright ${TANDREL_PACKAGE_BUILD_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})

if(TANDREL_BUILD_TESTS)
  add_test(NAME identity_helper_test
           COMMAND bash ${TANDREL_PACKAGING_DIR}/tests/identity-test.sh ${TANDREL_PACKAGING_DIR}/tandrel-make-identity)
  set_tests_properties(identity_helper_test PROPERTIES TIMEOUT 300)
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGING_INSTALL_PREFIX "${TANDREL_PACKAGE_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Tools the maintainer scripts and the agent run, beside the libraries found above.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, openssl, libnss3-tools")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${TANDREL_PACKAGE_BUILD_DIR}/postinst ${TANDREL_PACKAGE_BUILD_DIR}/prerm
    ${TANDREL_PACKAGE_BUILD_DIR}/postrm ${TANDREL_PACKAGE_BUILD_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
