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
    # An unencrypted key (-W) asks nothing; an empty file as its input keeps it off the terminal on every platform.
    set(_no_input ${KV_DEMO_KEY_DIR}/no-input)
    file(WRITE ${_no_input} "")
    execute_process(
        COMMAND ${MINISIGN_EXECUTABLE} -G -W -p ${KV_DEMO_PUBLIC_KEY_FILE} -s ${KV_DEMO_SECRET_KEY}
        INPUT_FILE ${_no_input} OUTPUT_QUIET RESULT_VARIABLE _keygen_result)
    file(REMOVE ${_no_input})
    if(NOT _keygen_result EQUAL 0)
        message(FATAL_ERROR "minisign could not make the demo key pair")
    endif()
endif()
file(STRINGS ${KV_DEMO_PUBLIC_KEY_FILE} _demo_pub_lines)
list(GET _demo_pub_lines 1 KV_DEMO_PUBLIC_KEY)

# file:///home/... here, file:///C:/... on Windows.
string(REPLACE " " "%20" _demo_feed_url_path "${KV_DEMO_FEED_DIR}")
if(NOT _demo_feed_url_path MATCHES "^/")
    set(_demo_feed_url_path "/${_demo_feed_url_path}")
endif()

set(KV_PUBLIC_KEY "${KV_DEMO_PUBLIC_KEY}" CACHE STRING "Trusted minisign public key of the release feed (base64 line)")
set(KV_FEED_URL "file://${_demo_feed_url_path}" CACHE STRING "Base URL of the release feed")
