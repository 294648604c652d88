// The product's settings as the build hands them to the compiler, read here once for every
// source of the plug-in that needs one: SMARTPA_PRODUCT, SMARTPA_MIN_SECURITY_VERSION,
// SMARTPA_MIN_KEY_VERSION, SMARTPA_ALLOW_UNSCOPED, SMARTPA_REQUIRE_PAYLOAD_DIGEST and
// SMARTPA_NVRAM_TABLE_LIBRARY. Only the plug-in's own sources include it: another
// program's build defines none of them and would read the defaults.
//
// CMake and Soong pass the floors as the integrator wrote them, in a string, and they are
// read here as decimal. Handed to the preprocessor as they stand, "010" would be octal 8,
// "0x10" hexadecimal 16 and "1+1" an expression: a zero-padded floor would load the
// releases it exists to refuse. A text that is not decimal digits, or above 4294967295,
// stops the compile with the message configure gives.
#pragma once

#include <cstdint>

#include "param_sig.h"

#ifdef SMARTPA_PRODUCT
constexpr char kBuildProduct[] = SMARTPA_PRODUCT;
static_assert(kBuildProduct[0] == '\0' || smartpa_is_product_name(kBuildProduct),
              "SMARTPA_PRODUCT: \"" SMARTPA_PRODUCT "\" is not a product name: 1 to 32 letters, "
              "digits, '.', '_' or '-'");
#else
constexpr char kBuildProduct[] = "";
#endif

#ifndef SMARTPA_MIN_SECURITY_VERSION
#define SMARTPA_MIN_SECURITY_VERSION "0"
#endif
#ifndef SMARTPA_MIN_KEY_VERSION
#define SMARTPA_MIN_KEY_VERSION "0"
#endif
static_assert(smartpa_is_floor_text(SMARTPA_MIN_SECURITY_VERSION),
              "SMARTPA_MIN_SECURITY_VERSION: \"" SMARTPA_MIN_SECURITY_VERSION
              "\" is not a number from 0 to 4294967295");
static_assert(smartpa_is_floor_text(SMARTPA_MIN_KEY_VERSION),
              "SMARTPA_MIN_KEY_VERSION: \"" SMARTPA_MIN_KEY_VERSION "\" is not a number from 0 to 4294967295");
constexpr uint32_t kBuildMinSecurityVersion = smartpa_floor_value(SMARTPA_MIN_SECURITY_VERSION);
constexpr uint32_t kBuildMinKeyVersion = smartpa_floor_value(SMARTPA_MIN_KEY_VERSION);

#ifdef SMARTPA_ALLOW_UNSCOPED
constexpr bool kBuildAllowUnscoped = SMARTPA_ALLOW_UNSCOPED;
#else
constexpr bool kBuildAllowUnscoped = false;
#endif

#ifdef SMARTPA_REQUIRE_PAYLOAD_DIGEST
constexpr bool kBuildRequirePayloadDigest = SMARTPA_REQUIRE_PAYLOAD_DIGEST;
#else
constexpr bool kBuildRequirePayloadDigest = false;
#endif

// The NVRAM table library, by the name the product's build gives it.
#ifdef SMARTPA_NVRAM_TABLE_LIBRARY
constexpr char kBuildNvramTableLibrary[] = SMARTPA_NVRAM_TABLE_LIBRARY;
#else
constexpr char kBuildNvramTableLibrary[] = "libcustom_nvram.so";
#endif
