// The one response model: a section's response, the grids, the cascade of the bands in
// use, and the studio and the rules, which must cascade exactly the bands the model does.
#include "response.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "filter_design.h"
#include "rules.h"
#include "sig_craft.h"
#include "studio_api.h"
#include "tuning_words.h"
#include "units.h"

namespace {

// The dB of the fast form is the magnitude of H itself, at one frequency as on a grid.
TEST(Response, TheDbIsTheMagnitudeOfTheResponse) {
    const std::vector<Biquad> kSections = {
        biquad_of(words_of("peak 1 kHz +6 dB Q 2")),      biquad_of(words_of("lowshelf 100 Hz -4 dB Q 0.7")),
        biquad_of(words_of("highshelf 8 kHz +3 dB Q 1")), biquad_of(words_of("lowpass 12 kHz Q 0.7")),
        biquad_of(words_of("notch 3 kHz Q 4")),           biquad_of(words_of("allpass 500 Hz Q 0.7")),
        {0.5, 0.25, -0.125, -0.3, 0.2},  // coefficients, no design
    };
    const FrequencyGrid& grid = display_grid();
    for (size_t k = 0; k < kSections.size(); ++k) {
        SCOPED_TRACE(k);
        const Biquad& s = kSections[k];
        const std::vector<double> on_grid = section_db(s, grid);
        for (size_t i = 0; i < grid.size(); i += 16) {
            const double db = section_db(s, grid.hz[i]);
            EXPECT_EQ(db, on_grid[i]) << grid.hz[i];  // the same bits, one point or many
            // The power form loses a few digits where cos w is near 1: a millionth of a dB.
            EXPECT_NEAR(db, 20 * std::log10(std::abs(section_response(s, grid.hz[i]))), 1e-6) << grid.hz[i];
        }
    }
    // At 0 Hz the gain is (b0 + b1 + b2) / (1 + a1 + a2); where nothing passes, -300 dB.
    EXPECT_NEAR(section_db({0.5, 0.25, -0.125, -0.3, 0.2}, 0), 20 * std::log10(0.625 / 0.9), 1e-12);
    EXPECT_EQ(section_db({0, 0, 0, 0, 0}, 1000), -300);
}

// Two grids, both from 20 Hz to 24 kHz: every display point is a point of the check grid.
TEST(Response, TheDisplayGridLiesOnTheCheckGrid) {
    const FrequencyGrid& display = display_grid();
    const FrequencyGrid& check = check_grid();
    ASSERT_EQ(display.size(), 481u);
    ASSERT_EQ(check.size(), 4 * (display.size() - 1) + 1);
    for (const FrequencyGrid* grid : {&display, &check}) {
        EXPECT_NEAR(grid->hz.front(), 20, 1e-9);
        EXPECT_NEAR(grid->hz.back(), 24000, 1e-6);
        EXPECT_TRUE(std::is_sorted(grid->hz.begin(), grid->hz.end()));
    }
    for (size_t i = 0; i < display.size(); ++i) {
        ASSERT_EQ(check.hz[4 * i], display.hz[i]) << i;
        ASSERT_EQ(check.cos_w[4 * i], display.cos_w[i]) << i;
    }
}

TEST(Response, TheCascadeIsTheSumOfItsSections) {
    const SectionWords a = words_of("peak 1 kHz +6 dB Q 2"), b = words_of("highshelf 4 kHz -3 dB Q 0.7");
    const FrequencyGrid& grid = display_grid();
    const std::vector<double> both = cascade_db({a, b}, grid);
    const std::vector<double> da = section_db(biquad_of(a), grid), db = section_db(biquad_of(b), grid);
    for (size_t i = 0; i < grid.size(); ++i) ASSERT_EQ(both[i], da[i] + db[i]) << i;
    EXPECT_EQ(cascade_db({}, grid), std::vector<double>(grid.size(), 0.0));
    // A section of all zeros passes nothing at all.
    for (const double v : cascade_db({a, SectionWords{}}, grid)) ASSERT_EQ(v, -INFINITY);
}

// The studio's cascade and the rules' are the model's, for every EQ_NBANDS from below 0
// to past the sections the arrays hold: ten bands of +2 dB at 1 kHz, so that each band in
// use or not shows in the cascade's peak.
TEST(Response, TheStudioAndTheRulesCascadeTheBandsInUse) {
    const std::string dir = make_scratch_dir();
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/tuning.txt";
    std::string bands;
    for (int k = 0; k < 5; ++k) bands += std::string(k ? "; " : "") + "peak 1 kHz +2 dB Q 1";
    const int sections = equaliser_section_count();
    for (int n = -1; n <= sections + 2; ++n) {
        SCOPED_TRACE("EQ_NBANDS " + std::to_string(n));
        std::string tuning, error;
        std::vector<std::string> errors;
        ASSERT_TRUE(encode_units("[0]\nEQ_NBANDS = " + std::to_string(n) + "\nEQ_BIQUAD_COEFF_0 = " + bands +
                                     "\nEQ_BIQUAD_COEFF_5 = " + bands + "\n[END]\n",
                                 "u", &tuning, &errors))
            << testing::PrintToString(errors);
        ModeBlock block;
        ASSERT_TRUE(build_mode_block(tuning, 0, &block, &error)) << error;
        const size_t in_use = static_cast<size_t>(std::clamp(n, 0, sections));
        ASSERT_EQ(sections_in_use(block.bytes.data()).size(), in_use);
        const std::vector<double> model = cascade_in_use_db(block.bytes.data(), display_grid());

        ASSERT_TRUE(write_bytes(path, tuning));
        const nlohmann::json mode =
            nlohmann::json::parse(studio_answer(path, {"GET", "api/mode", {{"n", "0"}}, ""}).body);
        const nlohmann::json& eq = mode["curves"]["equaliser"];
        EXPECT_EQ(eq["bands_in_use"], in_use);
        ASSERT_EQ(eq["cascade"].size(), model.size());
        for (size_t i = 0; i < model.size(); ++i) ASSERT_NEAR(eq["cascade"][i].get<double>(), model[i], 0.006) << i;

        // With no budget, the boost rule tells the peak of the cascade it judged.
        RuleOptions no_budget;
        no_budget.boost_budget_db = 0;
        const std::vector<Finding> findings = check_block(block.bytes.data(), no_budget);
        const auto boost = std::find_if(findings.begin(), findings.end(), [](const Finding& f) {
            return std::string(f.rule) == "equaliser-boost";
        });
        if (in_use == 0) {
            EXPECT_EQ(boost, findings.end());
            continue;
        }
        ASSERT_NE(boost, findings.end());
        const std::string cascade = "cascade of its " + std::to_string(in_use) + (in_use == 1 ? " section" : " sections");
        EXPECT_NE(boost->reason.find(cascade), std::string::npos) << boost->reason;
        const std::vector<double> fine = cascade_in_use_db(block.bytes.data(), check_grid());
        const size_t peaks = boost->reason.find("peaks at ");
        ASSERT_NE(peaks, std::string::npos);
        EXPECT_NEAR(std::strtod(boost->reason.c_str() + peaks + 9, nullptr), *std::max_element(fine.begin(), fine.end()),
                    0.06)
            << boost->reason;
    }
    remove_tree(dir);
}

}  // namespace
