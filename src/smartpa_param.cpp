/*
 * Fills the host's function table and answers the calls that come through it, turning a signed
 * parameter file into the fixed-size block the host requests per mode. A load verifies the file,
 * then parses it into object_records with the help of variable_map; a later block production
 * applies those records and default_param_block, then lays calibration and mixer values on top.
 * The two meet only in the module globals, where param_sig_failed carries a refused signature from
 * one to the other. Whichever runs first reads the mixer.
 */
#include "smartpa_param.h"

#include <cstdio>
#include <cstring>

#include "device.h"
#include "param_sig.h"
#include "platform.h"

ParamBlock default_param_block;
static_assert(ParamBlock{}.PARAM_VERSION == 0x01120768,
              "the defaults are constant, so default_param_block is initialised data");

// Constructed in this order when the library is loaded and destroyed in the reverse
// order when it is unloaded.
std::vector<Parser::ObjectRecord> object_records;
Parser::VariableMap variable_map;

bool param_sig_failed = false;
bool initial_coeff_loaded = false;

namespace {

constexpr char kLibVersion[] = "1.0.0";
constexpr char kKelvVersion[] = "KELV_1.9.0";
constexpr int32_t kUncalibratedVolume = -167772160;  // -10.0 on the 24-fraction-bit scale
constexpr int32_t kUncalibratedProGainSwitch = 3;
constexpr int32_t kFlagsCalibratedZero = 1 << 3;  // a calibration value of 0 is real

// Outcome lines go to the host first and then, with the same text, to the Android log.
#define SMARTPA_REPORT(log, ...)                                      \
    do {                                                              \
        (log)(__VA_ARGS__);                                           \
        __android_log_print(ANDROID_LOG_ERROR, nullptr, __VA_ARGS__); \
    } while (0)

template <typename... Arguments>
bool any_null(Arguments... arguments) {
    return ((arguments == nullptr) || ...);
}

void log_invalid_parameter() {
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "[smartpa_param]input parameter invalid\n");
}

int32_t load_word(const uint8_t* block, size_t offset) {
    int32_t value;
    // memcpy, because a byte buffer need not be aligned for int32_t; the word is in the machine's
    // own byte order.
    memcpy(&value, block + offset, sizeof(value));
    return value;
}

void store_word(uint8_t* block, size_t offset, int32_t value) {
    memcpy(block + offset, &value, sizeof(value));
}

// Called by both loads and block productions, since either may come first and a production copies
// T0 and CHIP_REV out of default_param_block.
void read_mixer_once() {
    if (!initial_coeff_loaded) {
        smartpa_get_initial_coeff();
        initial_coeff_loaded = true;  // a failed read is not repeated
    }
}

}  // namespace

void rebuild_variable_map() { variable_map = build_variable_map(); }

extern "C" void dynamic_link_kelv_assign_lib_fp(kelv_lib_api_t* api) {
    api->get_lib_version = smartpa_get_lib_version;
    api->load_param = smartpa_load_param;
    api->query_param_buf_size_by_custom_info = smartpa_query_param_buf_size_by_custom_info;
    api->parsing_param_file_by_custom_info = smartpa_parsing_param_file_by_custom_info;
    api->get_kelv_version = smartpa_kelv_get_kelv_version;
}

int smartpa_get_lib_version(string_buf_t* buf) {
    if (buf == nullptr) return -22;
    if (snprintf(buf->text, buf->capacity, "%s", kLibVersion) < 0) return -22;
    // snprintf returns the length the whole text would have had, so the stored text is measured
    // instead: capacity 4 holds "1.0" and gives 3. At capacity 0 nothing is written, not even a
    // NUL, and strlen would read stale bytes.
    buf->length = buf->capacity == 0 ? 0 : static_cast<uint32_t>(strlen(buf->text));
    return 0;
}

int smartpa_kelv_get_kelv_version(string_buf_t* buf) {
    if (buf == nullptr) return -22;
    // Unlike the library version, this text is never cut: it takes 10 characters and a NUL, so
    // capacity 11 is accepted and 10 gives -61 with length 0.
    if (buf->capacity < sizeof(kKelvVersion)) {
        buf->length = 0;
        return -61;
    }
    if (snprintf(buf->text, buf->capacity, "%s", kKelvVersion) < 0) return -22;
    buf->length = sizeof(kKelvVersion) - 1;
    return 0;
}

int smartpa_query_param_buf_size_by_custom_info(const kelv_task_config_t* task,
                                                const kelv_lib_config_t* lib,
                                                const string_buf_t* custom_info_1,
                                                const string_buf_t* custom_info_2,
                                                const string_buf_t* custom_info_3,
                                                uint32_t* buf_size, log_callback log) {
    if (any_null(task, lib, custom_info_1, custom_info_2, custom_info_3, buf_size, log)) {
        log_invalid_parameter();
        return -22;
    }
    *buf_size = PARAM_BLOCK_SIZE;
    log("[smartpa_param]buf_size = %d\n", PARAM_BLOCK_SIZE);
    return 0;
}

