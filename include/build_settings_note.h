// The note by which the plug-in's file records the settings it was built with, so that
// any copy of the file says what it enforces: an ELF note (readelf -n shows it) of owner
// "smartpa" and type 1, in the file's note segment. Its descriptor is text, one
// "key=value\n" line per setting in the order of SMARTPA_SETTINGS_KEYS, then NULs to the
// descriptor's end. The keys are the names of the Soong settings (CMake's are SMARTPA_
// and the name in capitals), but for the root key, recorded by its SHA-256:
//   product                 the product's name, empty when the build names none
//   min_security_version    decimal
//   min_key_version         decimal
//   allow_unscoped          true or false
//   require_payload_digest  true or false
//   root_key_sha256         64 lower-case hexadecimal digits
//   nvram_table_library     the file name by which the plug-in opens the table library
#pragma once

#include <cstdint>

inline constexpr char SMARTPA_SETTINGS_NOTE_OWNER[] = "smartpa";
constexpr uint32_t SMARTPA_SETTINGS_NOTE_TYPE = 1;

enum SmartpaSetting {
    SMARTPA_SETTING_PRODUCT,
    SMARTPA_SETTING_MIN_SECURITY_VERSION,
    SMARTPA_SETTING_MIN_KEY_VERSION,
    SMARTPA_SETTING_ALLOW_UNSCOPED,
    SMARTPA_SETTING_REQUIRE_PAYLOAD_DIGEST,
    SMARTPA_SETTING_ROOT_KEY_SHA256,
    SMARTPA_SETTING_NVRAM_TABLE_LIBRARY,
    SMARTPA_SETTING_COUNT,
};

inline constexpr const char* SMARTPA_SETTINGS_KEYS[SMARTPA_SETTING_COUNT] = {
    "product",
    "min_security_version",
    "min_key_version",
    "allow_unscoped",
    "require_payload_digest",
    "root_key_sha256",
    "nvram_table_library",
};
