# The build's check of a root public key, and its warnings, on one file:
#   cmake -DKEY=FILE [-DREQUIRE_DIGEST=ON] -P tests/root_key_check.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/RootKey.cmake)
smartpa_check_root_key("${KEY}")
smartpa_warn_about_root_key("${KEY}" "${REQUIRE_DIGEST}")
