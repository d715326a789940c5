# A real nginx for HTTP tests (NginxServer).
target_sources(korvane_test_support PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/nginxserver.h
    ${CMAKE_CURRENT_LIST_DIR}/nginxserver.cpp)
