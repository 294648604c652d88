// What the test builds of the NVRAM table library hold. Each variant is built from
// nvram_table.cpp with some of the two data symbols left out.
#pragma once

#include <cstdint>

constexpr int32_t kTestCalibLid = 1234;
// The default datum is longer than 4 bytes; only its first 4 count, little-endian.
constexpr uint8_t kTestCalibDefaultBytes[8] = {0xC4, 0xB3, 0xA2, 0x01, 0xEE, 0xEE, 0xEE, 0xEE};
constexpr int32_t kTestCalibDefault = 0x01A2B3C4;
