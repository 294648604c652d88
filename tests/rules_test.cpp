// The rules of meaning: one bad file per rule with the finding it must give, the
// defaults and the example without any, and the tools that apply the one table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "encoding.h"
#include "filter_design.h"
#include "model.h"
#include "rules.h"
#include "sig_craft.h"
#include "studio_api.h"
#include "param_block.h"
#include "text_parts.h"
#include "units.h"

namespace {

// Builds small tuning files and blocks, runs the rule checks on them and compares the findings
// with the expected severity, rule, line and variable. Helpers turn coefficient words into an
// array, a variable line and then a whole section. The table tests call the checks directly. The
// later ones write a file to a scratch directory and look for the same finding text in the output
// of the built tools; there the order of steps matters, since verify needs the signature an
// earlier step wrote.
const std::string kSource = SMARTPA_SOURCE_DIR;
const std::string kExample = kSource + "/examples/tuning.txt";

std::string section_of(const std::string& lines) { return "[0]\n" + lines + "[END]\n"; }

// A finding as every tool prints it, for a message of a failing check.
std::string told(const Finding& finding) { return finding_line("t", finding); }

// Its line without "FILE:LINE: ": what a tool that tells it at another file's line says.
std::string told_after_place(const Finding& finding) {
    const std::string line = told(finding);
    return line.substr(line.find(": ") + 2);
}

std::string words_line(const std::string& name, const std::vector<int32_t>& words) {
    std::string line = name;
    for (const int32_t word : words) line += "," + std::to_string(word);
    return line + "\n";
}

// Five sections of an equaliser array: flat, but section `at` is `section`.
std::vector<int32_t> array_with(int at, const SectionWords& section) {
    std::vector<int32_t> words;
    for (int k = 0; k < 5; ++k) {
        // Words run b0, b1, b2, a1, a2 with 24 fraction bits, so 1 << 24 followed by zeros is a
        // gain of 1.0 without feedback. Flat neighbours tie a finding to the section under test.
        // An `at` outside 0 to 4 would leave all 25 words flat.
        const SectionWords s = k == at ? section : SectionWords{1 << 24, 0, 0, 0, 0};
        words.insert(words.end(), s.begin(), s.end());
    }
    return words;
}

SectionWords design(const char* text) {
    FilterDesign d;
    SectionWords words{};
    std::string error;
    // The && keeps design_words from running on a design that did not parse. A fatal assertion
    // cannot be used in a function that returns a value, so after a parse failure the caller goes
    // on with zeros.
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
    // Section number across both arrays of a ten-section filter, or -1 where there is no such
    // array. Place 4 of MBDRC_BIQUAD_COEFF_5 is 5 + 4 = 9.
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
         "unstable-section", 3, "MBDRC_BIQUAD_COEFF_5", 4, "a2 = 1.01"},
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
         Severity::kWarning, "equaliser-boost", 2, "EQ_BIQUAD_COEFF_5", 0, "budget of 12 dB; band 5 gives +8.0 dB"},
        {"a MIN fraction above its MAX", section_of("DELAY_EST_MIN_DELAY,33554432\n"), Severity::kWarning,
         "min-above-max", 2, "DELAY_EST_MIN_DELAY", -1, "2 is above DELAY_EST_MAX_DELAY, 1"},
        {"a MAX integer below its MIN", section_of("VVALIDATION_MAX_PWR,4000\n"), Severity::kWarning,
         "min-above-max", 2, "VVALIDATION_MIN_PWR", -1, "4300 is above VVALIDATION_MAX_PWR, 4000"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::vector<Finding> findings = check_tuning_text(c.file, RuleOptions{});
        ASSERT_EQ(findings.size(), 1u) << (findings.size() > 1 ? told(findings[1]) : "");
        const Finding& f = findings[0];
        EXPECT_EQ(f.severity, c.severity);
        EXPECT_STREQ(f.rule, c.rule);
        EXPECT_EQ(f.section, 0);
        EXPECT_EQ(f.line, c.line);
        EXPECT_EQ(f.variable, c.variable);
        EXPECT_EQ(f.index, c.index);
        EXPECT_NE(f.reason.find(c.says), std::string::npos) << f.reason;
        EXPECT_FALSE(f.action.empty());
        // FILE:LINE: severity: section N, VARIABLE[index]: reason; what to do (grounds: ...)
        const std::string head = "t:" + std::to_string(c.line) + ": " + severity_name(c.severity) + ": section 0, " +
                                 c.variable + (c.index >= 0 ? "[" + std::to_string(c.index) + "]" : "") + ": " +
                                 f.reason + "; " + f.action + " (grounds: ";
        EXPECT_EQ(told(f).compare(0, head.size(), head), 0) << told(f);
        EXPECT_EQ(told(f).back(), ')');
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
        // Two bands whose own peaks add up above the budget, but far apart: no such boost.
        section_of(words_line("EQ_BIQUAD_COEFF_5", array_with(0, design("peak 100 Hz +7 dB Q 2"))) +
                   words_line("EQ_BIQUAD_COEFF_0", array_with(4, design("peak 10 kHz +7 dB Q 2")))),
    };
    for (const std::string& file : kFiles) {
        SCOPED_TRACE(file);
        for (const Finding& f : check_tuning_text(file, RuleOptions{})) ADD_FAILURE() << told(f);
    }
}

