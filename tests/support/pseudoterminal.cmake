# PseudoTerminal: programs run with standard error on a real terminal (POSIX; skipped on Windows).
target_sources(korvane_test_support PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/pseudoterminal.h
    ${CMAKE_CURRENT_LIST_DIR}/pseudoterminal.cpp)
if(UNIX AND NOT APPLE)
    target_link_libraries(korvane_test_support PRIVATE util) # openpty, in libc itself since glibc 2.34
endif()
