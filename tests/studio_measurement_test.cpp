// smartpa-tune studio: a measurement and a target beside the equaliser, and the Fit
// button's request, answered on a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "micro_profile.h"
#include "sig_craft.h"
#include "speaker_profile.h"
#include "studio_api.h"
#include "studio_server.h"

namespace {

using json = nlohmann::json;

// Mode 0: bands 0 and 1 a low- and a high-pass, bands 2 to 4 flat.
const char kUnits[] =
    "[0]\nEQ_NBANDS = 5\nEQ_BIQUAD_COEFF_0 = lowpass 16 kHz Q 0.7; highpass 60 Hz Q 0.7; flat; flat; flat\n[END]\n";

// 2,000 points of a dip at 1 kHz, about 60 KB as measurement programs write them.
std::string measurement_text() {
    std::string text = "* Measurement data\n* Freq(Hz) SPL(dB) Phase(degrees)\n";
    for (int i = 0; i < 2000; ++i) {
        // i / 1999.0 runs from 0 to 1, so the points go from 20 Hz to 20 * 1000 = 20,000 Hz in
        // equal ratios. They have to rise, since a frequency not above the one before it is
        // refused.
        const double f = 20 * std::pow(1000.0, i / 1999.0);
        // The dip is a Gaussian over octaves: 6 dB deep at 1 kHz, and 0.3 octaves away still 6 *
        // exp(-1), about 2.2 dB.
        const double db = 85.123456 - 6 * std::exp(-std::pow(std::log2(f / 1000) / 0.3, 2));
        char line[96];
        snprintf(line, sizeof(line), "%.6f\t%.6f\t%.6f\n", f, db, -45.0 + i * 0.01);
        text += line;
    }
    return text;
}

// Each test gets its own tuning file, encoded from kUnits by the built smartpa-tune, and hands its
// requests straight to studio_answer, with no server or socket between. SetUp has to encode before
// any request, since the answers are computed from the file at path_.
class StudioMeasurement : public testing::Test {
protected:
    void SetUp() override {
        dir_ = make_scratch_dir();
        path_ = dir_ + "/tuning.txt";
        ASSERT_TRUE(write_bytes(dir_ + "/t.units", kUnits));
        const RunResult run = run_built_program("smartpa-tune", {"encode", dir_ + "/t.units", "-o", path_});
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    void TearDown() override { remove_tree(dir_); }

    StudioReply ask(const std::string& path, const json& body) {
        return studio_answer(path_, {"POST", path, {}, body.dump()});
    }
    std::string dir_, path_;
};

TEST_F(StudioMeasurement, FourCurvesAndTheSavedCascade) {
    const std::string text = measurement_text();
    json body = {{"mode", 0},
                 {"edits", {{"EQ_BIQUAD_COEFF_0", "lowpass 16 kHz Q 0.7; highpass 60 Hz Q 0.7; peak 1 kHz +6 dB Q 2; flat; flat"}}},
                 {"measured", {{"name", "speaker.frd"}, {"text", text}}},
                 {"target_words", "tilt -1 dB/oct"}};
    // A 2,000-point measurement fits the body limit with room to spare.
    EXPECT_GT(body.dump().size(), 60000u);
    EXPECT_LT(body.dump().size(), kStudioMaxBody / 2);
    const StudioReply reply = ask("api/measurement", body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const json answer = json::parse(reply.body);
    const json& m = answer["measurement"];
    const size_t n = answer["frequencies"].size();
    for (const char* curve : {"measured", "target", "predicted", "residual"}) EXPECT_EQ(m[curve].size(), n) << curve;
    EXPECT_EQ(answer["saved_cascade"].size(), n);
    // The median over the range: the dip at 1 kHz does not drag it below the response's level.
    EXPECT_NEAR(m["level"].get<double>(), 85.123456, 1e-3);
    EXPECT_EQ(m["target_name"], "tilt -1 dB/oct");
    // At 1 kHz the edit's peak fills the dip; the saved cascade (the ghost) has no peak.
    size_t at = 0;
    while (answer["frequencies"][at].get<double>() < 1000) ++at;
    const double predicted = m["predicted"][at], measured = m["measured"][at];
    EXPECT_NEAR(predicted - measured, 6, 0.3);
    EXPECT_NEAR(answer["saved_cascade"][at].get<double>(), 0, 0.1);
    EXPECT_NEAR(m["residual"][at].get<double>(), predicted - m["target"][at].get<double>(), 0.02);
    // The range the fit judges, which the page shades: the default, or the one asked for.
    EXPECT_EQ(m["range"], json::array({100, 10000}));
    body["range"] = "300-8000";
    const StudioReply ranged = ask("api/measurement", body);
    ASSERT_EQ(ranged.status, 200) << ranged.body;
    EXPECT_EQ(json::parse(ranged.body)["measurement"]["range"], json::array({300, 8000}));
    // Without a measurement, the ghost alone.
    const StudioReply ghost = ask("api/measurement", {{"mode", 0}, {"edits", json::object()}});
    ASSERT_EQ(ghost.status, 200) << ghost.body;
    EXPECT_FALSE(json::parse(ghost.body).contains("measurement"));
}

TEST_F(StudioMeasurement, BrokenFilesAndBadRequestsAre400) {
    struct Case {
        json body;
        std::string error;
    };
    const json good = {{"name", "m.frd"}, {"text", "20 80\n20000 80\n"}};
    const Case kCases[] = {
        {{{"mode", 0}, {"measured", {{"name", "m.frd"}, {"text", "20 80\n10 81\n"}}}},
         "m.frd:2: frequency 10 Hz is not above the one before it"},
        {{{"mode", 0}, {"measured", "20 80\n"}}, "measured must be {name, text}"},
        {{{"mode", 0}, {"measured", good}, {"target", {{"name", "t.csv"}, {"text", "frequency,raw\n1,x\n"}}}},
         "t.csv:2: magnitude 'x' is not a finite number"},
        {{{"mode", 0}, {"measured", good}, {"target_words", "tilt 1"}}, "target tilt 1: 'tilt' takes 'tilt T dB/oct'"},
        {{{"mode", 0}, {"measured", good}, {"range", "10000-100"}}, "range must be LOW-HIGH"},
        {{{"mode", 7}}, "no section 7"},
        {{{"mode", 0}, {"measured", {{"name", "g.txt"}, {"text", "GraphicEQ: 20 1; 20000 -1\n"}}}},
         "g.txt:1: a GraphicEQ line is an equaliser's gains, not a measured response"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.body.dump());
        const StudioReply reply = ask("api/measurement", c.body);
        EXPECT_EQ(reply.status, 400);
        EXPECT_NE(json::parse(reply.body)["error"].get<std::string>().find(c.error), std::string::npos) << reply.body;
    }
    // As a target, the same curve is taken, as fit --target takes it.
    const StudioReply graphic = ask("api/measurement", {{"mode", 0}, {"measured", good},
                                                        {"target", {{"name", "g.txt"}, {"text", "GraphicEQ: 20 1; 20000 -1\n"}}}});
    EXPECT_EQ(graphic.status, 200) << graphic.body;
    const Case kFits[] = {
        {{{"mode", 0}}, "a fit needs a measurement"},
        {{{"mode", 0}, {"measured", good}, {"bands", "4-2"}}, "bands must be bands from 0 to 9"},
        {{{"mode", 0}, {"measured", good}, {"bands", "2-7"}}, "cannot fit: band 5 lies outside the cascade"},
        {{{"mode", 0}, {"measured", good}, {"types", "bell"}}, "types must be peak, lowshelf, highshelf"},
        // The fields' text read as every decimal option is: plain decimals only.
        {{{"mode", 0}, {"measured", good}, {"max_boost", "0x6"}}, "max_boost and max_cut must be numbers"},
        {{{"mode", 0}, {"measured", good}, {"max_cut", " 12"}}, "max_boost and max_cut must be numbers"},
        {{{"mode", 0}, {"measured", good}, {"max_boost", true}}, "max_boost and max_cut must be numbers"},
        {{{"mode", 0}, {"measured", good}, {"level", "85 dB"}}, "level must be a number of dB"},
        {{{"mode", 0}, {"measured", good}, {"level", 2000}}, "cannot fit: the level lies within +-1000 dB"},
        {{{"mode", 0}, {"measured", good}, {"q_range", "0.3-inf"}}, "q_range must be LOW-HIGH"},
        {{{"mode", 0}, {"measured", good}, {"range", "0x64-10000"}}, "range must be LOW-HIGH"},
    };
    for (const Case& c : kFits) {
        SCOPED_TRACE(c.body.dump());
        const StudioReply reply = ask("api/fit", c.body);
        EXPECT_EQ(reply.status, 400);
        EXPECT_NE(json::parse(reply.body)["error"].get<std::string>().find(c.error), std::string::npos) << reply.body;
    }
}

TEST_F(StudioMeasurement, FitGivesTheEqualisersArraysAsEdits) {
    const json body = {{"mode", 0},
                       {"edits", json::object()},
                       {"measured", {{"name", "speaker.frd"}, {"text", measurement_text()}}},
                       {"bands", "2-4"}};
    const StudioReply reply = ask("api/fit", body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const json fit = json::parse(reply.body);
    EXPECT_LT(fit["rms_after"].get<double>(), fit["rms_before"].get<double>() / 3);
    EXPECT_NE(fit["report"].get<std::string>().find("\nband 2: peak "), std::string::npos) << fit["report"];
    const std::string eq0 = fit["edits"]["EQ_BIQUAD_COEFF_0"];
    EXPECT_EQ(eq0.rfind("lowpass 16 kHz Q 0.7; highpass 60 Hz Q 0.7; peak ", 0), 0u) << eq0;
    // The edits preview as any edit does.
    const StudioReply preview =
        studio_answer(path_, {"POST", "api/preview", {}, json{{"mode", 0}, {"edits", fit["edits"]}}.dump()});
    EXPECT_EQ(preview.status, 200) << preview.body;
    // A limit as the page sends it, its field's text, is the number it reads as.
    json as_text = body, as_number = body;
    as_text["max_boost"] = "2.5";
    as_number["max_boost"] = 2.5;
    const StudioReply by_text = ask("api/fit", as_text);
    ASSERT_EQ(by_text.status, 200) << by_text.body;
    EXPECT_EQ(json::parse(by_text.body)["edits"], json::parse(ask("api/fit", as_number).body)["edits"]);
    EXPECT_NE(json::parse(by_text.body)["edits"], fit["edits"]);
    // The level as fit's --level takes it; without one, the measurement's.
    EXPECT_NE(fit["report"].get<std::string>().find("(the measurement's median there):\n"), std::string::npos);
    json at_level = body;
    at_level["level"] = "80";
    const StudioReply leveled = ask("api/fit", at_level);
    ASSERT_EQ(leveled.status, 200) << leveled.body;
    EXPECT_NE(json::parse(leveled.body)["report"].get<std::string>().find(
                  ", the target at 80.00 dB (the level asked; the measurement's median there is "),
              std::string::npos)
        << leveled.body;
}

TEST_F(StudioMeasurement, WithTheSpeakerTheFitKeepsItsCeiling) {
    // The dip at 1 kHz lies where this microspeaker's cone, at 8 V, is past Xmax: the fit
    // may lift it the excursion budget over a flat cascade, no more.
    RuleOptions rules;
    rules.speakers.emplace_back();
    std::string error;
    ASSERT_TRUE(parse_speaker_profile(micro_profile("", "xmax_mm = 0.35\npower_w = 100\n"), "p.toml", &rules.speakers[0],
                                      &error))
        << error;
    const json body = {{"mode", 0},
                       {"edits", json::object()},
                       {"measured", {{"name", "speaker.frd"}, {"text", measurement_text()}}},
                       {"bands", "2-4"}};
    auto excursion_findings = [&](const json& edits, const RuleOptions& with) {
        const StudioReply preview =
            studio_answer(path_, {"POST", "api/preview", {}, json{{"mode", 0}, {"edits", edits}}.dump()}, with);
        EXPECT_EQ(preview.status, 200) << preview.body;
        const json findings = json::parse(preview.body)["findings"];
        return std::count_if(findings.begin(), findings.end(),
                             [](const json& finding) { return finding["rule"] == "excursion-over-xmax"; });
    };
    const StudioReply plain = ask("api/fit", body);
    ASSERT_EQ(plain.status, 200) << plain.body;
    EXPECT_EQ(excursion_findings(json::parse(plain.body)["edits"], rules), 1);
    const StudioReply held = studio_answer(path_, {"POST", "api/fit", {}, body.dump()}, rules);
    ASSERT_EQ(held.status, 200) << held.body;
    const json fit = json::parse(held.body);
    EXPECT_NE(fit["report"].get<std::string>().find("\n  its ceiling held band "), std::string::npos) << fit["report"];
    EXPECT_EQ(excursion_findings(fit["edits"], rules), 0);
    EXPECT_LT(fit["rms_after"].get<double>(), fit["rms_before"].get<double>());
    // A mode the profile does not play is fitted without it.
    rules.speakers[0].modes = {1};
    EXPECT_EQ(json::parse(studio_answer(path_, {"POST", "api/fit", {}, body.dump()}, rules).body)["edits"],
              json::parse(plain.body)["edits"]);
}

}  // namespace
