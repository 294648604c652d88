// The rules of meaning: one bad file per rule with the finding it must give, the
// defaults and the example without any, and the tools that apply the one table.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "encoding.h"
#include "filter_design.h"
#include "model.h"
#include "rules.h"
#include "param_block.h"
#include "units.h"

namespace {

const std::string kSource = SMARTPA_SOURCE_DIR;
const std::string kExample = kSource + "/examples/tuning.txt";

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string section_of(const std::string& lines) { return "[0]\n" + lines + "[END]\n"; }

std::string words_line(const std::string& name, const std::vector<int32_t>& words) {
    std::string line = name;
    for (const int32_t word : words) line += "," + std::to_string(word);
    return line + "\n";
}

// Five sections of an equaliser array: flat, but section `at` is `section`.
std::vector<int32_t> array_with(int at, const SectionWords& section) {
    std::vector<int32_t> words;
    for (int k = 0; k < 5; ++k) {
        const SectionWords s = k == at ? section : SectionWords{1 << 24, 0, 0, 0, 0};
        words.insert(words.end(), s.begin(), s.end());
    }
    return words;
}

SectionWords design(const char* text) {
    FilterDesign d;
    SectionWords words{};
    std::string error;
    EXPECT_TRUE(parse_design(text, &d, &error) && design_words(d, &words, &error)) << error;
    return words;
}

constexpr int32_t kOne = 1 << 24;

struct Case {
    const char* what;
    std::string file;
    Severity severity;
    const char* rule;
    uint64_t line;
    const char* variable;
    int index;
    const char* says;  // a part of the reason
};

TEST(Rules, EachRuleFindsItsBadFile) {
    const SectionWords unstable_band = {kOne, 0, 0, -20132659, 16944988};  // a1 -1.2, a2 1.01
    const Case kCases[] = {
        {"a2 = 1.5 typed as coefficients", section_of("VOLUME,0\nEXC_PK_FILTER_PARAM,16777216,0,0,0,25165824\n"),
         Severity::kError, "unstable-section", 3, "EXC_PK_FILTER_PARAM", -1, "a2 = 1.5"},
        {"a pole on the unit circle: a2 = 1", section_of("HP_FILTER_B0,16777216,0,0,0,16777216\n"),
         Severity::kError, "unstable-section", 2, "HP_FILTER_B0", -1, "not strictly inside"},
        {"a1 = 1 + a2: a pole at z = -1", section_of("PIL_LPF_FILT_PARAM,16777216,0,0,25165824,8388608\n"),
         Severity::kError, "unstable-section", 2, "PIL_LPF_FILT_PARAM", -1, "a1 = 1.5"},
        {"an equaliser band in use", section_of(words_line("EQ_BIQUAD_COEFF_0", array_with(2, unstable_band))),
         Severity::kError, "unstable-section", 2, "EQ_BIQUAD_COEFF_0", 2, "a1 = -1.2"},
        {"an MBDRC section of the second array",
         section_of("\n" + words_line("MBDRC_BIQUAD_COEFF_5", array_with(4, unstable_band))), Severity::kError,
         "unstable-section", 3, "MBDRC_BIQUAD_COEFF_5", 9, "a2 = 1.01"},
        {"one-word coefficients, the line of the last one set",
         section_of("SIG_FILT_PARAM_A1,0\nSIG_FILT_PARAM_A2,-16777216\n"), Severity::kError,
         "unstable-section", 3, "SIG_FILT_PARAM_", -1, "a2 = -1"},
        {"EQ_NBANDS beyond the ten sections", section_of("EQ_NBANDS,11\n"), Severity::kError, "band-count", 2,
         "EQ_NBANDS", -1, "holds 10 sections"},
        {"EQ_NBANDS negative", section_of("EQ_NBANDS,-1\n"), Severity::kError, "band-count", 2, "EQ_NBANDS", -1,
         "not negative"},
        {"MBDRC_NBANDS beyond its five-word runs", section_of("MBDRC_NBANDS,6\n"), Severity::kError,
         "band-count", 2, "MBDRC_NBANDS", -1, "hold 5 words each"},
        {"SBDRC_NBANDS beyond its five-word runs", section_of("SBDRC_NBANDS,6\n"), Severity::kError,
         "band-count", 2, "SBDRC_NBANDS", -1, "hold 5 words each"},
        {"a +40 dB peak in a band in use",
         section_of("EQ_NBANDS,3\n" + words_line("EQ_BIQUAD_COEFF_0", array_with(1, design("peak 1 kHz +40 dB Q 1")))),
         Severity::kWarning, "equaliser-boost", 3, "EQ_BIQUAD_COEFF_0", 1, "+40.0 dB at 1 kHz"},
        {"two bands that add up above the budget at 3 kHz",
         section_of(words_line("EQ_BIQUAD_COEFF_5", array_with(0, design("peak 3 kHz +8 dB Q 2"))) +
                    words_line("EQ_BIQUAD_COEFF_0", array_with(4, design("peak 3 kHz +7 dB Q 2")))),
         Severity::kWarning, "equaliser-boost", 2, "EQ_BIQUAD_COEFF_5", 5, "+15.0 dB at 3 kHz"},
        {"a MIN fraction above its MAX", section_of("DELAY_EST_MIN_DELAY,33554432\n"), Severity::kWarning,
         "min-above-max", 2, "DELAY_EST_MIN_DELAY", -1, "2 is above DELAY_EST_MAX_DELAY, 1"},
        {"a MAX integer below its MIN", section_of("VVALIDATION_MAX_PWR,4000\n"), Severity::kWarning,
         "min-above-max", 2, "VVALIDATION_MIN_PWR", -1, "4300 is above VVALIDATION_MAX_PWR, 4000"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::vector<Finding> findings = check_tuning_text(c.file, RuleOptions{});
        ASSERT_EQ(findings.size(), 1u) << (findings.size() > 1 ? finding_text(findings[1]) : "");
        const Finding& f = findings[0];
        EXPECT_EQ(f.severity, c.severity);
        EXPECT_STREQ(f.rule, c.rule);
        EXPECT_EQ(f.section, 0);
        EXPECT_EQ(f.line, c.line);
        EXPECT_EQ(f.variable, c.variable);
        EXPECT_EQ(f.index, c.index);
        EXPECT_NE(f.reason.find(c.says), std::string::npos) << f.reason;
        EXPECT_FALSE(f.action.empty());
        const std::string head = std::string(severity_name(c.severity)) + ": section 0, " + c.variable;
        EXPECT_EQ(finding_text(f).compare(0, head.size(), head), 0) << finding_text(f);
    }
}

// Just inside each bound gives nothing: the rules judge only what the layout or the
// encodings rule out.
TEST(Rules, TheEdgesThatPass) {
    const std::string kFiles[] = {
        section_of("EQ_NBANDS,10\nMBDRC_NBANDS,5\nSBDRC_NBANDS,5\n"),
        section_of("EQ_NBANDS,0\nMBDRC_NBANDS,0\nSBDRC_NBANDS,0\n"),
        section_of("EXC_PK_FILTER_PARAM,16777216,0,0,0,16777215\n"),        // a2 just below 1
        section_of("EXC_PK_FILTER_PARAM,0,0,0,0,0\n"),                      // all zeros: poles at 0
        section_of("PIL_LPF_FILT_PARAM,16777216,0,0,25165823,8388608\n"),   // a1 just below 1 + a2
        section_of("DELAY_EST_MIN_DELAY,16777216\n"),                       // MIN equal to MAX
        // A band beyond EQ_NBANDS is not in the cascade.
        section_of("EQ_NBANDS,1\n" + words_line("EQ_BIQUAD_COEFF_0", array_with(1, design("peak 1 kHz +40 dB Q 1")))),
        section_of(words_line("EQ_BIQUAD_COEFF_0", array_with(0, design("peak 1 kHz +12 dB Q 1")))),
    };
    for (const std::string& file : kFiles) {
        SCOPED_TRACE(file);
        for (const Finding& f : check_tuning_text(file, RuleOptions{})) ADD_FAILURE() << finding_text(f);
    }
}

TEST(Rules, TheBudgetIsAnOption) {
    const std::string file =
        section_of(words_line("EQ_BIQUAD_COEFF_0", array_with(0, design("peak 1 kHz +20 dB Q 1"))));
    RuleOptions options;
    EXPECT_EQ(check_tuning_text(file, options).size(), 1u);
    options.boost_budget_db = 20.5;
    EXPECT_TRUE(check_tuning_text(file, options).empty());
}

TEST(Rules, TheDefaultsAndTheExampleGiveNoFinding) {
    for (const Finding& f : check_block(model_defaults(), RuleOptions{})) ADD_FAILURE() << finding_text(f);
    for (const Finding& f : check_tuning_text(read_file(kExample), RuleOptions{})) ADD_FAILURE() << finding_text(f);
}

// Each section of a file is judged on its own block, and a section the read drops is not.
TEST(Rules, EachSectionThatLoads) {
    const std::string file = "[0]\nEQ_NBANDS,11\n[END]\n[1]\n[END]\n[2]\nMBDRC_NBANDS,-3\n[END]\n[3]\nSBDRC_NBANDS,9\n";
    const std::vector<Finding> findings = check_tuning_text(file, RuleOptions{});
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].section, 0);
    EXPECT_EQ(findings[0].variable, "EQ_NBANDS");
    EXPECT_EQ(findings[1].section, 2);
    EXPECT_EQ(findings[1].line, 7u);
}