TEST(Rules, TheBudgetIsAnOption) {
    const std::string file =
        section_of(words_line("EQ_BIQUAD_COEFF_0", array_with(0, design("peak 1 kHz +20 dB Q 1"))));
    RuleOptions options;
    EXPECT_EQ(check_tuning_text(file, options).size(), 1u);
    // Half a decibel over the 20 dB peak leaves room for rounding in the coefficients. The file is
    // the same in both calls, so the option alone decides.
    options.boost_budget_db = 20.5;
    EXPECT_TRUE(check_tuning_text(file, options).empty());
}

// Sections that share their filters are judged each on its own block: a filter worked out
// once for the file gives every section holding it the finding it gives alone, and a
// cascade that differs in one band, or in its count, its own.
TEST(Rules, AFilterWorkedOutOnceForTheFileJudgesEachSectionAsAlone) {
    const std::string a = words_line("EQ_BIQUAD_COEFF_0", array_with(2, design("peak 3 kHz +15 dB Q 2")));
    const std::string b = words_line("EQ_BIQUAD_COEFF_0", array_with(2, design("peak 3 kHz +18 dB Q 2")));
    const std::string kBodies[] = {a, b, a, "EQ_NBANDS,2\n" + a, b, "VOLUME,0\n" + a};
    std::string file;
    for (size_t k = 0; k < std::size(kBodies); ++k) file += "[" + std::to_string(k) + "]\n" + kBodies[k] + "[END]\n";
    std::vector<std::pair<int64_t, std::string>> together, alone;
    for (const Finding& f : check_tuning_text(file, RuleOptions{})) together.emplace_back(f.section, f.reason);
    for (size_t k = 0; k < std::size(kBodies); ++k) {
        for (const Finding& f : check_tuning_text(section_of(kBodies[k]), RuleOptions{})) {
            alone.emplace_back(static_cast<int64_t>(k), f.reason);
        }
    }
    EXPECT_EQ(together, alone);
    // Band 2 gives a peak of 15 or 18 dB, or is out of use (EQ_NBANDS 2): nothing found.
    ASSERT_EQ(together.size(), 5u);
    EXPECT_NE(together[0].second.find("band 2 gives +15.0 dB"), std::string::npos) << together[0].second;
    EXPECT_NE(together[1].second.find("band 2 gives +18.0 dB"), std::string::npos) << together[1].second;
    EXPECT_EQ(together[3].first, 4);
}

TEST(Rules, TheDefaultsAndTheExampleGiveNoFinding) {
    for (const Finding& f : check_block(model_defaults(), RuleOptions{})) ADD_FAILURE() << told(f);
    for (const Finding& f : check_tuning_text(read_bytes(kExample), RuleOptions{})) ADD_FAILURE() << told(f);
}

