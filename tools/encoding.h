// How the words of each variable are to be read by a person. The plug-in itself treats
// every word as an opaque integer; the tools show them in the units of the defaults.
#pragma once

#include <cstdint>
#include <string>

enum class Encoding {
    kInteger,        // a count, a switch, a number of samples
    kFraction,       // 24 fraction bits: 0x01000000 is 1.0
    kLog2Level,      // 2^24 * log2(amplitude ratio), shown in dB
    kFilterSection,  // b0, b1, b2, a1, a2 of a second-order section, 24 fraction bits
    kPair64,         // a signed 64-bit value, low word first, 24 fraction bits
    kDate,           // 0x20190618 is 2019-06-18
    kVersion,        // high 16 bits a version, low 16 bits the block size
};

Encoding encoding_of(const std::string& name);
const char* encoding_name(Encoding encoding);

constexpr double kFractionScale = 16777216.0;  // 2^24

double fraction_of(int64_t value);
double decibels_of_log2_level(int32_t value);