int smartpa_load_param(const string_buf_t* unused, const string_buf_t* param_path,
                       log_callback log) {
    // Runs ahead of the argument check, so even a load that returns -22 leaves the map filled.
    rebuild_variable_map();
    if (any_null(unused, param_path, log) || param_path->text == nullptr) {
        log_invalid_parameter();
        return -22;
    }
    const char* path = param_path->text;

    // The parse reads the very bytes that were verified, never the file again, so the
    // file cannot be swapped between the check and the parse.
    VerifiedBytes verified;
    int rc = smartpa_param_sig_check(path, &verified);
    if (rc < 0) {
        __android_log_print(ANDROID_LOG_ERROR, nullptr, "[smartpa_param]sig check fail [%d]\n", rc);
        // The host sees 0, so this flag is what tells block production of the refusal.
        // object_records still holds what the last accepted file left there, and the flag keeps it
        // from being applied.
        param_sig_failed = true;
        return 0;
    }
    param_sig_failed = false;
    read_mixer_once();
    // Emptied only once the signature holds, and before the parse, so sections of two files never
    // mix.
    object_records.clear();

    log("[smartpa_param]param_path = %s\n", path);
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "[smartpa_param]param_path = %s, size = %d\n",
                        path, PARAM_BLOCK_SIZE);
    log("[smartpa_param]param size = %d\n", PARAM_BLOCK_SIZE);

    bool parsed = Parser::readBuffer(reinterpret_cast<const char*>(verified.data.get()),
                                     verified.size, variable_map, object_records);
    if (parsed) {
        SMARTPA_REPORT(log, "[smartpa_param]parse file OK\n");
    } else {
        SMARTPA_REPORT(log, "[smartpa_param]parse file Fail\n");
    }
    return 0;
}

int smartpa_parsing_param_file_by_custom_info(const kelv_task_config_t* task,
                                              const kelv_lib_config_t* lib,
                                              const string_buf_t* custom_info_1,
                                              const string_buf_t* custom_info_2,
                                              const string_buf_t* custom_info_3,
                                              data_buf_t* param_block, log_callback log) {
    if (any_null(task, lib, custom_info_1, custom_info_2, custom_info_3, param_block, log)) {
        log_invalid_parameter();
        return -22;
    }
    if (param_block->capacity < PARAM_BLOCK_SIZE) {
        __android_log_print(ANDROID_LOG_ERROR, nullptr, "[smartpa_param]data size invalid\n");
        return -22;
    }
    read_mixer_once();

    // Built in a local array, so the host's buffer receives only a finished block. It starts as
    // zeros, and after a refused signature it stays so, without even the built-in defaults, until
    // the words below are stored.
    uint8_t block[PARAM_BLOCK_SIZE] = {};
    if (!param_sig_failed) {
        const int mode = task->task_mode;
        if (Parser::applyParseRecord(block, reinterpret_cast<const uint8_t*>(&default_param_block),
                                     PARAM_BLOCK_SIZE, variable_map, object_records,
                                     task->task_mode)) {
            SMARTPA_REPORT(log, "[smartpa_param]apply param OK, mode %d\n", mode);
        } else {
            SMARTPA_REPORT(log, "[smartpa_param]apply param fail\n");
        }
    }

    const int32_t calib_dcr = smartpa_get_nv_calib_dcr();
    // FLAGS is read from the block after the parameters were applied, so their value counts: 8 or
    // 9 has the bit set, 7 does not, and a zeroed block has it clear.
    const bool zero_is_calibrated =
        (load_word(block, offsetof(ParamBlock, FLAGS)) & kFlagsCalibratedZero) != 0;
    // A reading of 0 without the flag means no calibration: the gain switch and volume are
    // overwritten whatever the section set, and CALIB_DCR keeps the block's value.
    if (calib_dcr == 0 && !zero_is_calibrated) {
        log("[smartpa_param]amp not calibrated\n");
        store_word(block, offsetof(ParamBlock, PRO_GAIN_SWITCH), kUncalibratedProGainSwitch);
        store_word(block, offsetof(ParamBlock, VOLUME), kUncalibratedVolume);
    } else {
        store_word(block, offsetof(ParamBlock, CALIB_DCR), calib_dcr);
    }
    // Stored last, so neither a section nor a zeroed block decides these two words.
    store_word(block, offsetof(ParamBlock, T0), default_param_block.T0);
    store_word(block, offsetof(ParamBlock, CHIP_REV), default_param_block.CHIP_REV);

    memcpy(param_block->bytes, block, PARAM_BLOCK_SIZE);
    param_block->size = PARAM_BLOCK_SIZE;
    log("[smartpa_param]data_size = %d\n", PARAM_BLOCK_SIZE);
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "[smartpa_param]data_size = %d\n",
                        param_block->size);
    return 0;
}
