// The parameter block's layout and built-in defaults, and the variable table that names
// its words: the model of the block that the plug-in and the tools share. Holds no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "parser.h"

constexpr uint32_t PARAM_BLOCK_SIZE = 1896;

// The block the algorithm reads: 474 little-endian signed 32-bit words. Each field is a
// variable of the block under its own name, with its built-in default; unnamed_N are
// words at byte N that no parameter file can set. Fractions carry 24 fraction bits
// (0x01000000 is 1.0); filter sections are b0, b1, b2, a1, a2 on that scale.
// Each equaliser and MBDRC section is the filter design written beside it, word for word
// as smartpa-tune encodes that design; tests/filter_design_test.cpp holds them to it.
struct ParamBlock {
    // Field order is the format. Every field is made of int32_t, so there is no padding and a
    // field's byte offset is four times the number of words before it: 47 words precede VOLUME,
    // which puts it at 188.
    int32_t PARAM_VERSION = 0x01120768;
    int32_t PARAM_DATE = 0x20190618;
    int32_t DUMP_L = 7;
    int32_t DUMP_R = 8;
    int32_t DCB_FILT_EN = 1;
    int32_t FARROW_INTERP_EN = 1;
    int32_t DELAY_EST_EN = 0;
    int32_t DELAY_EST_MU = 16384;
    int32_t DELAY_EST_DIFF_SMPLS = 10;
    int32_t DELAY_EST_MAX_DELAY = 0x01000000;
    int32_t DELAY_EST_MIN_DELAY = -16777216;
    int32_t DELAY_EST_BPF_COS_PHI2 = 0x00040565;
    int32_t DELAY_EST_BPF_SIN_PHI2 = 0x00FFF7EA;
    int32_t TONE_DET_COS_PHI2 = 0x001415E5;
    int32_t TONE_DET_SIN_PHI2 = 0x00FF35F9;
    int32_t TONE_DET_MU = 256;
    int32_t TONE_DET_LOG2_DEV = 16;
    int32_t TONE_DET_SGL_TONE_RATIO = 0x02000000;
    int32_t TONE_DET_ACT_THRES = 1677;
    int32_t TONE_DET_RECOVERY_SMPLS = 48000;
    int32_t RX_ACT_RECOVERY_SMPLS = 480;
    int32_t DCR_EST_MU = 0x0042F700;
    int32_t DCR_EST_CVG_THRES0 = 0x000147AE;
    int32_t DCR_EST_CVG_THRES1 = 32;
    int32_t ATC_KP = 0x02000000;
    int32_t ATC_KI = 16777;
    int32_t ATC_KD = 16777;
    int32_t MAX_DCR = 0x01DB2A80;
    int32_t MAX_DCR_DMG = 0x02800000;
    int32_t MIN_ATC_GAIN = 0x00400000;
    int32_t IMP_EST_ORD = 2;
    int32_t IMP_EST_WIN = 8;
    int32_t IMP_EST_MU0_EXP = 11;
    int32_t IMP_EST_MU1_EXP = 8;
    int32_t FRES_DAMAGE_RATIO = 0x02000000;
    int32_t FRES_RECOVERY_SMPLS = 100;
    int32_t FRES_STEPSIZE = 21961;
    int32_t EXC_RELEASE_RATE = 0x00FD70A4;
    int32_t EXC_HOLD_TH = 0x007AE147;
    int32_t EXC_HOLD_SMPLS = 100;
    int32_t SIG_RELEASE_RATE = 0x00FD70A4;
    int32_t SIG_HOLD_TH = 0x01000000;
    int32_t MAX_SIG = 0x00FCF2C0;
    int32_t MAX_EXC = 0x019B6DB4;
    int32_t MAX_SIG_DMG = 0x01000000;
    int32_t MAX_EXC_DMG = 0x01000000;
    int32_t MODE_SEL_DMG = 0;
    int32_t VOLUME = 0;
    int32_t RAMP_SPEED = 0x002AAAAA;
    int32_t TX_ACT_THRES = 0x00028F5C;
    int32_t PIL_GAIN = 0x00031F8A;
    int32_t PIL_NORM_FREQ = 24157;
    int32_t PIL_ZERO_THRES = 1677;
    int32_t BYPASS_NUM = 0;
    int32_t BYPASS_CNT = 0;
    int32_t MUL_ONE = 0;
    int32_t CALIB_DCR = 0x01984400;
    int32_t SPK_PRO_ENABLE = 1;
    int32_t EQ_DRC_SWITCH = 0;
    int32_t EST_DELAY = 0x000F5C28;
    int32_t FRES_SET_FRES = 0x00DF0B71;
    int32_t T0 = 0;
    int32_t PRO_GAIN_SWITCH = 0;
    int32_t ALPHA_SPEAKER = 229;
    int32_t MAX_TEMPERATURE = 100;
    int32_t EQ_DRC_ORD = 1;
    int32_t IMP_EST_SINGLE_TONE_MU1_EXP = 6;
    int32_t MONITOR_ON = 0;
    int32_t VI_SENSING_LPF_EN = 0;
    int32_t DECI_RATIO = 8;
    int32_t INPUT_GAIN = 0;
    // Word 71, hence byte 284. Unlike the other unnamed words it is not zero, and since no
    // parameter file can set it, a change here cannot be undone by one.
    int32_t unnamed_284 = 2850;
    int32_t SINGLE_TONE_UPDATE = 0;
    int32_t SAMPLE_RATE = 0;
    int32_t TUNING_ENABLE = 0;
    int32_t MONITOR_DATA = 0;
    int32_t CHIP_REV = 1;
    int32_t DUMP_ENABLE = 0;
    int32_t FIR_ENABLE = 0;
    int32_t BYPASS_LIB = 0;
    int32_t VO_THR_ERROR = 0;
    int32_t FLAGS = 0;
    int32_t KD_THRES = 0x00FED260;
    int32_t HP_FILTER_EN = 1;
    int32_t SBDRC_PRE_GAIN = 0x01000000;
    int32_t DC_TERM_THRES = 0x00C00000;
    int32_t DC_TERM_DETECT_SMPLS = 3200;
    int32_t DC_TERM_EN = 0;
    int32_t PLMT_RAMP_SPEED = 0x00200000;
    int32_t PLMT_LIM_EN = 1;
    int32_t SAFEGUARD_PO_MIN = 0x00800000;
    int32_t SAFEGUARD_SLOPE = 0x042A6080;
    int32_t SAFEGUARD_HOLD_SMPLS = 100;
    int32_t SAFEGUARD_RELEASE_RATE = 0x00FFFF58;
    int32_t SAFEGUARD_HOLD_TH = 0x00FD70A4;
    int32_t SAFEGUARD_VH = 0x004FF04C;
    int32_t SAFEGUARD_CLIP_THRES = 0x03B33333;
    int32_t SAFEGUARD_RAMP_DOWN_SPEED = 0x00028F5C;
    int32_t SAFEGUARD_EN = 1;
    int32_t PWR_ACT_THRES = 0x01800000;
    int32_t SAFEGUARD_RAMP_UP_SPEED = 1747;
    int32_t PLMT_LIMIT_DCR = 0x02000000;
    int32_t SAFEGUARD_PEAK_DET_MODE = 0;
    int32_t PLMT_MIN_DCR = 0x01000000;
    int32_t VVALIDATION_SIGNAL_RATIO = 0x0001E666;
    int32_t VVALIDATION_ERROR_FLAG = 0;
    int32_t VVALIDATION_MAX_PWR = 5000;
    int32_t VVALIDATION_MIN_PWR = 4300;
    int32_t VVALIDATION_PWR_REAL = 0;
    int32_t PCB_TRACE = 0;
    int32_t CALIB_Y[5] = {-11115673, 10865236, 5121812, -4119360, 6504144};
    // Symmetric: entry i equals entry 8 - i, around the middle value 15926054. An edit on one side
    // needs the same edit on the other to keep it so.
    int32_t COMP_FILT_COEF[9] = {493, -1681, 9682, 356060, 15926054, 356060, 9682, -1681, 493};
    int32_t MBDRC_PRE_GAIN[5] = {0x01000000, 0x01000000, 0x01000000, 0x01000000, 0x01000000};
    // The defaults of these two-word filter arrays hold the low word, then its sign: 0 for a
    // positive value, -1 for a negative one, so {-16742151, -1} reads as one little-endian 64-bit
    // number. Changing a sign means changing both words.
    int32_t DCB_FILT_B0[2] = {16742151, 0};
    int32_t DCB_FILT_B1[2] = {-16742151, -1};
    int32_t DCB_FILT_A1[2] = {-16707087, -1};
    int32_t EXC_LPF_PARAM_B0[2] = {8388608, 0};
    int32_t EXC_LPF_PARAM_B1[2] = {8388608, 0};
    int32_t EXC_LPF_PARAM_A1[2] = {-16646144, -1};
    // Five scalars in a row take the same 20 bytes as a five-word section, in the same order. The
    // b words add up to 171161 and 1.0 + a1 + a2 to 171164, so the gain at DC is about 1.
    int32_t PIL_FILT_PARAM_B0 = 42790;
    int32_t PIL_FILT_PARAM_B1 = 0x00014E4D;
    int32_t PIL_FILT_PARAM_B2 = 42790;
    int32_t PIL_FILT_PARAM_A1 = -31073861;
    int32_t PIL_FILT_PARAM_A2 = 0x00DCC2E1;
    // Has the poles of PIL_FILT_PARAM to within one unit in A1, but rejects DC: twice B0 is
    // 31159444, and adding B1 leaves 1. Move both filters together if their corner is to stay
    // shared.
    int32_t SIG_FILT_PARAM_B0 = 0x00EDBA4A;
    int32_t SIG_FILT_PARAM_B1 = -31159443;
    int32_t SIG_FILT_PARAM_B2 = 0x00EDBA4A;
    int32_t SIG_FILT_PARAM_A1 = -31073862;
    int32_t SIG_FILT_PARAM_A2 = 0x00DCC2E1;
    int32_t DECI_FILT_PARAM_B0 = 0x0007AB1A;
    int32_t DECI_FILT_PARAM_B1 = 0x000F5635;
    int32_t DECI_FILT_PARAM_B2 = 0x0007AB1A;
    int32_t DECI_FILT_PARAM_A1 = -24398159;
    int32_t DECI_FILT_PARAM_A2 = 0x0092F5B9;
    // Neither this section nor SIG_DECI_FILT2 has unit gain at DC: 9778644 / 828632 is about 11.8
    // and 185171 / 2451817 about 0.076. In series they give about 0.89, so replacing just one
    // shifts the level of such a chain.
    int32_t SIG_DECI_FILT_B0 = 0x00712A36;
    int32_t SIG_DECI_FILT_B1 = -5054104;
    int32_t SIG_DECI_FILT_B2 = 0x00712A36;
    int32_t SIG_DECI_FILT_A1 = -28530943;
    int32_t SIG_DECI_FILT_A2 = 0x00BFFDD7;
    int32_t SIG_DECI_FILT2_B0 = 0x000798FE;
    int32_t SIG_DECI_FILT2_B1 = -810665;
    int32_t SIG_DECI_FILT2_B2 = 0x000798FE;
    int32_t SIG_DECI_FILT2_A1 = -29803015;
    int32_t SIG_DECI_FILT2_A2 = 0x00EC2B70;
    // Despite the B0 in its name this is a whole section, b0 to a2. It is the 100 Hz highpass of
    // EQ_BIQUAD_COEFF_0 with each word one unit off: 16621094 here, 16621095 there.
    int32_t HP_FILTER_B0[5] = {16621094, -33242189, 16621094, -33240765, 16466397};
    // Ten sections in two arrays of 25 words; the suffix is the number of an array's first
    // section. Section n starts at byte 688 + 20 n: section 7, the 10 kHz peak, at 828, which is
    // element 10 of EQ_BIQUAD_COEFF_5.
    int32_t EQ_NBANDS = 10;
    // a1 and a2 keep the sign they have in the denominator 1 + a1 z^-1 + a2 z^-2. The lowpass
    // shows it: its b words sum to 27950337 and 16777216 + 7735777 + 3437345 is 27950338, a DC
    // gain of 1.
    int32_t EQ_BIQUAD_COEFF_0[25] = {
        6987584, 13975169, 6987584, 7735777, 3437345,        // lowpass 14.9999997 kHz Q 0.7
        16621095, -33242190, 16621095, -33240766, 16466398,  // highpass 100 Hz Q 0.7
        16683763, -32896842, 16230701, -32896842, 16137249,  // peak 250 Hz -3 dB Q 1
        16950499, -31940344, 15265457, -31940344, 15438740,  // peak 1 kHz +2 dB Q 1.4
        16396370, -26772546, 13454627, -26772546, 13073781,  // peak 3.5 kHz -2 dB Q 2
    };
    int32_t EQ_BIQUAD_COEFF_5[25] = {
        17551683, -17916226, 7785687, -17916226, 8560154,    // peak 6 kHz +1.5 dB Q 1
        16102811, -13498182, 10893553, -13498182, 10219148,  // peak 8 kHz -2 dB Q 2
        17280130, -6551017, 8031056, -6551017, 8533970,      // peak 10 kHz +1 dB Q 1.4
        16032662, 1580509, 8132982, 1580509, 7388429,        // peak 12.5 kHz -1.5 dB Q 1.4
        16777216, 0, 0, 0, 0,                                // flat
    };
    int32_t MBDRC_NBANDS = 5;
    int32_t MBDRC_DELAY = 128;
    int32_t MBDRC_PREDICT_OFFSET = 1;
    // Two lowpass and highpass pairs, at 300 Hz and 2 kHz; move both halves of a pair together.
    // The 2 kHz halves share a1 and a2, the 300 Hz halves do not, as their Q differs. The zero row
    // is no pass-through, which would need 16777216 as b0.
    int32_t MBDRC_BIQUAD_COEFF_0[25] = {
        6292, 12584, 6292, -32619899, 15867851,              // lowpass 300 Hz Q 0.704689
        16317753, -32635507, 16317753, -32622922, 15870876,  // highpass 300 Hz Q 0.7071067
        241616, 483232, 241616, -27397079, 11586327,         // lowpass 2 kHz Q 0.7071068
        13940156, -27880311, 13940156, -27397079, 11586327,  // highpass 2 kHz Q 0.7071068
        0, 0, 0, 0, 0,                                       // unused: no design
    };
    int32_t MBDRC_BIQUAD_COEFF_5[25] = {};  // unused
    int32_t MBDRC_MODE_RMS[5] = {};
    int32_t MBDRC_BAND_SKIP[5] = {};
    int32_t MBDRC_ALPHA[5] = {0x0005CCCA, 0x0005CCCA, 0x0005CCCA, 0x0005CCCA, 0x0005CCCA};
    int32_t MBDRC_OMEGA[5] = {1538, 1538, 1538, 1538, 1538};
    int32_t MBDRC_AT[5] = {0x00012BB0, 0x00012BB0, 0x00012BB0, 0x00012BB0, 0x00012BB0};
    int32_t MBDRC_RT[5] = {7688, 7688, 7688, 7688, 7688};
    int32_t MBDRC_THRES0[5] = {-27866353, -27866353, -27866353, -27866353, -27866353};
    int32_t MBDRC_THRES1[5] = {-167198116, -167198116, -167198116, -167198116, -167198116};
    int32_t MBDRC_THRES2[5] = {-222930821, -222930821, -222930821, -222930821, -222930821};
    int32_t MBDRC_RATIO0[5] = {};
    int32_t MBDRC_RATIO1[5] = {0x04000000, 0x04000000, 0x04000000, 0x04000000, 0x04000000};
    int32_t MBDRC_MAKEUP[5] = {0x027DCF69, 0x027DCF69, 0x027DCF69, 0x027DCF69, 0x027DCF69};
    // The SBDRC words repeat the MBDRC layout 452 bytes further on: MBDRC_NBANDS is at 888 and
    // this at 1340, MBDRC_MAKEUP at 1320 and SBDRC_MAKEUP_0 at 1772. Unnamed words fill the places
    // that have no variable here, so they must stay for the match to hold.
    int32_t SBDRC_NBANDS = 1;
    int32_t SBDRC_DELAY = 128;
    int32_t SBDRC_PREDICT_OFFSET = 1;
    int32_t unnamed_1352[50] = {};
    int32_t SBDRC_MODE_RMS_0 = 0;
    int32_t unnamed_1556[4] = {};
    int32_t SBDRC_BAND_SKIP_0[5] = {};
    int32_t SBDRC_ALPHA = 0x0005CCCA;
    int32_t unnamed_1596[4] = {};
    int32_t SBDRC_OMEGA = 1538;
    int32_t unnamed_1616[4] = {};
    int32_t SBDRC_AT = 0x00012BB0;
    int32_t unnamed_1636[4] = {};
    int32_t SBDRC_RT = 7688;
    int32_t unnamed_1656[4] = {};
    int32_t SBDRC_THRES0_0 = -27866353;
    int32_t unnamed_1676[4] = {};
    int32_t SBDRC_THRES1_0 = -167198116;
    int32_t unnamed_1696[4] = {};
    int32_t SBDRC_THRES2_0 = -222930821;
    int32_t unnamed_1716[4] = {};
    int32_t SBDRC_RATIO0_0 = 0;
    int32_t unnamed_1736[4] = {};
    int32_t SBDRC_RATIO1_0 = 0x04000000;
    int32_t unnamed_1756[4] = {};
    int32_t SBDRC_MAKEUP_0 = 0x027DCF69;
    int32_t unnamed_1776[4] = {};
    int32_t DC_TERM_FILT_B0[2] = {16770626, 0};
    int32_t DC_TERM_FILT_B1[2] = {};
    int32_t DC_TERM_FILT_A1[2] = {16777210, 0};
    int32_t BIG_DATA_DATA[3] = {};
    int32_t ATC_PRE_GAIN_RELEASE_RATE = -1;
    int32_t CURR_COMP_GAIN = 0x01000000;
    int32_t EXC_HP_FILTER_PARAM[5] = {16466454, -32932909, 16466454, -32927265, 16161336};
    // A lone 16777216 in b0 is 1.0 with the other terms off, so this section and the next pass
    // their input unchanged.
    int32_t PIL_LPF_FILT_PARAM[5] = {16777216, 0, 0, 0, 0};
    int32_t EXC_PK_FILTER_PARAM[5] = {16777216, 0, 0, 0, 0};
};

