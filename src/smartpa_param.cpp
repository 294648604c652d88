#include "smartpa_param.h"

#include <cstdio>
#include <cstring>
#include <utility>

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

#define SMARTPA_VARIABLE(field) \
    { #field, { sizeof(ParamBlock::field) / sizeof(int32_t), offsetof(ParamBlock, field) } }

// Ascending offset, but for three entries whose place in the table is part of its
// contract: VERSION, ATC_PRE_GAIN_RELEASE_RATE and CURR_COMP_GAIN.
const std::vector<VariableTableEntry> variable_table = {
    SMARTPA_VARIABLE(PARAM_VERSION),
    SMARTPA_VARIABLE(PARAM_DATE),
    SMARTPA_VARIABLE(DUMP_L),
    SMARTPA_VARIABLE(DUMP_R),
    SMARTPA_VARIABLE(DCB_FILT_EN),
    SMARTPA_VARIABLE(FARROW_INTERP_EN),
    SMARTPA_VARIABLE(DELAY_EST_EN),
    SMARTPA_VARIABLE(DELAY_EST_MU),
    SMARTPA_VARIABLE(DELAY_EST_DIFF_SMPLS),
    SMARTPA_VARIABLE(DELAY_EST_MAX_DELAY),
    SMARTPA_VARIABLE(DELAY_EST_MIN_DELAY),
    SMARTPA_VARIABLE(DELAY_EST_BPF_COS_PHI2),
    SMARTPA_VARIABLE(DELAY_EST_BPF_SIN_PHI2),
    SMARTPA_VARIABLE(TONE_DET_COS_PHI2),
    SMARTPA_VARIABLE(TONE_DET_SIN_PHI2),
    SMARTPA_VARIABLE(TONE_DET_MU),
    SMARTPA_VARIABLE(TONE_DET_LOG2_DEV),
    SMARTPA_VARIABLE(TONE_DET_SGL_TONE_RATIO),
    SMARTPA_VARIABLE(TONE_DET_ACT_THRES),
    SMARTPA_VARIABLE(TONE_DET_RECOVERY_SMPLS),
    SMARTPA_VARIABLE(RX_ACT_RECOVERY_SMPLS),
    SMARTPA_VARIABLE(DCR_EST_MU),
    SMARTPA_VARIABLE(DCR_EST_CVG_THRES0),
    SMARTPA_VARIABLE(DCR_EST_CVG_THRES1),
    SMARTPA_VARIABLE(ATC_KP),
    SMARTPA_VARIABLE(ATC_KI),
    SMARTPA_VARIABLE(ATC_KD),
    SMARTPA_VARIABLE(MAX_DCR),
    SMARTPA_VARIABLE(MAX_DCR_DMG),
    SMARTPA_VARIABLE(MIN_ATC_GAIN),
    SMARTPA_VARIABLE(IMP_EST_ORD),
    SMARTPA_VARIABLE(IMP_EST_WIN),
    SMARTPA_VARIABLE(IMP_EST_MU0_EXP),
    SMARTPA_VARIABLE(IMP_EST_MU1_EXP),
    SMARTPA_VARIABLE(FRES_DAMAGE_RATIO),
    SMARTPA_VARIABLE(FRES_RECOVERY_SMPLS),
    SMARTPA_VARIABLE(FRES_STEPSIZE),
    SMARTPA_VARIABLE(EXC_RELEASE_RATE),
    SMARTPA_VARIABLE(EXC_HOLD_TH),
    SMARTPA_VARIABLE(EXC_HOLD_SMPLS),
    SMARTPA_VARIABLE(SIG_RELEASE_RATE),
    SMARTPA_VARIABLE(SIG_HOLD_TH),
    SMARTPA_VARIABLE(MAX_SIG),
    SMARTPA_VARIABLE(MAX_EXC),
    SMARTPA_VARIABLE(MAX_SIG_DMG),
    SMARTPA_VARIABLE(MAX_EXC_DMG),
    SMARTPA_VARIABLE(MODE_SEL_DMG),
    SMARTPA_VARIABLE(VOLUME),
    SMARTPA_VARIABLE(RAMP_SPEED),
    SMARTPA_VARIABLE(TX_ACT_THRES),
    SMARTPA_VARIABLE(PIL_GAIN),
    SMARTPA_VARIABLE(PIL_NORM_FREQ),
    SMARTPA_VARIABLE(PIL_ZERO_THRES),
    SMARTPA_VARIABLE(BYPASS_NUM),
    SMARTPA_VARIABLE(BYPASS_CNT),
    SMARTPA_VARIABLE(MUL_ONE),
    SMARTPA_VARIABLE(CALIB_DCR),
    SMARTPA_VARIABLE(SPK_PRO_ENABLE),
    SMARTPA_VARIABLE(EQ_DRC_SWITCH),
    SMARTPA_VARIABLE(EST_DELAY),
    SMARTPA_VARIABLE(FRES_SET_FRES),
    SMARTPA_VARIABLE(T0),
    SMARTPA_VARIABLE(PRO_GAIN_SWITCH),
    SMARTPA_VARIABLE(ALPHA_SPEAKER),
    SMARTPA_VARIABLE(MAX_TEMPERATURE),
    SMARTPA_VARIABLE(EQ_DRC_ORD),
    SMARTPA_VARIABLE(IMP_EST_SINGLE_TONE_MU1_EXP),
    SMARTPA_VARIABLE(MONITOR_ON),
    SMARTPA_VARIABLE(VI_SENSING_LPF_EN),
    SMARTPA_VARIABLE(DECI_RATIO),
    SMARTPA_VARIABLE(INPUT_GAIN),
    {"VERSION", {1, offsetof(ParamBlock, PARAM_VERSION)}},  // a second name for word 0
    SMARTPA_VARIABLE(SINGLE_TONE_UPDATE),
    SMARTPA_VARIABLE(SAMPLE_RATE),
    SMARTPA_VARIABLE(TUNING_ENABLE),
    SMARTPA_VARIABLE(MONITOR_DATA),
    SMARTPA_VARIABLE(CHIP_REV),
    SMARTPA_VARIABLE(DUMP_ENABLE),
    SMARTPA_VARIABLE(FIR_ENABLE),
    SMARTPA_VARIABLE(BYPASS_LIB),
    SMARTPA_VARIABLE(VO_THR_ERROR),
    SMARTPA_VARIABLE(FLAGS),
    SMARTPA_VARIABLE(KD_THRES),
    SMARTPA_VARIABLE(HP_FILTER_EN),
    SMARTPA_VARIABLE(SBDRC_PRE_GAIN),
    SMARTPA_VARIABLE(DC_TERM_THRES),
    SMARTPA_VARIABLE(DC_TERM_DETECT_SMPLS),
    SMARTPA_VARIABLE(DC_TERM_EN),
    SMARTPA_VARIABLE(PLMT_RAMP_SPEED),
    SMARTPA_VARIABLE(PLMT_LIM_EN),
    SMARTPA_VARIABLE(SAFEGUARD_PO_MIN),
    SMARTPA_VARIABLE(SAFEGUARD_SLOPE),
    SMARTPA_VARIABLE(SAFEGUARD_HOLD_SMPLS),
    SMARTPA_VARIABLE(SAFEGUARD_RELEASE_RATE),
    SMARTPA_VARIABLE(SAFEGUARD_HOLD_TH),
    SMARTPA_VARIABLE(SAFEGUARD_VH),
    SMARTPA_VARIABLE(SAFEGUARD_CLIP_THRES),
    SMARTPA_VARIABLE(SAFEGUARD_RAMP_DOWN_SPEED),
    SMARTPA_VARIABLE(SAFEGUARD_EN),
    SMARTPA_VARIABLE(PWR_ACT_THRES),
    SMARTPA_VARIABLE(SAFEGUARD_RAMP_UP_SPEED),
    SMARTPA_VARIABLE(PLMT_LIMIT_DCR),
    SMARTPA_VARIABLE(SAFEGUARD_PEAK_DET_MODE),
    SMARTPA_VARIABLE(PLMT_MIN_DCR),
    SMARTPA_VARIABLE(VVALIDATION_SIGNAL_RATIO),
    SMARTPA_VARIABLE(VVALIDATION_ERROR_FLAG),
    SMARTPA_VARIABLE(VVALIDATION_MAX_PWR),
    SMARTPA_VARIABLE(VVALIDATION_MIN_PWR),
    SMARTPA_VARIABLE(VVALIDATION_PWR_REAL),
    SMARTPA_VARIABLE(PCB_TRACE),
    SMARTPA_VARIABLE(ATC_PRE_GAIN_RELEASE_RATE),
    SMARTPA_VARIABLE(CURR_COMP_GAIN),
    SMARTPA_VARIABLE(CALIB_Y),
    SMARTPA_VARIABLE(COMP_FILT_COEF),
    SMARTPA_VARIABLE(MBDRC_PRE_GAIN),
    SMARTPA_VARIABLE(DCB_FILT_B0),
    SMARTPA_VARIABLE(DCB_FILT_B1),
    SMARTPA_VARIABLE(DCB_FILT_A1),
    SMARTPA_VARIABLE(EXC_LPF_PARAM_B0),
    SMARTPA_VARIABLE(EXC_LPF_PARAM_B1),
    SMARTPA_VARIABLE(EXC_LPF_PARAM_A1),
    SMARTPA_VARIABLE(PIL_FILT_PARAM_B0),
    SMARTPA_VARIABLE(PIL_FILT_PARAM_B1),
    SMARTPA_VARIABLE(PIL_FILT_PARAM_B2),
    SMARTPA_VARIABLE(PIL_FILT_PARAM_A1),
    SMARTPA_VARIABLE(PIL_FILT_PARAM_A2),
    SMARTPA_VARIABLE(SIG_FILT_PARAM_B0),
    SMARTPA_VARIABLE(SIG_FILT_PARAM_B1),
    SMARTPA_VARIABLE(SIG_FILT_PARAM_B2),
    SMARTPA_VARIABLE(SIG_FILT_PARAM_A1),
    SMARTPA_VARIABLE(SIG_FILT_PARAM_A2),
    SMARTPA_VARIABLE(DECI_FILT_PARAM_B0),
    SMARTPA_VARIABLE(DECI_FILT_PARAM_B1),
    SMARTPA_VARIABLE(DECI_FILT_PARAM_B2),
    SMARTPA_VARIABLE(DECI_FILT_PARAM_A1),
    SMARTPA_VARIABLE(DECI_FILT_PARAM_A2),
    SMARTPA_VARIABLE(SIG_DECI_FILT_B0),
    SMARTPA_VARIABLE(SIG_DECI_FILT_B1),
    SMARTPA_VARIABLE(SIG_DECI_FILT_B2),
    SMARTPA_VARIABLE(SIG_DECI_FILT_A1),
    SMARTPA_VARIABLE(SIG_DECI_FILT_A2),
    SMARTPA_VARIABLE(SIG_DECI_FILT2_B0),
    SMARTPA_VARIABLE(SIG_DECI_FILT2_B1),
    SMARTPA_VARIABLE(SIG_DECI_FILT2_B2),
    SMARTPA_VARIABLE(SIG_DECI_FILT2_A1),
    SMARTPA_VARIABLE(SIG_DECI_FILT2_A2),
    SMARTPA_VARIABLE(HP_FILTER_B0),
    SMARTPA_VARIABLE(EQ_NBANDS),
    SMARTPA_VARIABLE(EQ_BIQUAD_COEFF_0),
    SMARTPA_VARIABLE(EQ_BIQUAD_COEFF_5),
    SMARTPA_VARIABLE(MBDRC_NBANDS),
    SMARTPA_VARIABLE(MBDRC_DELAY),
    SMARTPA_VARIABLE(MBDRC_PREDICT_OFFSET),
    SMARTPA_VARIABLE(MBDRC_BIQUAD_COEFF_0),
    SMARTPA_VARIABLE(MBDRC_BIQUAD_COEFF_5),
    SMARTPA_VARIABLE(MBDRC_MODE_RMS),
    SMARTPA_VARIABLE(MBDRC_BAND_SKIP),
    SMARTPA_VARIABLE(MBDRC_ALPHA),
    SMARTPA_VARIABLE(MBDRC_OMEGA),
    SMARTPA_VARIABLE(MBDRC_AT),
    SMARTPA_VARIABLE(MBDRC_RT),
    SMARTPA_VARIABLE(MBDRC_THRES0),
    SMARTPA_VARIABLE(MBDRC_THRES1),
    SMARTPA_VARIABLE(MBDRC_THRES2),
    SMARTPA_VARIABLE(MBDRC_RATIO0),
    SMARTPA_VARIABLE(MBDRC_RATIO1),
    SMARTPA_VARIABLE(MBDRC_MAKEUP),
    SMARTPA_VARIABLE(SBDRC_NBANDS),
    SMARTPA_VARIABLE(SBDRC_DELAY),
    SMARTPA_VARIABLE(SBDRC_PREDICT_OFFSET),
    SMARTPA_VARIABLE(SBDRC_MODE_RMS_0),
    SMARTPA_VARIABLE(SBDRC_BAND_SKIP_0),
    SMARTPA_VARIABLE(SBDRC_ALPHA),
    SMARTPA_VARIABLE(SBDRC_OMEGA),
    SMARTPA_VARIABLE(SBDRC_AT),
    SMARTPA_VARIABLE(SBDRC_RT),
    SMARTPA_VARIABLE(SBDRC_THRES0_0),
    SMARTPA_VARIABLE(SBDRC_THRES1_0),
    SMARTPA_VARIABLE(SBDRC_THRES2_0),
    SMARTPA_VARIABLE(SBDRC_RATIO0_0),
    SMARTPA_VARIABLE(SBDRC_RATIO1_0),
    SMARTPA_VARIABLE(SBDRC_MAKEUP_0),
    SMARTPA_VARIABLE(DC_TERM_FILT_B0),
    SMARTPA_VARIABLE(DC_TERM_FILT_B1),
    SMARTPA_VARIABLE(DC_TERM_FILT_A1),
    SMARTPA_VARIABLE(BIG_DATA_DATA),
    SMARTPA_VARIABLE(EXC_HP_FILTER_PARAM),
    SMARTPA_VARIABLE(PIL_LPF_FILT_PARAM),
    SMARTPA_VARIABLE(EXC_PK_FILTER_PARAM),
};

#undef SMARTPA_VARIABLE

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
    memcpy(&value, block + offset, sizeof(value));
    return value;
}

