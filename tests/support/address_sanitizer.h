// Whether this build runs under AddressSanitizer: GCC says so by a macro, clang by a
// feature. SMARTPA_ADDRESS_SANITIZER for the preprocessor, kAddressSanitizer for code.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define SMARTPA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SMARTPA_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef SMARTPA_ADDRESS_SANITIZER
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
