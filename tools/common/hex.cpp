/*
 * Turns bytes into hexadecimal text, high nibble first, so 0x0a gives "0a", keeping its leading
 * zero.
 */
#include "hex.h"

std::string hex_text(const unsigned char* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 15]);
    }
    return text;
}
