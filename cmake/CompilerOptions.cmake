# Warnings for our own code; every target of ours links project_warnings.
option(KORVANE_WERROR "Treat warnings in our own code as errors" OFF)
add_library(project_warnings INTERFACE)
if(MSVC)
    target_compile_options(project_warnings INTERFACE /W4 /permissive- /utf-8 $<$<BOOL:${KORVANE_WERROR}>:/WX>)
else()
    target_compile_options(project_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                                                      $<$<BOOL:${KORVANE_WERROR}>:-Werror>)
endif()

# Strict Qt for every launcher target (literal-to-QString casts stay allowed: the texts are many).
add_library(launcher_cfg INTERFACE)
target_compile_definitions(launcher_cfg INTERFACE
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_FOREACH
    QT_NO_CAST_TO_ASCII)
target_link_libraries(launcher_cfg INTERFACE project_warnings)

# The Windows API in its UTF-16 form everywhere, as Qt's targets have it and scripts/check-windows.sh checks.
if(WIN32)
    add_compile_definitions(UNICODE _UNICODE)
endif()
