// Fakes of the device's platform calls for the handler tests: a property, an NVRAM
// record and two mixer controls, each answering what the case sets, and counting calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct FakeDevice {
    std::string nvram_ready = "Ready";
    std::string nvram_record = std::string("\x00\x44\x98\x01", 4);  // the calibration value
    bool table_library_missing = false;  // dlopen of the NVRAM table library fails
    bool have_card = true;
    int t0_sel = 3;
    int chip_rev = 2;
    int mixer_opens = 0;
    int nvram_opens = 0;
    int nvram_closes = 0;
    int sleeps = 0;
    std::function<void()> on_mixer_open;  // runs inside mixer_open, between check and parse
};

FakeDevice& fake_device();
void reset_fake_device();

// The record's bytes for a calibration value.
std::string nvram_value(int32_t value);
