/*
 * Fetches the values that differ from device to device. One path opens sound card 0, reads two
 * mixer controls and writes them straight into the shared default_param_block; the other returns
 * its number to the caller and touches no shared state. The second loads the table library, polls
 * a system property until the NVRAM service is up, then reads the record whose id the library
 * exports, falling back on the library's built-in default. Small deleters close the mixer and the
 * library on early returns too.
 */
#include "device.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "build_settings.h"
#include "little_endian.h"
#include "platform.h"
#include "smartpa_param.h"

namespace {

constexpr char kNvramOperation[] = "smartpa_get_nv_calib_dcr";
constexpr char kCalibLidSymbol[] = "iAP_CFG_CUSTOM_FILE_SMARTPA_CALIB_LID";
constexpr char kCalibDefaultSymbol[] = "smartpa_calib_ConfigDefault";
constexpr char kNvramReadyProperty[] = "vendor.service.nvram_init";
constexpr int kNvramReadyTries = 10;
constexpr useconds_t kNvramReadyWaitUs = 100000;
constexpr int32_t kNoValue = -1;
constexpr int32_t kT0Offset = 22;

// unique_ptr calls a deleter only for a non-null pointer, so a failed dlopen never reaches
// dlclose.
struct LibraryCloser {
    void operator()(void* library) const { dlclose(library); }
};
struct MixerCloser {
    void operator()(mixer* opened) const { mixer_close(opened); }
};

bool nvram_service_ready() {
    for (int attempt = 0; attempt < kNvramReadyTries; ++attempt) {
        // Cleared on each pass, so an unset property compares as empty text and not as leftover
        // bytes.
        char value[PROPERTY_VALUE_MAX] = {};
        property_get(kNvramReadyProperty, value, nullptr);
        if (strcmp(value, "Ready") == 0 || strcmp(value, "Pre_Ready") == 0) return true;
        // Also sleeps after the last failed try, so giving up takes the full 10 x 100 ms, about
        // one second, on the calling thread.
        usleep(kNvramReadyWaitUs);
    }
    return false;
}

// Reads the calibration record of lid into *value. False when the bytes read differ from
// the record's length; the record is closed either way.
bool read_calibration_record(int32_t lid, int32_t* value) {
    int32_t record_size = 0;
    int32_t record_count = 0;
    const nvram_file_handle_t record = NVM_GetFileDesc(lid, &record_size, &record_count, true);
    // Widened before multiplying, so two large 32-bit factors cannot overflow.
    const int64_t length = static_cast<int64_t>(record_size) * record_count;

    uint8_t bytes[sizeof(int32_t)] = {};
    ssize_t bytes_read = 0;
    // A negative length skips the read: cast to size_t it would be huge, and a failed read's -1
    // would equal a length of -1.
    if (length >= 0) {
        // Reads at most four bytes. An 8-byte record yields 4, which differs from 8 and is
        // rejected; a 2-byte record matches and leaves the upper two bytes zero.
        const size_t wanted = length < static_cast<int64_t>(sizeof(bytes)) ? static_cast<size_t>(length)
                                                                           : sizeof(bytes);
        // A signal caught by the host while the read waits must not turn a good record
        // into the default value.
        do {
            bytes_read = read(record.fd, bytes, wanted);
        } while (bytes_read < 0 && errno == EINTR);
    }
    NVM_CloseFileDesc(record);

    if (bytes_read != length) return false;
    *value = static_cast<int32_t>(load_le32(bytes));
    return true;
}

}  // namespace

