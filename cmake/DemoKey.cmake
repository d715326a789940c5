# The default build signs its demo feed with a key pair made here, in the build tree (never committed),
# and compiles in that key's public half and the demo feed's address. A maker's build sets both.
set(KV_DEMO_KEY_DIR ${CMAKE_BINARY_DIR}/demo-key)
set(KV_DEMO_SECRET_KEY ${KV_DEMO_KEY_DIR}/demo.key)
set(KV_DEMO_PUBLIC_KEY_FILE ${KV_DEMO_KEY_DIR}/demo.pub)
set(KV_DEMO_FEED_DIR ${CMAKE_BINARY_DIR}/demo-feed)

if(NOT EXISTS ${KV_DEMO_PUBLIC_KEY_FILE})
    if(NOT MINISIGN_EXECUTABLE)
        message(FATAL_ERROR "minisign is needed to make the demo key pair (Debian package: minisign)")
    endif()
    file(MAKE_DIRECTORY ${KV_DEMO_KEY_DIR})
    execute_process(
        COMMAND ${MINISIGN_EXECUTABLE} -G -W -p ${KV_DEMO_PUBLIC_KEY_FILE} -s ${KV_DEMO_SECRET_KEY}
        INPUT_FILE /dev/null OUTPUT_QUIET RESULT_VARIABLE _keygen_result)
    if(NOT _keygen_result EQUAL 0)
        message(FATAL_ERROR "minisign could not make the demo key pair")
    endif()
endif()
file(STRINGS ${KV_DEMO_PUBLIC_KEY_FILE} _demo_pub_lines)
list(GET _demo_pub_lines 1 _demo_public_key)

set(KV_PUBLIC_KEY "${_demo_public_key}" CACHE STRING "Trusted minisign public key of the release feed (base64 line)")
set(KV_FEED_URL "file://${KV_DEMO_FEED_DIR}" CACHE STRING "Base URL of the release feed")
