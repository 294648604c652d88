// The block layout, its defaults, the variable table and the map built from it.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>

#include "smartpa_param.h"

namespace {

// Checks the parameter block from three sides: the variable table against a layout written out by
// hand, the default values at their byte offsets, and the lookup map rebuilt from the table.
// Offsets are in bytes and counts in 32-bit words throughout, and raw reads of the defaults go
// through default_word. The filter test instead takes coefficients from the struct's fields, cuts
// them into sections of five and judges gain and stability in fixed point. The tests share one
// process-wide map, which has to stay unfilled until the last test has seen it empty.
struct LayoutEntry {
    const char* name;
    uint64_t count;
    // An entry covers offset to offset + 4 * count - 1: CALIB_Y with count 5 at 440 ends at byte
    // 459, and COMP_FILT_COEF starts at 460.
    uint64_t offset;
};

// The layout in table order, written out apart from the list of variables: the one check
// of the 189 entries the block's contract fixes, which every change of a row meets.
const LayoutEntry kLayout[] = {
    {"PARAM_VERSION", 1, 0}, {"PARAM_DATE", 1, 4}, {"DUMP_L", 1, 8},
    {"DUMP_R", 1, 12}, {"DCB_FILT_EN", 1, 16}, {"FARROW_INTERP_EN", 1, 20},
    {"DELAY_EST_EN", 1, 24}, {"DELAY_EST_MU", 1, 28}, {"DELAY_EST_DIFF_SMPLS", 1, 32},
    {"DELAY_EST_MAX_DELAY", 1, 36}, {"DELAY_EST_MIN_DELAY", 1, 40}, {"DELAY_EST_BPF_COS_PHI2", 1, 44},
    {"DELAY_EST_BPF_SIN_PHI2", 1, 48}, {"TONE_DET_COS_PHI2", 1, 52}, {"TONE_DET_SIN_PHI2", 1, 56},
    {"TONE_DET_MU", 1, 60}, {"TONE_DET_LOG2_DEV", 1, 64}, {"TONE_DET_SGL_TONE_RATIO", 1, 68},
    {"TONE_DET_ACT_THRES", 1, 72}, {"TONE_DET_RECOVERY_SMPLS", 1, 76}, {"RX_ACT_RECOVERY_SMPLS", 1, 80},
    {"DCR_EST_MU", 1, 84}, {"DCR_EST_CVG_THRES0", 1, 88}, {"DCR_EST_CVG_THRES1", 1, 92},
    {"ATC_KP", 1, 96}, {"ATC_KI", 1, 100}, {"ATC_KD", 1, 104},
    {"MAX_DCR", 1, 108}, {"MAX_DCR_DMG", 1, 112}, {"MIN_ATC_GAIN", 1, 116},
    {"IMP_EST_ORD", 1, 120}, {"IMP_EST_WIN", 1, 124}, {"IMP_EST_MU0_EXP", 1, 128},
    {"IMP_EST_MU1_EXP", 1, 132}, {"FRES_DAMAGE_RATIO", 1, 136}, {"FRES_RECOVERY_SMPLS", 1, 140},
    {"FRES_STEPSIZE", 1, 144}, {"EXC_RELEASE_RATE", 1, 148}, {"EXC_HOLD_TH", 1, 152},
    {"EXC_HOLD_SMPLS", 1, 156}, {"SIG_RELEASE_RATE", 1, 160}, {"SIG_HOLD_TH", 1, 164},
    {"MAX_SIG", 1, 168}, {"MAX_EXC", 1, 172}, {"MAX_SIG_DMG", 1, 176},
    {"MAX_EXC_DMG", 1, 180}, {"MODE_SEL_DMG", 1, 184}, {"VOLUME", 1, 188},
    {"RAMP_SPEED", 1, 192}, {"TX_ACT_THRES", 1, 196}, {"PIL_GAIN", 1, 200},
    {"PIL_NORM_FREQ", 1, 204}, {"PIL_ZERO_THRES", 1, 208}, {"BYPASS_NUM", 1, 212},
    {"BYPASS_CNT", 1, 216}, {"MUL_ONE", 1, 220}, {"CALIB_DCR", 1, 224},
    {"SPK_PRO_ENABLE", 1, 228}, {"EQ_DRC_SWITCH", 1, 232}, {"EST_DELAY", 1, 236},
    {"FRES_SET_FRES", 1, 240}, {"T0", 1, 244}, {"PRO_GAIN_SWITCH", 1, 248},
    {"ALPHA_SPEAKER", 1, 252}, {"MAX_TEMPERATURE", 1, 256}, {"EQ_DRC_ORD", 1, 260},
    {"IMP_EST_SINGLE_TONE_MU1_EXP", 1, 264}, {"MONITOR_ON", 1, 268}, {"VI_SENSING_LPF_EN", 1, 272},
    {"DECI_RATIO", 1, 276}, {"INPUT_GAIN", 1, 280}, {"VERSION", 1, 0},
    {"SINGLE_TONE_UPDATE", 1, 288}, {"SAMPLE_RATE", 1, 292}, {"TUNING_ENABLE", 1, 296},
    {"MONITOR_DATA", 1, 300}, {"CHIP_REV", 1, 304}, {"DUMP_ENABLE", 1, 308},
    {"FIR_ENABLE", 1, 312}, {"BYPASS_LIB", 1, 316}, {"VO_THR_ERROR", 1, 320},
    {"FLAGS", 1, 324}, {"KD_THRES", 1, 328}, {"HP_FILTER_EN", 1, 332},
    {"SBDRC_PRE_GAIN", 1, 336}, {"DC_TERM_THRES", 1, 340}, {"DC_TERM_DETECT_SMPLS", 1, 344},
    {"DC_TERM_EN", 1, 348}, {"PLMT_RAMP_SPEED", 1, 352}, {"PLMT_LIM_EN", 1, 356},
    {"SAFEGUARD_PO_MIN", 1, 360}, {"SAFEGUARD_SLOPE", 1, 364}, {"SAFEGUARD_HOLD_SMPLS", 1, 368},
    {"SAFEGUARD_RELEASE_RATE", 1, 372}, {"SAFEGUARD_HOLD_TH", 1, 376}, {"SAFEGUARD_VH", 1, 380},
    {"SAFEGUARD_CLIP_THRES", 1, 384}, {"SAFEGUARD_RAMP_DOWN_SPEED", 1, 388}, {"SAFEGUARD_EN", 1, 392},
    {"PWR_ACT_THRES", 1, 396}, {"SAFEGUARD_RAMP_UP_SPEED", 1, 400}, {"PLMT_LIMIT_DCR", 1, 404},
    {"SAFEGUARD_PEAK_DET_MODE", 1, 408}, {"PLMT_MIN_DCR", 1, 412}, {"VVALIDATION_SIGNAL_RATIO", 1, 416},
    {"VVALIDATION_ERROR_FLAG", 1, 420}, {"VVALIDATION_MAX_PWR", 1, 424}, {"VVALIDATION_MIN_PWR", 1, 428},
    {"VVALIDATION_PWR_REAL", 1, 432}, {"PCB_TRACE", 1, 436}, {"ATC_PRE_GAIN_RELEASE_RATE", 1, 1828},
    {"CURR_COMP_GAIN", 1, 1832}, {"CALIB_Y", 5, 440}, {"COMP_FILT_COEF", 9, 460},
    {"MBDRC_PRE_GAIN", 5, 496}, {"DCB_FILT_B0", 2, 516}, {"DCB_FILT_B1", 2, 524},
    {"DCB_FILT_A1", 2, 532}, {"EXC_LPF_PARAM_B0", 2, 540}, {"EXC_LPF_PARAM_B1", 2, 548},
    {"EXC_LPF_PARAM_A1", 2, 556}, {"PIL_FILT_PARAM_B0", 1, 564}, {"PIL_FILT_PARAM_B1", 1, 568},
    {"PIL_FILT_PARAM_B2", 1, 572}, {"PIL_FILT_PARAM_A1", 1, 576}, {"PIL_FILT_PARAM_A2", 1, 580},
    {"SIG_FILT_PARAM_B0", 1, 584}, {"SIG_FILT_PARAM_B1", 1, 588}, {"SIG_FILT_PARAM_B2", 1, 592},
    {"SIG_FILT_PARAM_A1", 1, 596}, {"SIG_FILT_PARAM_A2", 1, 600}, {"DECI_FILT_PARAM_B0", 1, 604},
    {"DECI_FILT_PARAM_B1", 1, 608}, {"DECI_FILT_PARAM_B2", 1, 612}, {"DECI_FILT_PARAM_A1", 1, 616},
    {"DECI_FILT_PARAM_A2", 1, 620}, {"SIG_DECI_FILT_B0", 1, 624}, {"SIG_DECI_FILT_B1", 1, 628},
    {"SIG_DECI_FILT_B2", 1, 632}, {"SIG_DECI_FILT_A1", 1, 636}, {"SIG_DECI_FILT_A2", 1, 640},
    {"SIG_DECI_FILT2_B0", 1, 644}, {"SIG_DECI_FILT2_B1", 1, 648}, {"SIG_DECI_FILT2_B2", 1, 652},
    {"SIG_DECI_FILT2_A1", 1, 656}, {"SIG_DECI_FILT2_A2", 1, 660}, {"HP_FILTER_B0", 5, 664},
    {"EQ_NBANDS", 1, 684}, {"EQ_BIQUAD_COEFF_0", 25, 688}, {"EQ_BIQUAD_COEFF_5", 25, 788},
    {"MBDRC_NBANDS", 1, 888}, {"MBDRC_DELAY", 1, 892}, {"MBDRC_PREDICT_OFFSET", 1, 896},
    {"MBDRC_BIQUAD_COEFF_0", 25, 900}, {"MBDRC_BIQUAD_COEFF_5", 25, 1000}, {"MBDRC_MODE_RMS", 5, 1100},
    {"MBDRC_BAND_SKIP", 5, 1120}, {"MBDRC_ALPHA", 5, 1140}, {"MBDRC_OMEGA", 5, 1160},
    {"MBDRC_AT", 5, 1180}, {"MBDRC_RT", 5, 1200}, {"MBDRC_THRES0", 5, 1220},
    {"MBDRC_THRES1", 5, 1240}, {"MBDRC_THRES2", 5, 1260}, {"MBDRC_RATIO0", 5, 1280},
    {"MBDRC_RATIO1", 5, 1300}, {"MBDRC_MAKEUP", 5, 1320}, {"SBDRC_NBANDS", 1, 1340},
    {"SBDRC_DELAY", 1, 1344}, {"SBDRC_PREDICT_OFFSET", 1, 1348}, {"SBDRC_MODE_RMS_0", 1, 1552},
    {"SBDRC_BAND_SKIP_0", 5, 1572}, {"SBDRC_ALPHA", 1, 1592}, {"SBDRC_OMEGA", 1, 1612},
    {"SBDRC_AT", 1, 1632}, {"SBDRC_RT", 1, 1652}, {"SBDRC_THRES0_0", 1, 1672},
    {"SBDRC_THRES1_0", 1, 1692}, {"SBDRC_THRES2_0", 1, 1712}, {"SBDRC_RATIO0_0", 1, 1732},
    {"SBDRC_RATIO1_0", 1, 1752}, {"SBDRC_MAKEUP_0", 1, 1772}, {"DC_TERM_FILT_B0", 2, 1792},
    {"DC_TERM_FILT_B1", 2, 1800}, {"DC_TERM_FILT_A1", 2, 1808}, {"BIG_DATA_DATA", 3, 1816},
    {"EXC_HP_FILTER_PARAM", 5, 1836}, {"PIL_LPF_FILT_PARAM", 5, 1856}, {"EXC_PK_FILTER_PARAM", 5, 1876},
};

// Takes a byte offset, not a word index, and checks no bounds: the caller keeps byte_offset + 4
// within the block.
int32_t default_word(size_t byte_offset) {
    int32_t value;
    // The copy reads the word without casting the struct to an int32_t array, so it needs neither
    // alignment nor a field of that type at the offset.
    memcpy(&value, reinterpret_cast<const uint8_t*>(&default_param_block) + byte_offset, 4);
    return value;
}

TEST(VariableTable, MatchesTheLayoutEntryByEntry) {
    // The size must stop the test when it differs, because the loop indexes kLayout with the
    // table's length.
    ASSERT_EQ(variable_table.size(), std::size(kLayout));
    for (size_t i = 0; i < variable_table.size(); ++i) {
        SCOPED_TRACE(kLayout[i].name);
        EXPECT_EQ(variable_table[i].name, kLayout[i].name);
        EXPECT_EQ(variable_table[i].mapping.count, kLayout[i].count);
        EXPECT_EQ(variable_table[i].mapping.offset, kLayout[i].offset);
    }
}

// Checks rules that hold whatever the exact rows are. Each 4-byte word of the block gets a slot in
// owner, which shows overlaps, gaps and entries that run past the end.
TEST(VariableTable, KeepsItsBoundsAndOrder) {
    const std::regex name_pattern("[A-Z0-9_]{2,27}");
    std::set<std::string> names;
    std::set<uint64_t> places;
    // Holds the table index of the last entry to claim each word, or -1 while no entry has.
    std::vector<int> owner(PARAM_BLOCK_SIZE / 4, -1);
    for (size_t i = 0; i < variable_table.size(); ++i) {
        const VariableTableEntry& entry = variable_table[i];
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(std::regex_match(entry.name, name_pattern));
        // insert reports false in second when the name is already in the set.
        EXPECT_TRUE(names.insert(entry.name).second) << "name twice";
        places.insert(entry.mapping.offset);
        EXPECT_EQ(entry.mapping.offset % 4, 0u);
        EXPECT_GE(entry.mapping.count, 1u);
        EXPECT_LE(entry.mapping.count, 25u);
        // This has to be fatal, since the loop below would write past the end of owner. The last
        // entry just fits: 1876 + 4 * 5 = 1896, the size of the block.
        ASSERT_LE(entry.mapping.offset + 4 * entry.mapping.count, PARAM_BLOCK_SIZE);
        for (uint64_t w = 0; w < entry.mapping.count; ++w) {
            // EQ_BIQUAD_COEFF_0 at byte 688 with 25 words claims slots 172 to 196, and
            // EQ_BIQUAD_COEFF_5 at 788 goes on from slot 197.
            int& word_owner = owner[entry.mapping.offset / 4 + w];
            if (word_owner != -1) {
                // VERSION comes later in the table than PARAM_VERSION and maps to the same offset
                // 0, so it finds that word taken. An overlap by an entry of another name fails
                // here.
                EXPECT_EQ(entry.name, "VERSION") << "overlaps " << variable_table[word_owner].name;
            }
            word_owner = static_cast<int>(i);
        }
    }
    EXPECT_EQ(places.size(), variable_table.size() - 1);  // VERSION's is PARAM_VERSION's

    // The words no entry names are the list's unnamed rows, word for word.
    std::vector<bool> unnamed(PARAM_BLOCK_SIZE / 4, false);
// Each unnamed row of the included list becomes a loop that marks its words, and further arguments
// of the row are dropped. A row with offset 284 and count 1 would mark slot 71.
#define SMARTPA_UNNAMED(offset, count, ...) \
    for (int w = 0; w < (count); ++w) unnamed[(offset) / 4 + w] = true;
#include "param_variables.def"
    // The equality works both ways: a word that is both named and listed as unnamed fails, and so
    // does a word that is neither.
    for (size_t word = 0; word < owner.size(); ++word) {
        EXPECT_EQ(owner[word] == -1, unnamed[word]) << "byte " << 4 * word;
    }

    // Ascending offsets, but for the three entries that stand elsewhere.
    EXPECT_EQ(variable_table.front().name, "PARAM_VERSION");
    EXPECT_EQ(variable_table.back().name, "EXC_PK_FILTER_PARAM");
    // These positions are fixed numbers, used again in the loop below, so a row added or removed
    // ahead of them means changing both places.
    EXPECT_EQ(variable_table[71].name, "VERSION");
    EXPECT_EQ(variable_table[110].name, "ATC_PRE_GAIN_RELEASE_RATE");
    EXPECT_EQ(variable_table[111].name, "CURR_COMP_GAIN");
    uint64_t last_offset = 0;
    for (size_t i = 0; i < variable_table.size(); ++i) {
        // Skipped entries must not touch last_offset either. VERSION's 0 would fall below the 280
        // before it, and the 1828 of entry 110 would make CALIB_Y's 440 look out of order.
        if (i == 71 || i == 110 || i == 111) continue;
        EXPECT_GE(variable_table[i].mapping.offset, last_offset) << variable_table[i].name;
        last_offset = variable_table[i].mapping.offset;
    }
}

// Samples single words from start to end of the block, so that a field inserted, dropped or
// resized shifts the later words and shows up as wrong values.
TEST(DefaultBlock, HoldsTheDefaultsAcrossTheLayout) {
    struct Spot {
        const char* what;
        // The byte offset of the element itself, not of its array: MBDRC_THRES1[2] is 1240 + 4 * 2
        // = 1248.
        size_t offset;
        int32_t value;
    };
    const Spot kSpots[] = {
        {"PARAM_VERSION", 0, 0x01120768},
        {"PARAM_DATE", 4, 0x20190618},
        {"DELAY_EST_MIN_DELAY", 40, -16777216},
        {"TONE_DET_RECOVERY_SMPLS", 76, 48000},
        {"VOLUME", 188, 0},
        {"CALIB_DCR", 224, 0x01984400},
        {"T0", 244, 0},
        {"PRO_GAIN_SWITCH", 248, 0},
        {"unnamed word", 284, 2850},
        {"CHIP_REV", 304, 1},
        {"FLAGS", 324, 0},
        {"SAFEGUARD_CLIP_THRES", 384, 62075699},
        {"CALIB_Y[0]", 440, -11115673},
        {"COMP_FILT_COEF[4]", 476, 15926054},
        {"MBDRC_PRE_GAIN[4]", 512, 0x01000000},
        {"DCB_FILT_B1[1]", 528, -1},
        {"PIL_FILT_PARAM_A1", 576, -31073861},
        {"SIG_DECI_FILT2_A2", 660, 15477616},
        {"HP_FILTER_B0[4]", 680, 16466397},
        {"EQ_NBANDS", 684, 10},
        {"EQ_BIQUAD_COEFF_0[0]", 688, 6987584},
        {"EQ_BIQUAD_COEFF_5[20]", 868, 0x01000000},
        {"MBDRC_BIQUAD_COEFF_0[4]", 916, 15867851},
        {"MBDRC_THRES1[2]", 1248, -167198116},
        {"MBDRC_MAKEUP[4]", 1336, 41799529},
        {"SBDRC_NBANDS", 1340, 1},
        {"SBDRC_THRES2_0", 1712, -222930821},
        {"DC_TERM_FILT_A1", 1808, 16777210},
        {"ATC_PRE_GAIN_RELEASE_RATE", 1828, -1},
        {"EXC_HP_FILTER_PARAM[4]", 1852, 16161336},
        {"EXC_PK_FILTER_PARAM[0]", 1876, 0x01000000},
        {"EXC_PK_FILTER_PARAM[4]", 1892, 0},
    };
    for (const Spot& spot : kSpots) {
        SCOPED_TRACE(spot.what);
        EXPECT_EQ(default_word(spot.offset), spot.value);
    }
    // The low half of the first word carries the block's size: 0x01120768 gives 0x0768, which is
    // 1896. Changing the size therefore means changing this default too.
    EXPECT_EQ(default_word(0) & 0xFFFF, static_cast<int32_t>(PARAM_BLOCK_SIZE));
}

// Covers the complement of the named entries, so a stray default in padding is noticed although no
// variable name leads to it.
TEST(DefaultBlock, WordsWithoutANameHoldZeroBut284) {
    std::vector<bool> named(PARAM_BLOCK_SIZE / 4, false);
    for (const VariableTableEntry& entry : variable_table) {
        for (uint64_t w = 0; w < entry.mapping.count; ++w) named[entry.mapping.offset / 4 + w] = true;
    }
    for (size_t word = 0; word < named.size(); ++word) {
        if (!named[word]) {
            // Word 71 is byte 284. VERSION stands at that place in the table's sequence but maps
            // to offset 0, which leaves this word without a name.
            EXPECT_EQ(default_word(4 * word), word == 71 ? 2850 : 0) << "byte " << 4 * word;
        }
    }
}

// In these arrays the first word holds the value and the second its sign extension: -1 after a
// negative low word, 0 otherwise. Changing the sign of the first word means changing the second
// with it.
TEST(DefaultBlock, TwoWordArraysReadAsSignExtendedPairs) {
    for (const char* name : {"DCB_FILT_B0", "DCB_FILT_B1", "DCB_FILT_A1", "EXC_LPF_PARAM_B0",
                             "EXC_LPF_PARAM_B1", "EXC_LPF_PARAM_A1", "DC_TERM_FILT_B0",
                             "DC_TERM_FILT_B1", "DC_TERM_FILT_A1"}) {
        // Searches the table rather than variable_map, because filling the map here would break
        // the later test that expects it to start out empty.
        auto entry = std::find_if(variable_table.begin(), variable_table.end(),
                                  [&](const VariableTableEntry& e) { return e.name == name; });
        // Fatal, because the lines below dereference the iterator.
        ASSERT_NE(entry, variable_table.end()) << name;
        ASSERT_EQ(entry->mapping.count, 2u) << name;
        int32_t low = default_word(entry->mapping.offset);
        EXPECT_EQ(default_word(entry->mapping.offset + 4), low < 0 ? -1 : 0) << name;
    }
}

// b0, b1, b2, a1, a2 of (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2), 24 fraction bits.
struct Section {
    // Wider than the 32-bit words they come from, so that sums of several coefficients cannot
    // overflow.
    int64_t b0, b1, b2, a1, a2;
};
// The shape a section is expected to have, which selects the checks in expect_section.
enum class Kind { kLowPass, kHighPass, kPeaking, kPassThrough, kZero };

// The value 1.0 with 24 fraction bits, 16777216 or 0x01000000.
constexpr int64_t kOne = 1 << 24;
// At zero frequency z is 1, so the gain is the plain sum of the numerator over that of the
// denominator. Their difference is 0 when the gain is exactly 1, which avoids a division.
int64_t gain_error_at_dc(const Section& s) { return (s.b0 + s.b1 + s.b2) - (kOne + s.a1 + s.a2); }
// At half the sample rate z is -1, which flips the sign of b1 and a1 and leaves the other terms.
int64_t gain_error_at_nyquist(const Section& s) {
    return (s.b0 - s.b1 + s.b2) - (kOne - s.a1 + s.a2);
}

// The index counts sections, not words: index 2 reads words 10 to 14. A 25-word array holds
// indexes 0 to 4, and nothing here checks the range.
Section section_of(const int32_t* coefficients, int index) {
    const int32_t* c = coefficients + 5 * index;
    return {c[0], c[1], c[2], c[3], c[4]};
}

// Compares a section with the gains its kind implies: 1 at zero frequency for a low-pass, 1 at
// half the sample rate for a high-pass, 1 at both ends for a peaking section.
void expect_section(const Section& s, Kind kind) {
    switch (kind) {
        case Kind::kLowPass:
            // The limit is in units of 2^-24. Five coefficients each rounded to the nearest unit
            // can be off by 2.5 units together, so rounding alone stays within 3.
            EXPECT_LE(std::abs(gain_error_at_dc(s)), 3);
            break;
        case Kind::kHighPass:
            EXPECT_LE(std::abs(gain_error_at_nyquist(s)), 3);
            break;
        case Kind::kPeaking:
            // A peaking section has the same middle coefficient above and below, so this one is
            // compared exactly, without a tolerance.
            EXPECT_EQ(s.b1, s.a1);
            EXPECT_LE(std::abs(gain_error_at_dc(s)), 3);
            EXPECT_LE(std::abs(gain_error_at_nyquist(s)), 3);
            EXPECT_NE(s.b0, kOne) << "a peaking section with no peak";
            break;
        case Kind::kPassThrough:
            EXPECT_EQ(s.b0, kOne);
            // The OR of the words is 0 only when each of them is 0.
            EXPECT_EQ(s.b1 | s.b2 | s.a1 | s.a2, 0);
            break;
        case Kind::kZero:
            EXPECT_EQ(s.b0 | s.b1 | s.b2 | s.a1 | s.a2, 0);
            break;
    }
    // A stable section: its poles lie inside the unit circle.
    if (kind != Kind::kZero) {
        // The two conditions together keep both poles inside. For HP_FILTER_B0, a2 is 16466397,
        // which is below 16777216, and a1 must then stay below 33243613 in magnitude.
        EXPECT_LT(std::abs(s.a2), kOne);
        EXPECT_LT(std::abs(s.a1), kOne + s.a2);
    }
}

TEST(DefaultBlock, FilterSectionsMeetTheirGains) {
    const ParamBlock& d = default_param_block;
    // The expected shape of each equaliser section in processing index order; the last one passes
    // its input unchanged.
    const Kind kEqualiser[10] = {Kind::kLowPass, Kind::kHighPass, Kind::kPeaking, Kind::kPeaking,
                                 Kind::kPeaking, Kind::kPeaking,  Kind::kPeaking, Kind::kPeaking,
                                 Kind::kPeaking, Kind::kPassThrough};
    // Two low-pass and high-pass pairs fill sections 0 to 3, and the remaining sections are all
    // zero.
    const Kind kMbdrc[10] = {Kind::kLowPass, Kind::kHighPass, Kind::kLowPass, Kind::kHighPass,
                             Kind::kZero,    Kind::kZero,     Kind::kZero,    Kind::kZero,
                             Kind::kZero,    Kind::kZero};
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE("section " + std::to_string(i));
        // Ten sections lie in two fields of five, so the index picks the field and i % 5 the place
        // in it: section 7 is section 2 of the second field, at byte 788 + 40 = 828.
        const int32_t* eq = i < 5 ? d.EQ_BIQUAD_COEFF_0 : d.EQ_BIQUAD_COEFF_5;
        const int32_t* mbdrc = i < 5 ? d.MBDRC_BIQUAD_COEFF_0 : d.MBDRC_BIQUAD_COEFF_5;
        expect_section(section_of(eq, i % 5), kEqualiser[i]);
        expect_section(section_of(mbdrc, i % 5), kMbdrc[i]);
    }
    // A crossover pair shares its poles.
    for (int low : {0, 2}) {
        Section lp = section_of(d.MBDRC_BIQUAD_COEFF_0, low);
        Section hp = section_of(d.MBDRC_BIQUAD_COEFF_0, low + 1);
        // The tolerance of 20000 units is about 0.0012. With the first low-pass's a2 at 15867851,
        // its high-pass may have 15847851 to 15887851.
        EXPECT_NEAR(lp.a1, hp.a1, 20000) << low;
        EXPECT_NEAR(lp.a2, hp.a2, 20000) << low;
    }
    expect_section(section_of(d.HP_FILTER_B0, 0), Kind::kHighPass);
    expect_section(section_of(d.EXC_HP_FILTER_PARAM, 0), Kind::kHighPass);
    // Despite the field's name, its default is a section that leaves the signal as it is.
    expect_section(section_of(d.PIL_LPF_FILT_PARAM, 0), Kind::kPassThrough);
}