void smartpa_get_initial_coeff() {
    std::unique_ptr<mixer, MixerCloser> card(mixer_open(0));
    if (!card) {
        __android_log_print(ANDROID_LOG_ERROR, nullptr, "[smartpa_param]mixer open fail\n");
        return;
    }

    const mixer_ctl* t0_select = mixer_get_ctl_by_name(card.get(), "T0_SEL");
    if (t0_select == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, nullptr, "[smartpa_param]mixer_ctl open fail\n");
        return;
    }
    const int t0_coeff = mixer_ctl_get_value(t0_select, 0);
    // A negative value is an error, not a reading; returning here also leaves CHIP_REV untouched.
    // Otherwise a reading of 30 is stored as 52.
    if (t0_coeff < 0) return;
    __android_log_print(ANDROID_LOG_DEBUG, nullptr, "[smartpa_param]t0 coeff [%d]\n", t0_coeff);
    // Wraps rather than overflows for a reading near INT_MAX.
    default_param_block.T0 =
        static_cast<int32_t>(static_cast<uint32_t>(t0_coeff) + static_cast<uint32_t>(kT0Offset));

    // T0 is already stored by now, so a failure from here on keeps the new T0 beside the old
    // CHIP_REV.
    const mixer_ctl* chip_rev_ctl = mixer_get_ctl_by_name(card.get(), "Chip_Rev");
    if (chip_rev_ctl == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, nullptr, "[smartpa_param]mixer_ctl open fail\n");
        return;
    }
    const int chip_rev = mixer_ctl_get_value(chip_rev_ctl, 0);
    if (chip_rev < 0) return;
    __android_log_print(ANDROID_LOG_DEBUG, nullptr, "[smartpa_param]chip_rev [%d]\n", chip_rev);
    default_param_block.CHIP_REV = chip_rev;
}

int32_t smartpa_get_nv_calib_dcr() {
    __android_log_print(ANDROID_LOG_DEBUG, nullptr, "[smartpa_param]%s ++\n", kNvramOperation);

    // Must stay open until the return: both data symbols looked up below point into the library's
    // memory.
    std::unique_ptr<void, LibraryCloser> table(dlopen(kBuildNvramTableLibrary, RTLD_LAZY));
    const char* load_error = dlerror();
    if (!table) {
        __android_log_print(ANDROID_LOG_ERROR, nullptr, "%s(), dlopen fail! (%s)\n", kNvramOperation,
                            load_error != nullptr ? load_error : "unknown error");
        return kNoValue;
    }

    int32_t calib_dcr = 0;
    // Kept apart from the value because 0 is a legitimate calibration result.
    bool have_value = false;
    if (!nvram_service_ready()) {
        __android_log_print(ANDROID_LOG_ERROR, nullptr, "[smartpa_param]nvram ready over retry cnt\n");
    } else {
        const void* lid_datum = dlsym(table.get(), kCalibLidSymbol);
        if (lid_datum == nullptr) {
            __android_log_print(ANDROID_LOG_ERROR, nullptr, "%s get file_lid fail\n", kNvramOperation);
            return kNoValue;
        }
        int32_t lid;
        // The symbol is the address of a variable, not the id itself, so its four bytes are copied
        // out.
        memcpy(&lid, lid_datum, sizeof(lid));
        have_value = read_calibration_record(lid, &calib_dcr);
        if (!have_value) {
            __android_log_print(ANDROID_LOG_ERROR, nullptr,
                                "[smartpa_param]result size is not match , use default\n");
        }
    }

    if (!have_value) {
        const void* default_datum = dlsym(table.get(), kCalibDefaultSymbol);
        if (default_datum == nullptr) {
            __android_log_print(ANDROID_LOG_ERROR, nullptr, "%s smartpa_default_data is NULL\n",
                                kNvramOperation);
            return kNoValue;
        }
        calib_dcr = static_cast<int32_t>(load_le32(static_cast<const uint8_t*>(default_datum)));
    }

    __android_log_print(ANDROID_LOG_DEBUG, nullptr, "[smartpa_param]calib_dcr = %d\n", calib_dcr);
    __android_log_print(ANDROID_LOG_DEBUG, nullptr, "[smartpa_param]%s --\n", kNvramOperation);
    return calib_dcr;
}
