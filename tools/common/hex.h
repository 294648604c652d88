// Bytes written as text: digests, key fingerprints, tokens.
#pragma once

#include <cstddef>
#include <string>

// Two lower-case hexadecimal digits a byte, in order.
std::string hex_text(const unsigned char* bytes, size_t size);
