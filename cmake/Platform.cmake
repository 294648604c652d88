# Finds the libraries that stand in for the device's platform on this machine:
# Debian's liblog and libcrypto (OpenSSL or BoringSSL), and a tinyalsa if there is one.
include_guard(GLOBAL)

set(ANDROID_LIBRARY_DIR /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android)

find_library(ANDROID_LOG_LIBRARY NAMES log PATHS ${ANDROID_LIBRARY_DIR} NO_DEFAULT_PATH)
if(NOT ANDROID_LOG_LIBRARY)
  message(FATAL_ERROR "liblog not found in ${ANDROID_LIBRARY_DIR}: install android-liblog-dev")
endif()
add_library(android_log SHARED IMPORTED GLOBAL)
set_target_properties(android_log PROPERTIES IMPORTED_LOCATION ${ANDROID_LOG_LIBRARY})

if(SMARTPA_CRYPTO STREQUAL "boringssl")
  # The -dev package, with the unversioned name, exists for one architecture at a time;
  # a cross build links the other architecture's run-time library by its own name.
  find_library(BORINGSSL_CRYPTO_LIBRARY NAMES crypto libcrypto.so.0 PATHS ${ANDROID_LIBRARY_DIR}
               NO_DEFAULT_PATH)
  if(NOT BORINGSSL_CRYPTO_LIBRARY)
    message(FATAL_ERROR "BoringSSL not found in ${ANDROID_LIBRARY_DIR}: install android-libboringssl-dev")
  endif()
  add_library(smartpa_crypto SHARED IMPORTED GLOBAL)
  set_target_properties(smartpa_crypto PROPERTIES
    IMPORTED_LOCATION ${BORINGSSL_CRYPTO_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES /usr/include/android
    INTERFACE_COMPILE_DEFINITIONS SMARTPA_BORINGSSL=1)
  # The studio's, see smartpa_add_openssl_twin.
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
elseif(SMARTPA_CRYPTO STREQUAL "openssl")
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
  add_library(smartpa_crypto INTERFACE IMPORTED GLOBAL)
  target_link_libraries(smartpa_crypto INTERFACE OpenSSL::Crypto)
else()
  message(FATAL_ERROR "SMARTPA_CRYPTO must be openssl or boringssl, not '${SMARTPA_CRYPTO}'")
endif()

# smartpa_add_openssl_twin(ADD NAME DEPENDENCY OPENSSL_DEPENDENCY): ADD(NAME DEPENDENCY)
# makes NAME over the build's crypto, and NAME_openssl is the same over OpenSSL for the
# studio, whose HTTP library brings the system's OpenSSL (a process holds one libcrypto):
# ADD(NAME_openssl OPENSSL_DEPENDENCY) where the build's crypto is BoringSSL, an alias of
# NAME where it is OpenSSL already.
function(smartpa_add_openssl_twin add name dependency openssl_dependency)
  cmake_language(CALL ${add} ${name} ${dependency})
  if(SMARTPA_CRYPTO STREQUAL "boringssl")
    cmake_language(CALL ${add} ${name}_openssl ${openssl_dependency})
  else()
    add_library(${name}_openssl ALIAS ${name})
  endif()
endfunction()

# The libraries found here live outside the default search path; the binaries find them
# through their run path. CMake adds the build folder for the layers linked from it;
# written relative to $ORIGIN, that is the plug-in's own folder, and no binary points
# into the checkout. cmake/Install.cmake sets the tools' installed run path.
set(CMAKE_BUILD_RPATH "$ORIGIN;${ANDROID_LIBRARY_DIR}")
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(CMAKE_INSTALL_RPATH "$ORIGIN;${ANDROID_LIBRARY_DIR}")

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(TINYALSA QUIET IMPORTED_TARGET tinyalsa)
endif()
