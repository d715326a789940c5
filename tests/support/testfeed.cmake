# TestFeed: feeds made with the real kvpublish for everyone's tests.
target_sources(korvane_test_support PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/testfeed.h
    ${CMAKE_CURRENT_LIST_DIR}/testfeed.cpp)
# Tests that make feeds need kvpublish built first.
add_dependencies(korvane_test_support kvpublish)
