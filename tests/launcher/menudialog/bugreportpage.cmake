korvane_add_test(tst_bugreportpage
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_bugreportpage.cpp
    LIBS launcher_core korvane_report_service_fixture)