// Each section of a file is judged on its own block, and a section the read drops is not.
TEST(Rules, EachSectionThatLoads) {
    const std::string file = "[0]\nEQ_NBANDS,11\n[END]\n[1]\n[END]\n[2]\nMBDRC_NBANDS,-3\n[END]\n[3]\nSBDRC_NBANDS,9\n";
    const std::vector<Finding> findings = check_tuning_text(file, RuleOptions{});
    // Two findings also show that nothing carries over: with one block shared by the sections, the
    // 11 bands of section 0 would be found again in sections 1 and 2.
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
         {"u:1: warning: EQ_BIQUAD_COEFF_0[0]: the equaliser's cascade"}},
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

// The round trip decode -> encode holds for every word no rule refuses: random words in
// every variable no rule judges, random counts within their bounds, and random stable
// sections, as designs and as coefficients, in every filter variable.
TEST(Rules, DecodeThenEncodeGivesBackEveryWordNoRuleRefuses) {
    std::mt19937 random(20261224);
    std::set<uint64_t> filter_offsets;
    for (const FilterSectionPlace& place : filter_section_places()) {
        for (const uint64_t offset : place.offsets) filter_offsets.insert(offset);
    }
    const std::map<std::string, int32_t> kCountBounds = {{"EQ_NBANDS", 10}, {"MBDRC_NBANDS", 5}, {"SBDRC_NBANDS", 5}};
    const char* const kDesigns[] = {"peak", "lowshelf", "highshelf", "lowpass", "highpass", "bandpass", "notch", "allpass"};
    auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
    auto random_section = [&](bool as_design) {
        SectionWords words{};
        if (as_design) {
            const std::string type = kDesigns[random() % 8];
            const bool gain = type == "peak" || type.find("shelf") != std::string::npos;
            const std::string text = type + " " + std::to_string(20 * std::pow(1000.0, uniform(0, 1))) + " Hz " +
                                     (gain ? std::to_string(uniform(-15, 15)) + " dB " : "") + "Q " +
                                     std::to_string(uniform(0.4, 4));
            FilterDesign design;
            std::string error;
            if (parse_design(text, &design, &error) && design_words(design, &words, &error)) return words;
        }
        const double a2 = uniform(-0.999, 0.999), a1 = uniform(-0.999, 0.999) * (1 + a2);
        const double values[5] = {uniform(-4, 4), uniform(-4, 4), uniform(-4, 4), a1, a2};
        for (int c = 0; c < 5; ++c) EXPECT_TRUE(fraction_word_of(values[c], &words[c]));
        return words;
    };
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        std::array<uint8_t, PARAM_BLOCK_SIZE> block{};
        std::memcpy(block.data(), model_defaults(), PARAM_BLOCK_SIZE);
        auto put = [&](uint64_t offset, int32_t word) { std::memcpy(block.data() + offset, &word, 4); };
        for (const VariableTableEntry& entry : variable_table) {
            const auto bound = kCountBounds.find(entry.name);
            for (uint64_t k = 0; k < entry.mapping.count; ++k) {
                const uint64_t offset = entry.mapping.offset + 4 * k;
                if (filter_offsets.count(offset) != 0) continue;
                put(offset, bound != kCountBounds.end() ? static_cast<int32_t>(random() % (bound->second + 1))
                                                        : static_cast<int32_t>(random()));
            }
        }
        for (const FilterSectionPlace& place : filter_section_places()) {
            const SectionWords words = random_section(random() % 2 == 0);
            for (int c = 0; c < 5; ++c) put(place.offsets[c], words[c]);
        }
        std::string file = "[0]\n";
        for (const VariableTableEntry& entry : variable_table) {
            if (entry.name == "VERSION") continue;
            std::vector<int32_t> words;
            for (uint64_t k = 0; k < entry.mapping.count; ++k) words.push_back(word_at(block.data(), entry.mapping.offset + 4 * k));
            file += words_line(entry.name, words);
        }
        file += "[END]\n";
        ModeBlock original, again;
        std::string error, tuning;
        ASSERT_TRUE(build_mode_block(file, 0, &original, &error)) << error;
        ASSERT_TRUE(original.bytes == block);
        for (const Finding& f : check_block(block.data(), RuleOptions{})) {
            ASSERT_NE(f.severity, Severity::kError) << told(f);
        }
        std::vector<std::string> errors, notes;
        ASSERT_TRUE(encode_units_judged(decode_text(original), "decoded", RuleOptions{}, &tuning, &errors, &notes))
            << testing::PrintToString(errors);
        ASSERT_TRUE(build_mode_block(section_of(tuning), 0, &again, &error)) << error;
        EXPECT_EQ(diff_text(original, again), "");
    }
}

