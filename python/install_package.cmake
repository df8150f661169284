# Run by `cmake --install` and cpack: installs the package kavelorne where
# the system's python3 reads packages for this prefix, with _location.py
# naming the library installed beside it.
if(KV_PYTHON_DIR)
  set(site "${KV_PYTHON_DIR}")
elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(site "lib/python3/dist-packages")
else()
  set(site "lib/python${KV_PYTHON_VERSION}/dist-packages")
endif()
set(destination "${CMAKE_INSTALL_PREFIX}/${site}/kavelorne")
file(INSTALL "${KV_SOURCE_DIR}/kavelorne/__init__.py" "${KV_SOURCE_DIR}/kavelorne/py.typed"
     DESTINATION "${destination}")
set(KV_TEMPLATE "${KV_LOCATION_TEMPLATE}")
set(KV_NAME _location.py)
set(KV_DESTINATION "${site}/kavelorne")
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/install_for_prefix.cmake")
