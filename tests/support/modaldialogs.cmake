# Answers a dialog that the code under test runs modally with exec.
target_sources(korvane_test_support PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/modaldialogs.h ${CMAKE_CURRENT_LIST_DIR}/modaldialogs.cpp)
target_link_libraries(korvane_test_support PUBLIC Qt6::Widgets)
