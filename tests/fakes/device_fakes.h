// Fakes of the platform calls that the device reads make: property_get, usleep, the NVRAM
// service, the tinyalsa mixer and the dynamic loader's dlopen, dlerror and dlclose. The
// test executable defines them, so they win over the real ones for the module. Each fake
// records its call in device_fakes().calls and answers what the case set up.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

enum class NvramTable { kMissing, kComplete, kLidOnly, kDefaultOnly };

// How the fake NVRAM service hands out the record.
enum class RecordDescriptor {
    kReadable,   // a memory file holding the record's bytes, at its start
    kWriteOnly,  // an open descriptor that refuses reads
    kNone,       // descriptor -1
    kGiven,      // given_fd, which the fake closes at NVM_CloseFileDesc
};

struct DeviceFakes {
    // Every faked call in order, e.g. "dlopen libcustom_nvram.so", "dlerror",
    // "property_get vendor.service.nvram_init", "usleep 100000", "NVM_GetFileDesc 1234",
    // "NVM_CloseFileDesc", "dlclose", "mixer_open 0", "mixer_get_ctl_by_name T0_SEL",
    // "mixer_ctl_get_value T0_SEL 0", "mixer_close".
    std::vector<std::string> calls;

    // Loader: which library answers dlopen("libcustom_nvram.so"), and the text dlerror
    // gives when it is missing (nullopt: dlerror gives null).
    NvramTable table = NvramTable::kComplete;
    std::optional<std::string> load_error = std::string("libcustom_nvram.so: cannot open shared object file");
    std::vector<int> dlopen_flags;
    int open_tables = 0;

    // Properties: the value of each try of the readiness property, in order; nullopt is
    // an unset property, and tries past the end repeat the last entry (none: unset).
    std::vector<std::optional<std::string>> readiness;
    bool property_default_given = false;

    // NVRAM: what NVM_GetFileDesc reports and hands out.
    int32_t record_size = 4;
    int32_t record_count = 1;
    std::string record_bytes;
    RecordDescriptor descriptor = RecordDescriptor::kReadable;
    int given_fd = -1;
    // Called once the record is handed out (a case can act while the module reads it).
    void (*on_record_handed_out)(int fd) = nullptr;
    // What the module passed in and handed back.
    std::vector<int32_t> size_on_entry;
    std::vector<int32_t> count_on_entry;
    std::vector<bool> opened_for_reading;
    std::vector<off_t> offset_at_close;  // how far the module read into the record
    bool handle_returned_intact = true;  // same descriptor and service bytes at close
    int open_records = 0;

    // Mixer: whether card 0 exists, and the element values of each control it has.
    bool have_card = true;
    std::map<std::string, std::vector<int>> controls;
    int open_mixers = 0;
    bool mixer_calls_on_open_mixer = true;  // every call got the mixer that was opened
    // Runs inside mixer_open: the loader reads the mixer between its check and its parse.
    std::function<void()> on_mixer_open;
};

DeviceFakes& device_fakes();
void reset_device_fakes();

// A device that works: the NVRAM service ready with a 4-byte record holding value, and
// card 0 with T0_SEL and Chip_Rev.
void reset_device_fakes_to_working(int32_t value = 26756096, int t0_sel = 3, int chip_rev = 2);

// How many recorded calls start with prefix, e.g. "mixer_open".
int count_calls(const std::string& prefix);

// 4 bytes of value, little-endian.
std::string le32_bytes(int32_t value);
