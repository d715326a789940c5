# Every third-party lookup lives here, so that a platform whose packages name their CMake targets
# differently (vcpkg on Windows) changes only this file. Everything else links the kvdeps:: aliases.

# The installed launcher is one flat folder; Qt's deployment (Windows) puts its DLLs into CMAKE_INSTALL_BINDIR,
# read when Qt is found.
if(WIN32)
    set(CMAKE_INSTALL_BINDIR .)
    set(CMAKE_INSTALL_LIBDIR .)
endif()

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Test)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)

# Debian has pkg-config files for libsodium and zstd; vcpkg (its toolchain sets VCPKG_TOOLCHAIN) has CMake
# packages, and its DLLs are where the Windows install looks for the programs' runtime dependencies.
if(VCPKG_TOOLCHAIN)
    find_package(unofficial-sodium CONFIG REQUIRED)
    find_package(zstd CONFIG REQUIRED)
    set(_kv_sodium unofficial-sodium::sodium)
    set(_kv_zstd $<IF:$<TARGET_EXISTS:zstd::libzstd_shared>,zstd::libzstd_shared,zstd::libzstd_static>)
    set(KORVANE_RUNTIME_DIRS "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/bin")
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
    pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
    set(_kv_sodium PkgConfig::SODIUM)
    set(_kv_zstd PkgConfig::ZSTD)
    set(KORVANE_RUNTIME_DIRS "")
endif()

foreach(_dep IN ITEMS json curl crypto sodium zstd zlib)
    add_library(kvdeps_${_dep} INTERFACE)
    add_library(kvdeps::${_dep} ALIAS kvdeps_${_dep})
endforeach()
target_link_libraries(kvdeps_json INTERFACE nlohmann_json::nlohmann_json)
target_link_libraries(kvdeps_curl INTERFACE CURL::libcurl)
target_link_libraries(kvdeps_crypto INTERFACE OpenSSL::Crypto)
target_link_libraries(kvdeps_sodium INTERFACE ${_kv_sodium})
target_link_libraries(kvdeps_zstd INTERFACE ${_kv_zstd})
target_link_libraries(kvdeps_zlib INTERFACE ZLIB::ZLIB)

# Tools the tests and the demo feed use.
find_program(MINISIGN_EXECUTABLE minisign)
find_program(NGINX_EXECUTABLE nginx PATHS /usr/sbin)
# Where tests and benchmarks find our programs and those tools.
add_library(korvane_tool_paths INTERFACE)
target_compile_definitions(korvane_tool_paths INTERFACE
    KORVANE_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    MINISIGN_EXECUTABLE="${MINISIGN_EXECUTABLE}"
    NGINX_EXECUTABLE="${NGINX_EXECUTABLE}")
