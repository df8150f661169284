# Run by `cmake --install` (and by cpack): writes the template KV_TEMPLATE
# with %KV_PREFIX% replaced by the prefix being installed into, which
# `--prefix` may choose only now, as KV_NAME in KV_DESTINATION below it.
file(READ "${KV_TEMPLATE}" text)
string(REPLACE "%KV_PREFIX%" "${CMAKE_INSTALL_PREFIX}" text "${text}")
file(WRITE "${KV_WORK_DIR}/${KV_NAME}" "${text}")
file(INSTALL "${KV_WORK_DIR}/${KV_NAME}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${KV_DESTINATION}")
