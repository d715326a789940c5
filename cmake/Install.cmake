# Install rules in three components:
#   launcher        one portable folder: the launcher, libkv, kvctl (and the demo) side by side, since the launcher's
#                   data directory is the folder of its executable; run paths are relative ($ORIGIN), so the
#                   folder works wherever it is moved
#   publisher       kvpublish for the maker's build server (bin/, with libkv in lib/korvane/)
#   report-service  kv-report-service, with a systemd user unit on Linux
option(KORVANE_INSTALL_DEMO "Install the demo feed beside the launcher, with a kvupd.json that uses it" OFF)

# Without the option the demo still has rules of its own component, left out of a plain install, so that the tests
# can add it to an installed folder.
if(KORVANE_INSTALL_DEMO)
    set(_demo_install COMPONENT launcher)
else()
    set(_demo_install COMPONENT demo EXCLUDE_FROM_ALL)
endif()

if(APPLE)
    set(_origin @loader_path)
else()
    set(_origin $ORIGIN)
endif()
set_target_properties(korvane-launcher kvctl kv PROPERTIES INSTALL_RPATH "${_origin}")
set_target_properties(kvpublish PROPERTIES INSTALL_RPATH "${_origin}/../lib/korvane")

set(_runtime_set)
if(WIN32)
    set(_runtime_set RUNTIME_DEPENDENCY_SET korvane_runtime)
endif()
install(TARGETS korvane-launcher kvctl kv ${_runtime_set}
    RUNTIME DESTINATION . COMPONENT launcher
    LIBRARY DESTINATION . COMPONENT launcher NAMELINK_SKIP
    ARCHIVE DESTINATION sdk COMPONENT sdk EXCLUDE_FROM_ALL)

install(TARGETS kvpublish RUNTIME DESTINATION bin COMPONENT publisher)
install(TARGETS kv
    RUNTIME DESTINATION bin COMPONENT publisher
    LIBRARY DESTINATION lib/korvane COMPONENT publisher NAMELINK_SKIP
    ARCHIVE DESTINATION sdk COMPONENT sdk EXCLUDE_FROM_ALL)

if(WIN32)
    # The report service runs on the player's machine beside the launcher and shares its Qt DLLs.
    install(TARGETS kv-report-service RUNTIME DESTINATION . COMPONENT report-service)
else()
    install(TARGETS kv-report-service RUNTIME DESTINATION bin COMPONENT report-service)
    # The unit names the service by its installed path, which is known only when installing (cpack installs into
    # /usr, a plain install into its prefix).
    set(_unit_template ${PROJECT_SOURCE_DIR}/packaging/kv-report-service.service.in)
    set(_unit ${CMAKE_BINARY_DIR}/packaging/kv-report-service.service)
    install(CODE "
        set(KORVANE_REPORT_SERVICE \"\${CMAKE_INSTALL_PREFIX}/bin/kv-report-service\")
        configure_file(\"${_unit_template}\" \"${_unit}\" @ONLY)
        file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\" TYPE FILE FILES \"${_unit}\")"
        COMPONENT report-service)
endif()

# The demo: its feed and a kvupd.json naming it relative to the data directory, signed with the demo key whatever
# key the build compiles in.
set(_demo_settings ${CMAKE_BINARY_DIR}/packaging/demo/kvupd.json)
file(WRITE ${_demo_settings} "{\n    \"feed\": \"demo-feed\",\n    \"public_key\": \"${KV_DEMO_PUBLIC_KEY}\"\n}\n")
install(FILES ${_demo_settings} DESTINATION . ${_demo_install})
install(DIRECTORY ${KV_DEMO_FEED_DIR}/ DESTINATION demo-feed ${_demo_install} PATTERN ".kvpublish.lock" EXCLUDE)

if(WIN32)
    # The DLLs of libcurl, zstd, libsodium and OpenSSL beside the programs (Qt's come with windeployqt below).
    install(RUNTIME_DEPENDENCY_SET korvane_runtime
        DESTINATION . COMPONENT launcher
        PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-" "^[Qq]t6"
        POST_EXCLUDE_REGEXES "[Ss]ystem32/"
        DIRECTORIES $<TARGET_FILE_DIR:kv> ${KORVANE_RUNTIME_DIRS})
    set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
    set(CMAKE_INSTALL_SYSTEM_RUNTIME_COMPONENT launcher)
    include(InstallRequiredSystemLibraries)
    # Qt's DLLs and plugins (windeployqt); Qt 6.4 refuses this on Linux, where the system's Qt serves.
    foreach(_app IN ITEMS korvane-launcher kv-report-service)
        if(Qt6_VERSION VERSION_GREATER_EQUAL 6.5)
            qt_generate_deploy_app_script(TARGET ${_app} OUTPUT_SCRIPT _deploy_script NO_UNSUPPORTED_PLATFORM_ERROR)
        else()
            qt_generate_deploy_app_script(TARGET ${_app} FILENAME_VARIABLE _deploy_script NO_UNSUPPORTED_PLATFORM_ERROR)
        endif()
        if(_app STREQUAL korvane-launcher)
            install(SCRIPT ${_deploy_script} COMPONENT launcher)
        else()
            install(SCRIPT ${_deploy_script} COMPONENT report-service)
        endif()
    endforeach()
endif()

include(Packaging)
