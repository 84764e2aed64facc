# Debian packages from the install rules (cpack -G DEB): the host with the
# module and the translations, the SDK, and the server. Each install rule
# names its component; rules without one belong to the host.
set(CPACK_PACKAGE_NAME "kalvo-collaboration")
set(CPACK_PACKAGE_VENDOR "Palemar GmbH")
set(CPACK_PACKAGE_CONTACT "${KALVO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Review 3D scenes together in a collaboration session")
set(CPACK_GENERATOR "DEB")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL host sdk server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# The three come from one source, as Debian's changelog names it.
set(CPACK_DEBIAN_PACKAGE_SOURCE "${CPACK_PACKAGE_NAME}")
# Maintainer scripts executable, everything else in the control part not.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Every file of the packages dated alike (see packaging/CMakeLists.txt).
set(CPACK_KALVO_SOURCE_DATE_EPOCH "${KALVO_SOURCE_DATE_EPOCH}")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/packaging/PackageTime.cmake")
# What of the umask of whoever runs cpack would reach the packages: the
# folders, the archive members.
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/PackageFolders.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/PackageModes.cmake")
# The libraries' own packages, Qt's among them, found from what the binaries link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file for the host library, so that plug-ins packaged elsewhere
# depend on the host package in turn.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The SDK depends on the host package of the same version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_HOST_PACKAGE_NAME "kalvo-host")
set(CPACK_DEBIAN_HOST_PACKAGE_SECTION "graphics")
set(CPACK_COMPONENT_HOST_DESCRIPTION "The Kalvo host, kvhost, with its Collaboration module. kvhost opens\n\
3D scenes and Kalvo collaboration sessions (.kvs files); its Collaboration\n\
panel joins a session, invites others to it and follows the views of its\n\
participants.")
# Qt's own texts (standard buttons, file dialogs) in the user's language.
set(CPACK_DEBIAN_HOST_PACKAGE_RECOMMENDS "qttranslations5-l10n")
set(CPACK_DEBIAN_HOST_PACKAGE_SUGGESTS "kalvo-session-server")
# Qt loads its SQLite driver as a plug-in, which the library scan cannot see:
# the verifiers of protected sessions (kvhost --serve, kvsession-server) need it.
set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS "libqt5sql5-sqlite")
# ldconfig runs through its trigger. Naming maintainer scripts that do not
# exist keeps CPack from writing its own, which would call ldconfig directly.
set(CPACK_DEBIAN_HOST_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/control/host/triggers"
    "${CMAKE_BINARY_DIR}/packaging/no-maintainer-scripts/postinst"
    "${CMAKE_BINARY_DIR}/packaging/no-maintainer-scripts/postrm")

set(CPACK_DEBIAN_SDK_PACKAGE_NAME "kalvo-host-dev")
set(CPACK_DEBIAN_SDK_PACKAGE_SECTION "libdevel")
set(CPACK_COMPONENT_SDK_DESCRIPTION "The SDK of the Kalvo host: the headers and the CMake package\n\
(find_package(KalvoHost), target Kalvo::Host) that plug-ins of kvhost are\n\
built with.")
set(CPACK_COMPONENT_SDK_DEPENDS host)
# KalvoHostConfig.cmake asks for Qt's Core, Gui, Widgets and Xml packages.
set(CPACK_DEBIAN_SDK_PACKAGE_DEPENDS "qtbase5-dev (>= 5.15)")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME "kalvo-session-server")
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION "net")
set(CPACK_COMPONENT_SERVER_DESCRIPTION "The Kalvo collaboration server, kvsession-server. It keeps the\n\
collaboration sessions of Kalvo hosts and relays their participants'\n\
status, views and scenes.")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "libqt5sql5-sqlite")
# The service enabled and started on installation, stopped on removal; the
# configuration file kept across upgrades.
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/control/server/conffiles"
    "${PROJECT_SOURCE_DIR}/packaging/control/server/postinst"
    "${PROJECT_SOURCE_DIR}/packaging/control/server/prerm"
    "${PROJECT_SOURCE_DIR}/packaging/control/server/postrm")

# Each package has the copyright file and the changelog in its documentation
# folder, as Debian requires, and its lintian overrides, each with its reason.
foreach(component host sdk server)
    string(TOUPPER ${component} upper)
    set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${KALVO_CHANGELOG}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian/${package}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component})
endforeach()

include(CPack)