// Depends on running before anything else in the process fills the map, so a new test that calls
// rebuild_variable_map must not come ahead of it.
TEST(VariableMap, IsEmptyUntilRebuiltThenHoldsTheTable) {
    // No load has run in this process, so nothing has filled the map yet.
    EXPECT_TRUE(variable_map.empty());
    EXPECT_EQ(variable_map.find("VOLUME"), variable_map.end());

    // The second round rebuilds a map that is already full, and the size check then shows that
    // nothing was added twice or lost.
    for (int round = 0; round < 2; ++round) {
        rebuild_variable_map();
        ASSERT_EQ(variable_map.size(), std::size(kLayout));
        for (const LayoutEntry& entry : kLayout) {
            auto found = variable_map.find(entry.name);
            ASSERT_NE(found, variable_map.end()) << entry.name;
            EXPECT_EQ(found->second.count, entry.count) << entry.name;
            EXPECT_EQ(found->second.offset, entry.offset) << entry.name;
        }
    }
    // Lookups are exact: a change of case, a space at either end, or one letter too few or too
    // many finds nothing.
    for (const char* absent : {"volume", " VOLUME", "VOLUME ", "VOLUM", "VOLUMEX", ""}) {
        EXPECT_EQ(variable_map.find(absent), variable_map.end()) << '"' << absent << '"';
    }
}

}  // namespace