static_assert(sizeof(ParamBlock) == PARAM_BLOCK_SIZE, "the block is 1896 bytes");
// The size check misses a swap, or a word added in one place and removed in another; these offsets
// catch one that moves a listed field. FLAGS, for instance, must keep 81 words before it.
static_assert(offsetof(ParamBlock, VOLUME) == 188 && offsetof(ParamBlock, CALIB_DCR) == 224 &&
                  offsetof(ParamBlock, T0) == 244 && offsetof(ParamBlock, PRO_GAIN_SWITCH) == 248 &&
                  offsetof(ParamBlock, CHIP_REV) == 304 && offsetof(ParamBlock, FLAGS) == 324,
              "words addressed by position");
static_assert(offsetof(ParamBlock, EXC_PK_FILTER_PARAM) + sizeof(ParamBlock::EXC_PK_FILTER_PARAM) ==
                  PARAM_BLOCK_SIZE,
              "the last variable ends the block");
// On a big-endian host 1.0 would be copied as 01 00 00 00, which a little-endian reader takes for
// 1.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the block is copied as host words");

struct VariableTableEntry {
    std::string name;
    Parser::VariableMapping mapping;
};

// Filled in by a constructor at run time, so a static object in another source file must not rely
// on it while being constructed itself: the order between files is not fixed.
extern const std::vector<VariableTableEntry> variable_table;  // 189 entries

// A map holding every entry of variable_table, keyed by its name.
Parser::VariableMap build_variable_map();
