# Embeds the root public key named by SMARTPA_ROOT_PUBLIC_KEY into a target. The key must
# be the DER encoding of a PKCS#1 RSAPublicKey with a 1024-bit modulus and exponent
# 65537: exactly 140 bytes, SEQUENCE { INTEGER (129 bytes), INTEGER 65537 }.
include_guard(GLOBAL)

# The development root key (keys/dev/root_public.der), known by its content: a copy of
# it anywhere is still a key whose private half is public.
set(SMARTPA_DEV_ROOT_KEY_SHA256 "1f630e12a8a9913c04d49d3dbe60f618557bc60fb1a18e83f1d365d437d8a317")

# Stops with a message unless key is such a file.
function(smartpa_check_root_key key)
  if(NOT EXISTS "${key}" OR IS_DIRECTORY "${key}")
    message(FATAL_ERROR "SMARTPA_ROOT_PUBLIC_KEY: no such file: ${key}")
  endif()
  file(SIZE "${key}" size)
  file(READ "${key}" hex HEX)
  string(SUBSTRING "${hex}" 0 16 head)
  set(tail "")
  if(size EQUAL 140)
    string(SUBSTRING "${hex}" 270 10 tail)
  endif()
  # SEQUENCE (137 bytes) { INTEGER (129 bytes: 00 and a modulus with its top bit set),
  # INTEGER (3 bytes: 65537) }
  if(NOT size EQUAL 140 OR NOT head MATCHES "^30818902818100[89a-f]"
     OR NOT tail STREQUAL "0203010001")
    message(FATAL_ERROR
      "SMARTPA_ROOT_PUBLIC_KEY: ${key} (${size} bytes) is not a 140-byte DER PKCS#1 "
      "RSAPublicKey with a 1024-bit modulus and exponent 65537. Make one with: "
      "smartpa-sign keygen --out ROOT.pem --public ROOT.der, or from a PEM key with: "
      "openssl rsa -in ROOT.pem -RSAPublicKey_out -outform DER -out ROOT.der")
  endif()
endfunction()

# Warns about what embedding key means: the development key's private half is public;
# with any other key, files without the payload digest stay forgeable unless
# require_digest is set.
function(smartpa_warn_about_root_key key require_digest)
  file(SHA256 "${key}" digest)
  if(digest STREQUAL SMARTPA_DEV_ROOT_KEY_SHA256)
    message(WARNING "SMARTPA_ROOT_PUBLIC_KEY: ${key} is the development root key of keys/dev/, "
                    "whose private half is public: anyone can sign for this build. Set "
                    "SMARTPA_ROOT_PUBLIC_KEY to your own key for any product build.")
  elseif(NOT require_digest)
    message(WARNING "SMARTPA_REQUIRE_PAYLOAD_DIGEST is OFF: any valid signature file without "
                    "the payload digest lets anyone, with no key, forge one for another tuning "
                    "file (about a minute on a laptop). Unless such files must still load, "
                    "configure with -DSMARTPA_REQUIRE_PAYLOAD_DIGEST=ON (smartpa-sign always "
                    "writes the digest).")
  endif()
endfunction()

function(smartpa_embed_root_key target)
  # The key is checked, warned about and written once per configure, however many
  # targets embed it.
  get_property(written GLOBAL PROPERTY SMARTPA_ROOT_KEY_WRITTEN)
  if(NOT written)
    set(key "${SMARTPA_ROOT_PUBLIC_KEY}")
    smartpa_check_root_key("${key}")
    smartpa_warn_about_root_key("${key}" "${SMARTPA_REQUIRE_PAYLOAD_DIGEST}")
    file(READ "${key}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " bytes "${hex}")
    file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/root_public_key.inc"
         CONTENT "// Generated from ${key}\n${bytes}\n")
    # Its SHA-256, which the plug-in records among its build settings.
    file(SHA256 "${key}" digest)
    file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/root_public_key_sha256.inc"
         CONTENT "// Generated from ${key}\n\"${digest}\"\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${key}")
    set_property(GLOBAL PROPERTY SMARTPA_ROOT_KEY_WRITTEN TRUE)
  endif()
  target_include_directories(${target} PRIVATE "${CMAKE_BINARY_DIR}/generated")
endfunction()

# Stops with a message unless the product settings are what the plug-in can hold: a name
# of 1 to 32 letters, digits, '.', '_' or '-' (or none), floors of decimal digits from 0
# to 4294967295 (read as decimal: "010" is ten). The plug-in's compile holds Soong's
# settings to the same rules, with the same messages (src/build_settings.h).
function(smartpa_check_product_settings product min_security_version min_key_version)
  if(NOT product STREQUAL "" AND NOT product MATCHES "^[A-Za-z0-9._-]+$")
    message(FATAL_ERROR "SMARTPA_PRODUCT: \"${product}\" is not a product name: 1 to 32 "
                        "letters, digits, '.', '_' or '-'")
  endif()
  string(LENGTH "${product}" length)
  if(length GREATER 32)
    message(FATAL_ERROR "SMARTPA_PRODUCT: \"${product}\" is longer than 32 characters")
  endif()
  foreach(name SMARTPA_MIN_SECURITY_VERSION SMARTPA_MIN_KEY_VERSION)
    if(name STREQUAL "SMARTPA_MIN_SECURITY_VERSION")
      set(value "${min_security_version}")
    else()
      set(value "${min_key_version}")
    endif()
    # At most ten digits first, so the comparison never meets a number CMake cannot hold.
    if(NOT value MATCHES "^[0-9]+$" OR value MATCHES "^0*[1-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]"
       OR value GREATER 4294967295)
      message(FATAL_ERROR "${name}: \"${value}\" is not a number from 0 to 4294967295")
    endif()
  endforeach()
endfunction()

# Builds target with the settings of this configure, as the build's constants
# (src/build_settings.h reads them): the root key, the payload digest, the product and its
# floors, and the NVRAM table library's name. The floors go over as written, in a string,
# which the plug-in reads as decimal, as Soong's are.
function(smartpa_apply_build_settings target)
  smartpa_check_product_settings("${SMARTPA_PRODUCT}" "${SMARTPA_MIN_SECURITY_VERSION}"
                                 "${SMARTPA_MIN_KEY_VERSION}")
  smartpa_embed_root_key(${target})
  if(SMARTPA_REQUIRE_PAYLOAD_DIGEST)
    target_compile_definitions(${target} PRIVATE SMARTPA_REQUIRE_PAYLOAD_DIGEST=1)
  endif()
  if(NOT SMARTPA_PRODUCT STREQUAL "")
    target_compile_definitions(${target} PRIVATE "SMARTPA_PRODUCT=\"${SMARTPA_PRODUCT}\"")
  endif()
  foreach(floor SMARTPA_MIN_SECURITY_VERSION SMARTPA_MIN_KEY_VERSION)
    target_compile_definitions(${target} PRIVATE "${floor}=\"${${floor}}\"")
  endforeach()
  if(SMARTPA_ALLOW_UNSCOPED)
    target_compile_definitions(${target} PRIVATE SMARTPA_ALLOW_UNSCOPED=1)
  endif()
  target_compile_definitions(${target} PRIVATE
    "SMARTPA_NVRAM_TABLE_LIBRARY=\"${SMARTPA_NVRAM_TABLE_LIBRARY}\"")
endfunction()
