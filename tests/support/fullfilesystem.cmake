# A small tmpfs for tests of full disks and of the space an operation needs (FullFileSystem).
target_sources(korvane_test_support PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/fullfilesystem.h
    ${CMAKE_CURRENT_LIST_DIR}/fullfilesystem.cpp)