void store_word(uint8_t* block, size_t offset, int32_t value) {
    memcpy(block + offset, &value, sizeof(value));
}

void read_mixer_once() {
    if (!initial_coeff_loaded) {
        smartpa_get_initial_coeff();
        initial_coeff_loaded = true;  // a failed read is not repeated
    }
}

}  // namespace

void rebuild_variable_map() {
    Parser::VariableMap fresh;
    for (const VariableTableEntry& entry : variable_table) fresh[entry.name] = entry.mapping;
    variable_map = std::move(fresh);
}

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
    buf->length = buf->capacity == 0 ? 0 : static_cast<uint32_t>(strlen(buf->text));
    return 0;
}

int smartpa_kelv_get_kelv_version(string_buf_t* buf) {
    if (buf == nullptr) return -22;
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
        param_sig_failed = true;
        return 0;
    }
    param_sig_failed = false;
    read_mixer_once();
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
    const bool zero_is_calibrated =
        (load_word(block, offsetof(ParamBlock, FLAGS)) & kFlagsCalibratedZero) != 0;
    if (calib_dcr == 0 && !zero_is_calibrated) {
        log("[smartpa_param]amp not calibrated\n");
        store_word(block, offsetof(ParamBlock, PRO_GAIN_SWITCH), kUncalibratedProGainSwitch);
        store_word(block, offsetof(ParamBlock, VOLUME), kUncalibratedVolume);
    } else {
        store_word(block, offsetof(ParamBlock, CALIB_DCR), calib_dcr);
    }
    store_word(block, offsetof(ParamBlock, T0), default_param_block.T0);
    store_word(block, offsetof(ParamBlock, CHIP_REV), default_param_block.CHIP_REV);

    memcpy(param_block->bytes, block, PARAM_BLOCK_SIZE);
    param_block->size = PARAM_BLOCK_SIZE;
    log("[smartpa_param]data_size = %d\n", PARAM_BLOCK_SIZE);
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "[smartpa_param]data_size = %d\n",
                        param_block->size);
    return 0;
}
