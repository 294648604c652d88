# The build's check of the product settings, on one set of values:
#   cmake -DPRODUCT=NAME -DMIN_SECURITY_VERSION=N -DMIN_KEY_VERSION=N -P tests/product_settings_check.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/RootKey.cmake)
smartpa_check_product_settings("${PRODUCT}" "${MIN_SECURITY_VERSION}" "${MIN_KEY_VERSION}")
