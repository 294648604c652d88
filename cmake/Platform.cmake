# Finds the libraries that stand in for the device's platform on this machine:
# Debian's liblog and libcrypto (OpenSSL or BoringSSL), and a tinyalsa if there is one.
include_guard(GLOBAL)

set(_android_libdir /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android)

find_library(ANDROID_LOG_LIBRARY NAMES log PATHS ${_android_libdir} NO_DEFAULT_PATH)
if(NOT ANDROID_LOG_LIBRARY)
  message(FATAL_ERROR "liblog not found in ${_android_libdir}: install android-liblog-dev")
endif()
add_library(android_log SHARED IMPORTED GLOBAL)
set_target_properties(android_log PROPERTIES IMPORTED_LOCATION ${ANDROID_LOG_LIBRARY})

if(SMARTPA_CRYPTO STREQUAL "boringssl")
  find_library(BORINGSSL_CRYPTO_LIBRARY NAMES crypto PATHS ${_android_libdir} NO_DEFAULT_PATH)
  if(NOT BORINGSSL_CRYPTO_LIBRARY)
    message(FATAL_ERROR "BoringSSL not found in ${_android_libdir}: install android-libboringssl-dev")
  endif()
  add_library(smartpa_crypto SHARED IMPORTED GLOBAL)
  set_target_properties(smartpa_crypto PROPERTIES
    IMPORTED_LOCATION ${BORINGSSL_CRYPTO_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES /usr/include/android
    INTERFACE_COMPILE_DEFINITIONS SMARTPA_BORINGSSL=1)
elseif(SMARTPA_CRYPTO STREQUAL "openssl")
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
  add_library(smartpa_crypto INTERFACE IMPORTED GLOBAL)
  target_link_libraries(smartpa_crypto INTERFACE OpenSSL::Crypto)
else()
  message(FATAL_ERROR "SMARTPA_CRYPTO must be openssl or boringssl, not '${SMARTPA_CRYPTO}'")
endif()

# The libraries found here live outside the default search path; the binaries find them
# through their run path.
set(CMAKE_BUILD_RPATH "$ORIGIN;${_android_libdir}")
set(CMAKE_INSTALL_RPATH "$ORIGIN")

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(TINYALSA QUIET IMPORTED_TARGET tinyalsa)
endif()
