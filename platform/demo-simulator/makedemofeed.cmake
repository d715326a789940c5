cmake_minimum_required(VERSION 3.25)

# Publishes the demo versions into the demo feed with kvpublish (cmake -P, run by the build); with -DDEPLOY_TOOL
# (windeployqt) each version carries the Qt libraries it needs.
# The feed is updated in place, never made anew: each run raises its serial, so an installation that has seen
# the feed before accepts the new catalogue. Unchanged content is not written again.
foreach(_required KVPUBLISH DEMO_EXECUTABLE DATA_TOOL FEED_DIR SECRET_KEY WORK_DIR CHANGELOG_DIR)
    if(NOT DEFINED ${_required})
        message(FATAL_ERROR "makedemofeed.cmake needs -D${_required}=...")
    endif()
endforeach()

# version | display name | release date
set(_demo_versions
    "1.0.0||2024-03-05"
    "1.1.0||2024-06-18"
    "1.2.0||2024-10-02"
    "1.3.0-demo|Demo|2024-12-10")

get_filename_component(_executable_name "${DEMO_EXECUTABLE}" NAME)
foreach(_entry IN LISTS _demo_versions)
    string(REPLACE "|" ";" _fields "${_entry}")
    list(GET _fields 0 _version)
    list(GET _fields 1 _name)
    list(GET _fields 2 _date)
    set(_payload "${WORK_DIR}/${_version}")
    file(REMOVE_RECURSE "${_payload}")
    file(MAKE_DIRECTORY "${_payload}")
    execute_process(COMMAND "${DATA_TOOL}" "${_payload}" "${_version}" RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
        message(FATAL_ERROR "korvane-demo-data failed for ${_version}")
    endif()
    file(COPY "${DEMO_EXECUTABLE}" DESTINATION "${_payload}")
    if(DEPLOY_TOOL)
        execute_process(
            COMMAND "${DEPLOY_TOOL}" --no-translations --compiler-runtime --dir "${_payload}"
                    "${_payload}/${_executable_name}"
            OUTPUT_QUIET RESULT_VARIABLE _result)
        if(NOT _result EQUAL 0)
            message(FATAL_ERROR "windeployqt failed for demo version ${_version}")
        endif()
    endif()
    # Only special versions carry a display name.
    set(_name_option)
    if(NOT _name STREQUAL "")
        set(_name_option --name "${_name}")
    endif()
    execute_process(
        COMMAND "${KVPUBLISH}" add "${FEED_DIR}" --version "${_version}" --key "${SECRET_KEY}" ${_name_option}
                --date "${_date}" --changelog "${CHANGELOG_DIR}/${_version}.json"
                --exec "default_exec=${_executable_name}" "${_payload}"
        RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
        message(FATAL_ERROR "kvpublish could not publish demo version ${_version}")
    endif()
    file(REMOVE_RECURSE "${_payload}")
endforeach()
