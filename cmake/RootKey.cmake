# Embeds the root public key named by SMARTPA_ROOT_PUBLIC_KEY into a target. The key must
# be the DER encoding of a PKCS#1 RSAPublicKey with a 1024-bit modulus and exponent
# 65537: exactly 140 bytes, SEQUENCE { INTEGER (129 bytes), INTEGER 65537 }.
include_guard(GLOBAL)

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

function(smartpa_embed_root_key target)
  set(key "${SMARTPA_ROOT_PUBLIC_KEY}")
  smartpa_check_root_key("${key}")
  file(READ "${key}" hex HEX)
  file(REAL_PATH "${key}" real_key)
  file(REAL_PATH "${CMAKE_SOURCE_DIR}/keys/dev/root_public.der" dev_key)
  if(real_key STREQUAL dev_key)
    message(WARNING "Embedding the development root key from keys/dev/: its private half is "
                    "public. Set SMARTPA_ROOT_PUBLIC_KEY to your own key for any product build.")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " bytes "${hex}")
  set(out "${CMAKE_BINARY_DIR}/generated/root_public_key.inc")
  file(CONFIGURE OUTPUT "${out}" CONTENT "// Generated from ${key}\n${bytes}\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${key}")
  target_include_directories(${target} PRIVATE "${CMAKE_BINARY_DIR}/generated")
endfunction()
