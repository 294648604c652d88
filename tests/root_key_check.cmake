# The build's check of a root public key, on one file:
#   cmake -DKEY=FILE -P tests/root_key_check.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/RootKey.cmake)
smartpa_check_root_key("${KEY}")