// Every tool that judges a tuning gives the very findings of the one table, in its own
// words around them: lint lists them, encode and sign refuse the error, the studio shows
// them beside their variables, the host notes the error of the section it applied.
TEST(Rules, OneTableForEveryTool) {
    const std::string dir = make_scratch_dir();
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/tuning.txt";
    const std::string file = "[0]\nDELAY_EST_MIN_DELAY,33554432\n[END]\n"
                             "[1]\nVOLUME,0\nEXC_PK_FILTER_PARAM,16777216,0,0,0,25165824\n[END]\n";
    ASSERT_TRUE(write_bytes(path, file));
    const std::vector<Finding> findings = check_tuning_text(file, RuleOptions{});
    ASSERT_EQ(findings.size(), 2u);
    const Finding& warning = findings[0];
    const Finding& error = findings[1];
    ASSERT_EQ(warning.severity, Severity::kWarning);
    ASSERT_EQ(error.severity, Severity::kError);
    const std::string warning_line = finding_line(path, warning);
    const std::string error_line = finding_line(path, error);
    ASSERT_EQ(warning_line.rfind(path + ":2: warning: section 0, DELAY_EST_MIN_DELAY: ", 0), 0u) << warning_line;
    ASSERT_EQ(error_line.rfind(path + ":6: error: section 1, EXC_PK_FILTER_PARAM: ", 0), 0u) << error_line;
    // Each tool prints the very line, alone on its own line, nothing before it.
    const auto prints = [](const std::string& err, const std::string& line) {
        return err.rfind(line + "\n", 0) == 0 || contains(err, "\n" + line + "\n");
    };

    RunResult run = run_built_program("smartpa-tune", {"lint", path});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(contains(run.out, warning_line + "\n") && contains(run.out, error_line + "\n")) << run.out;
    run = run_built_program("smartpa-tune", {"lint", "--errors-only", path});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, error_line + "\n");

    // encode of the whole file decoded refuses the error at the line of units that sets it.
    const std::string units = dir + "/tuning.units", encoded = dir + "/encoded.txt";
    ASSERT_EQ(run_built_program("smartpa-tune", {"decode", path, "-o", units}).exit_code, 0);
    run = run_built_program("smartpa-tune", {"encode", units, "-o", encoded});
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_TRUE(contains(run.err, units + ":") && contains(run.err, ": " + told_after_place(error) + "\n")) << run.err;
    EXPECT_TRUE(contains(run.err, ": " + told_after_place(warning) + "\n")) << run.err;
    EXPECT_NE(access(encoded.c_str(), F_OK), 0) << "encode wrote a file it refused";

    // sign lists every finding, the warning too, and writes no signature for an error
    // without --allow-findings.
    const std::string keys = kSource + "/keys/dev/";
    const std::vector<std::string> sign = {"sign", "--user-key", keys + "user_private.pem", "--cert", keys + "user.cert"};
    std::vector<std::string> args = sign;
    args.push_back(path);
    run = run_built_program("smartpa-sign", args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(prints(run.err, error_line) && prints(run.err, warning_line)) << run.err;
    EXPECT_NE(access((path + ".sig").c_str(), F_OK), 0) << "sign wrote a signature for a file with an error";
    args.insert(args.end() - 1, "--allow-findings");
    run = run_built_program("smartpa-sign", args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(prints(run.err, error_line)) << run.err;
    run = run_built_program("smartpa-sign", {"verify", path});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(prints(run.err, error_line) && prints(run.err, warning_line)) << run.err;

    // The studio: each finding beside its variable, in the mode it is in.
    StudioRequest request{"GET", "api/mode", {{"n", "1"}}, ""};
    const nlohmann::json mode = nlohmann::json::parse(studio_answer(path, request).body);
    ASSERT_EQ(mode["findings"].size(), 1u) << mode["findings"];
    EXPECT_EQ(mode["findings"][0]["text"], error_line);
    EXPECT_EQ(mode["findings"][0]["rows"], nlohmann::json::array({"EXC_PK_FILTER_PARAM"}));
    request.query["n"] = "0";
    EXPECT_EQ(nlohmann::json::parse(studio_answer(path, request).body)["findings"][0]["text"], warning_line);
    // Live with a preview: an edit that mends the section leaves none; one that breaks
    // a one-word section shows beside its five variables.
    const StudioRequest mend{"POST", "api/preview", {},
                             R"({"mode": 1, "edits": {"EXC_PK_FILTER_PARAM": "flat", "SIG_FILT_PARAM_A2": "1"}})"};
    const nlohmann::json preview = nlohmann::json::parse(studio_answer(path, mend).body);
    ASSERT_EQ(preview["findings"].size(), 1u) << preview;
    EXPECT_EQ(preview["findings"][0]["variable"], "SIG_FILT_PARAM_");
    EXPECT_EQ(preview["findings"][0]["rows"].size(), 5u);

    // The host notes the error of the section it applied, and only of that one.
    const std::string layers = kSource + "/examples/";
    const std::vector<std::string> host = {"--properties", layers + "properties", "--nvram-dir", layers + "nvram"};
    args = host;
    args.insert(args.end(), {"--mode", "1", path});
    run = run_built_program("smartpa-host", args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(prints(run.err, error_line)) << run.err;
    args = host;
    args.insert(args.end(), {"--mode", "0", path});
    run = run_built_program("smartpa-host", args);
    EXPECT_FALSE(contains(run.err, error.reason)) << run.err;
    EXPECT_FALSE(contains(run.err, warning.reason)) << "the host notes errors only";

    // plot draws the section's formula, and notes that it is not what the section does.
    run = run_built_program("smartpa-tune", {"plot", path, "--mode", "0", "--against-mode", "1", "-o", dir + "/p.svg"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(prints(run.err, error_line)) << run.err;
    EXPECT_FALSE(contains(run.err, warning.reason)) << run.err;
    remove_tree(dir);
}

// Every command that can tell the boost warning takes --boost-budget, which the warning
// advises: lint, encode, set, fit, peq, sign, verify and the studio. Without it the warning is told in
// the one form; with a budget above the peak it is not. A caller that takes no such
// option is not advised one.
TEST(Rules, EveryCommandThatWarnsOfTheBoostTakesTheBudget) {
    const std::string dir = make_scratch_dir();
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/tuning.txt";
    const std::string boosted = "peak 1 kHz +15 dB Q 1; flat; flat; flat; flat";
    std::string tuning;
    std::vector<std::string> errors, notes;
    ASSERT_TRUE(encode_units_judged("[0]\nEQ_NBANDS = 2\nEQ_BIQUAD_COEFF_0 = " + boosted + "\n[END]\n", "u",
                                    RuleOptions{}, &tuning, &errors, &notes));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].find("--boost-budget"), std::string::npos) << "advised an option the caller does not take";
    ASSERT_TRUE(write_bytes(path, tuning));
    ASSERT_TRUE(write_bytes(dir + "/u.units", "[0]\nEQ_NBANDS = 2\nEQ_BIQUAD_COEFF_0 = " + boosted + "\n[END]\n"));
    ASSERT_TRUE(write_bytes(dir + "/flat.frd", "20 80\n24000 80\n"));
    ASSERT_TRUE(write_bytes(dir + "/list.txt", "Filter 1: ON PK Fc 2000 Hz Gain 1 dB Q 1\n"));
    const std::string warning = "warning: section 0, EQ_BIQUAD_COEFF_0[0]: the equaliser's cascade";
    const std::string keys = kSource + "/keys/dev/";
    struct Command {
        std::vector<std::string> args;
        std::string file;  // whose line the warning names
        const char* program = "smartpa-tune";
    };
    const Command kCommands[] = {
        {{"lint", path}, path},
        {{"encode", dir + "/u.units"}, dir + "/u.units"},
        {{"set", path, "--mode", "0", "VOLUME = -1"}, path},
        {{"fit", path, "--mode", "0", "--measured", dir + "/flat.frd", "--bands", "1", "--max-cut", "0", "-o",
          dir + "/fit.units"},
         dir + "/fit.units"},
        {{"peq", path, "--mode", "0", "--import", dir + "/list.txt", "--bands", "1", "-o", dir + "/peq.units"},
         dir + "/peq.units"},
        {{"sign", "--user-key", keys + "user_private.pem", "--cert", keys + "user.cert", path}, path, "smartpa-sign"},
        {{"verify", path}, path, "smartpa-sign"},  // of the signature sign wrote, the file's bytes the same
    };
    for (const Command& c : kCommands) {
        SCOPED_TRACE(c.args[0]);
        ASSERT_TRUE(write_bytes(path, tuning));
        RunResult run = run_built_program(c.program, c.args);
        EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1) << run.err;
        const std::string told = run.out + run.err;
        const size_t at = told.find(c.file + ":");
        EXPECT_TRUE(at != std::string::npos && told.find(warning, at) != std::string::npos) << told;
        EXPECT_TRUE(contains(told, "give --boost-budget DB")) << told;
        ASSERT_TRUE(write_bytes(path, tuning));
        std::vector<std::string> args = c.args;
        args.insert(args.begin() + 1, {"--boost-budget", "40"});
        run = run_built_program(c.program, args);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_FALSE(contains(run.out + run.err, "equaliser's cascade")) << run.out + run.err;
    }
    // The studio takes it on its command line, and judges its findings by it.
    EXPECT_EQ(run_built_program("smartpa-tune", {"studio", path, "--boost-budget", "0x10"}).exit_code, 2);
    ASSERT_TRUE(write_bytes(path, tuning));
    const StudioRequest request{"GET", "api/mode", {{"n", "0"}}, ""};
    RuleOptions studio;
    studio.takes_boost_budget = true;
    nlohmann::json mode = nlohmann::json::parse(studio_answer(path, request, studio).body);
    ASSERT_EQ(mode["findings"].size(), 1u) << mode["findings"];
    EXPECT_TRUE(contains(mode["findings"][0]["text"], path + ":3: " + warning)) << mode["findings"][0]["text"];
    EXPECT_TRUE(contains(mode["findings"][0]["text"], "give --boost-budget DB"));
    studio.boost_budget_db = 40;
    mode = nlohmann::json::parse(studio_answer(path, request, studio).body);
    EXPECT_TRUE(mode["findings"].empty()) << mode["findings"];
    remove_tree(dir);
}

// The release gate also stops a file whose read fails: the plug-in would keep only the
// sections before the fault.
TEST(Rules, SignRefusesAFileWhoseReadFails) {
    const std::string dir = make_scratch_dir();
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/tuning.txt";
    ASSERT_TRUE(write_bytes(path, "[0]\nVOLUME,0\n[END]\n[1]\nVOLUME,0\n"));
    const std::string keys = kSource + "/keys/dev/";
    const RunResult run = run_built_program(
        "smartpa-sign", {"sign", "--user-key", keys + "user_private.pem", "--cert", keys + "user.cert", path});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(contains(run.err, path + ":4: section 1 has no [END]")) << run.err;
    EXPECT_TRUE(contains(run.err, "the plug-in keeps section 0 only")) << run.err;
    EXPECT_NE(access((path + ".sig").c_str(), F_OK), 0);
    // Signed on purpose, the signature holds, and verify still tells what the plug-in drops.
    const RunResult allowed = run_built_program("smartpa-sign", {"sign", "--allow-findings", "--user-key",
                                                                 keys + "user_private.pem", "--cert", keys + "user.cert", path});
    ASSERT_EQ(allowed.exit_code, 0) << allowed.err;
    const RunResult verified = run_built_program("smartpa-sign", {"verify", path});
    EXPECT_EQ(verified.exit_code, 0) << verified.err;
    EXPECT_TRUE(contains(verified.out, "verified")) << verified.out;
    EXPECT_TRUE(contains(verified.err, path + ":4: section 1 has no [END]")) << verified.err;
    remove_tree(dir);
}

}  // namespace