// encode refuses an error at the line of units that set the value, and writes nothing;
// warnings and a variable set twice are told, and the file is written.
TEST(RulesInEncode, ErrorsRefuseWarningsTell) {
    struct EncodeCase {
        const char* units;
        bool encoded;
        std::vector<std::string> errors;  // each the start of one
        std::vector<std::string> notes;
    };
    const EncodeCase kCases[] = {
        {"VOLUME = 0\nEXC_PK_FILTER_PARAM = 1, 0, 0, 0, 1.5\n", false,
         {"u:2: error: EXC_PK_FILTER_PARAM: its poles"}, {}},
        {"# mode 0\n[0]\n[END]\n[1]\nSIG_FILT_PARAM_ = 1, 0, 0, 0, -1\n[END]\n", false,
         {"u:5: error: section 1, SIG_FILT_PARAM_: its poles"}, {}},
        {"EQ_NBANDS = 12\nMBDRC_NBANDS = -1\n", false,
         {"u:1: error: EQ_NBANDS: 12 bands", "u:2: error: MBDRC_NBANDS: -1 bands"}, {}},
        {"EQ_BIQUAD_COEFF_0 = peak 1 kHz +40 dB Q 1; flat; flat; flat; flat\n", true, {},
         {"u:1: warning: EQ_BIQUAD_COEFF_0 band 0: the equaliser's cascade"}},
        {"VOLUME = 0\nVOLUME = -1\nVERSION = 0x01120768\nPARAM_VERSION = 0x011207DB\n", true, {},
         {"u:1: warning: VOLUME is set again at line 2", "u:3: warning: PARAM_VERSION (word 0"}},
    };
    for (const EncodeCase& c : kCases) {
        SCOPED_TRACE(c.units);
        std::string tuning = "untouched";
        std::vector<std::string> errors, notes;
        EXPECT_EQ(encode_units_judged(c.units, "u", RuleOptions{}, &tuning, &errors, &notes), c.encoded);
        if (!c.encoded) {
            EXPECT_EQ(tuning, "untouched");
        }
        ASSERT_EQ(errors.size(), c.errors.size()) << testing::PrintToString(errors);
        ASSERT_EQ(notes.size(), c.notes.size()) << testing::PrintToString(notes);
        for (size_t i = 0; i < errors.size(); ++i) EXPECT_EQ(errors[i].compare(0, c.errors[i].size(), c.errors[i]), 0) << errors[i];
        for (size_t i = 0; i < notes.size(); ++i) EXPECT_EQ(notes[i].compare(0, c.notes[i].size(), c.notes[i]), 0) << notes[i];
    }
}

}  // namespace
