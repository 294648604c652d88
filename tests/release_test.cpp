// What a tuning team checks before a file ships, through the built smartpa-tune: the diff
// of every mode of two files, the release check against the release before, and the
// cascade exported for programs that audition it, read back by each format's own rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "file_diff.h"
#include "filter_design.h"
#include "lint.h"
#include "response.h"
#include "scratch_dir.h"
#include "sig_craft.h"
#include "text_parts.h"
#include "units.h"

namespace {

// SMARTPA_SOURCE_DIR must come from the build as a string literal. The paths start from it, so the
// tests find the example and keys whatever directory they run in.
const std::string kSource = SMARTPA_SOURCE_DIR;
const std::string kExample = kSource + "/examples/tuning.txt";
const std::string kDevKeys = kSource + "/keys/dev/";

// Runs the built program and hands back its exit code, standard output and standard error. The
// tests judge the tool by these three.
RunResult tune(const std::vector<std::string>& args) { return run_built_program("smartpa-tune", args); }

// The example with a line added to section 1, before its [END].
std::string with_mode1_line(const std::string& line) {
    return replaced(read_bytes(kExample), "SBDRC_MAKEUP_0,16719812\n[END]", "SBDRC_MAKEUP_0,16719812\n" + line + "\n[END]");
}

// The example with mode 1's band 2 a peak of +14 dB, past the boost budget of 12 dB.
std::string boosted(const std::string& example) {
    // The words come from the same design code the tools use, so the band stays a true peak filter
    // and not just a set of coefficients with a high gain.
    FilterDesign peak;
    peak.type = FilterType::kPeak;
    peak.frequency = 1000;
    peak.gain_db = 14;
    peak.q = 1;
    SectionWords words;
    std::string error;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a string cannot do.
    EXPECT_TRUE(design_words(peak, &words, &error)) << error;
    std::string text;
    // Joins the words as the file writes them, a comma before each one but the first. The result
    // replaces the five words of band 2 in one piece.
    for (const int32_t word : words) text += (text.empty() ? "" : ",") + std::to_string(word);
    return replaced(example, "17016002,-31438712,14693993,-31438712,14932779", text);
}

// Diff and Export add nothing to the scratch directory. They only give each command its own suite
// name, so that one can be run by a filter.
class Diff : public ScratchDir {};
class Export : public ScratchDir {};

// ---------------------------------------------------------------------------------------
// diff OLD NEW: every mode of both files

TEST_F(Diff, EveryModeIsNamedWithBothValues) {
    // OLD is a byte copy of the example, which the comparison of equal files further down relies
    // on.
    const std::string old_file = path("old.txt"), new_file = path("new.txt");
    ASSERT_TRUE(write_bytes(old_file, read_bytes(kExample)));
    // Mode 1's volume changed, and a mode 3 added.
    const std::string next = replaced(read_bytes(kExample), "VOLUME,-100663296", "VOLUME,-83886080") +
                             "\n[3]\nMAX_TEMPERATURE,70\n[END]\n";
    ASSERT_TRUE(write_bytes(new_file, next));

    // The output is compared whole, so headers, mode order and spacing are all fixed here. Volumes
    // are shown decoded: -100663296 / 16777216 = -6 and -83886080 / 16777216 = -5, while the
    // temperature 70 is shown as written.
    const RunResult run = tune({"diff", old_file, new_file});
    // Status 1 says that the files differ; 0 says that they are the same and 2 that the command
    // line was refused.
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.out, "--- " + old_file + "\n+++ " + new_file +
                           "\n@@ mode 0: the same\n"
                           "@@ mode 1: 1 variable differs\n-VOLUME = -6\n+VOLUME = -5\n"
                           "@@ mode 2: the same\n"
                           "@@ mode 3: only in " + new_file + ": added\n+MAX_TEMPERATURE = 70\n");
    // The other way round, the section is removed.
    const RunResult back = tune({"diff", new_file, old_file});
    // Swapping the arguments turns "added" into "removed", yet the line still names the file that
    // has the section, now the first argument.
    EXPECT_NE(back.out.find("@@ mode 3: only in " + new_file + ": removed\n-MAX_TEMPERATURE = 70\n"),
              std::string::npos)
        << back.out;

    // Equal contents under two paths print nothing at all, not even the two header lines.
    const RunResult same = tune({"diff", old_file, kExample});
    EXPECT_EQ(same.exit_code, 0) << same.err;
    EXPECT_EQ(same.out, "");

    const RunResult json = tune({"diff", old_file, new_file, "--json"});
    EXPECT_EQ(json.exit_code, 1);
    // Only fragments are sought, so the order of members in the JSON is left free. The null is the
    // old value of a variable whose section is new.
    for (const char* part : {"\"differ\": true", "\"change\": \"added\"", "\"new\": \"70\"", "\"old\": null",
                             "\"new\": \"-5\"", "\"old\": \"-6\"", "\"change\": \"same\""}) {
        EXPECT_NE(json.out.find(part), std::string::npos) << part << "\n" << json.out;
    }
    // Unlike the text form, the JSON form still prints a document when nothing differs.
    EXPECT_NE(tune({"diff", old_file, kExample, "--json"}).out.find("\"differ\": false"), std::string::npos);
    // Two refused command lines: --mode 1 together with --json, and a single file.
    EXPECT_EQ(tune({"diff", old_file, new_file, "--mode", "1", "--json"}).exit_code, 2);
    EXPECT_EQ(tune({"diff", old_file}).exit_code, 2);
}

TEST_F(Diff, EveryModeComparesWhatThePluginKeeps) {
    // A read that fails after section 1: the sections before it are compared, and it is said.
    const std::string cut = path("cut.txt");
    const std::string example = read_bytes(kExample);
    // Everything before "[2]" is kept, then section 2 is opened again without an [END]. The read
    // therefore fails inside it, and mode 2 counts as missing from the cut file.
    ASSERT_TRUE(write_bytes(cut, example.substr(0, example.find("[2]")) + "[2]\nVOLUME,1\n"));
    const RunResult run = tune({"diff", kExample, cut});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find("@@ mode 2: only in " + kExample + ": removed"), std::string::npos) << run.out;
    // The warning goes to standard error, so the diff on standard output stays free of it, and the
    // status remains 1 for a difference.
    EXPECT_NE(run.err.find("warning: the read of " + cut + " fails after section 1; only the sections before "
                           "the fault are compared"),
              std::string::npos)
        << run.err;
}

// ---------------------------------------------------------------------------------------
// The protective bands that changed

TEST(ProtectiveBands, AreTheBandsInUseThatHoldNoFlatPeakOrShelf) {
    const std::string example = read_bytes(kExample);
    // One reading of the unchanged example serves as the old side of every case.
    const TuningRead before = read_tuning_text(example, LintDetail::kNone);
    struct Case {
        const char* name;
        std::string after;
        std::vector<std::string> changes;  // "mode band: old -> new"
    };
    // One word is a step of 1 / 16777216, about 0.00000006. Moving 2591333 to 2591334 is enough
    // for the low-pass to match no design any more, so its new side is shown as coefficients:
    // 2591334 / 16777216 = 0.15445554. The words 16777216,0,0,0,0 are a section that passes the
    // signal unchanged, 1.0 and four zeros.
    const Case kCases[] = {
        {"the same", example, {}},
        // Mode 1's low-pass (band 0) by one word: coefficients now, still protective.
        {"a low-pass moved",
         replaced(example, "2591333,5182665,2591333,-10365331,3953445", "2591334,5182665,2591333,-10365331,3953445"),
         {"1 0: lowpass 8 kHz Q 0.7 -> 0.15445554, 0.3089109, 0.1544555, -0.6178219, 0.2356437"}},
        // Band 2 of mode 1 is a peak: its change is no protective band's.
        {"a peak changed",
         replaced(example, "17016002,-31438712,14693993,-31438712,14932779", "16777216,0,0,0,0"), {}},
        // One band in use in mode 0 leaves out its high-pass (band 1), and its peaks, which
        // are no protective bands.
        {"bands left out", replaced(example, "EQ_NBANDS,5", "EQ_NBANDS,1"),
         {"0 1: highpass 120 Hz Q 0.7 -> not in use (EQ_NBANDS = 1)"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        // Each change is flattened to one string, so a single comparison checks the number of
        // changes, their order and their text. An empty expected list demands that no change is
        // reported.
        for (const BandChange& change :
             protective_band_changes(before, read_tuning_text(c.after, LintDetail::kNone))) {
            got.push_back(std::to_string(change.mode) + " " + std::to_string(change.band) + ": " +
                          change.old_section + " -> " + change.new_section);
        }
        EXPECT_EQ(got, c.changes);
    }
}

// ---------------------------------------------------------------------------------------
// release OLD NEW

struct ReleaseFile {
    // The text written to disk and the recipe for its signature are separate on purpose. A case
    // that appends to the text after scoped() leaves the recipe as built, and so gets a file
    // changed after signing.
    std::string text;
    SigRecipe sig;
};

// A file scoped for product alpha with its security version, under a certificate of key version 1.
ReleaseFile scoped(const std::string& text, uint32_t security_version) {
    ReleaseFile file{text, SigRecipe(text)};
    file.sig.scoped = true;
    file.sig.product = "alpha";
    file.sig.security_version = security_version;
    // Version 1 leaves room below: a case sets NEW to 0 to show that going back to an older key is
    // refused.
    file.sig.key_version = 1;
    return file;
}

class Release : public ScratchDir {
protected:
    void SetUp() override {
        // The base set-up runs before path() is first called.
        ScratchDir::SetUp();
        old_file_ = path("old.txt");
        new_file_ = path("new.txt");
    }
    // Writes OLD and NEW with their signature files and runs release on them.
    RunResult release(const ReleaseFile& old_release, const ReleaseFile& new_release,
                      const std::vector<std::string>& options = {}) {
        // The pairs hold pointers, so the releases are not copied. Inside the loop, path is the
        // file name and hides the fixture's path() function.
        for (const auto& [path, file] : {std::pair{old_file_, &old_release}, std::pair{new_file_, &new_release}}) {
            // The signature lies beside its file under the same name with .sig added. It is made
            // here, after a case has made its edits, so changes to the recipe take effect.
            EXPECT_TRUE(write_bytes(path, file->text) && write_bytes(path + ".sig", make_sig(file->sig)));
        }
        std::vector<std::string> args = {"release", old_file_, new_file_};
        // Options follow the two file names, so a case can add any number of them without moving
        // OLD and NEW.
        args.insert(args.end(), options.begin(), options.end());
        return tune(args);
    }
    std::string old_file_, new_file_;
};

// One bad release for each cause, and good ones: the status, and the check that fails
// with what it says, in the Markdown report.
TEST_F(Release, EachCauseFailsItsCheckWithItsStatus) {
    const std::string example = read_bytes(kExample);
    const std::string next = replaced(example, "VOLUME,-100663296", "VOLUME,-83886080");
    // OLD has security version 2 and NEW gets 3 by default. That is why the messages for an
    // unscoped or repeated version advise 3, one above OLD's.
    const ReleaseFile old_release = scoped(example, 2);
    const std::string other_root = path("other_root.der");
    // A second root key pair that signed neither file. A fatal check, because the case that uses
    // it would otherwise fail for want of the key and not for the signature.
    ASSERT_EQ(run_built_program("smartpa-sign", {"keygen", "--out", path("other_root.pem"), "--public", other_root})
                  .exit_code,
              0);
    struct Case {
        const char* name;
        // Edits the default good pair in place, so each case states only what sets it apart.
        std::function<void(ReleaseFile& old_file, ReleaseFile& new_file)> make;
        std::vector<std::string> options;
        int status;
        std::string check;  // the check that fails, "" when it passes
        // For a failing check this must stand in that check's own row; for a passing release it
        // may stand anywhere in the report, and "" is found in any text.
        std::string says;
    };
    // The delay line gives a minimum of 33554432 / 16777216 = 2 and draws the min-above-max
    // warning. An acceptance with @1 covers mode 1 only, so @0 leaves the warning open, and one
    // without a mode covers it too. The last case breaks two checks: the status is 5, from the
    // signature, while the scope row must still be marked as failed.
    const Case kCases[] = {
        {"good", [](ReleaseFile&, ReleaseFile&) {}, {}, 0, "", ""},
        {"good, under the root key given", [](ReleaseFile&, ReleaseFile&) {},
         {"--root-key", kDevKeys + "root_public.der"}, 0, "", ""},
        {"the first scoped release", [&](ReleaseFile& o, ReleaseFile&) { o = ReleaseFile{example, SigRecipe(example)}; },
         {}, 0, "", ""},
        {"NEW changed after it was signed", [](ReleaseFile&, ReleaseFile& n) { n.text += "\n"; }, {}, 5, "signature",
         "changed after it was signed"},
        {"OLD does not verify", [](ReleaseFile& o, ReleaseFile&) { o.text += "\n"; }, {}, 5, "signature",
         "old.txt changed after it was signed"},
        {"NEW under another root key", [](ReleaseFile&, ReleaseFile&) {}, {"--root-key", other_root}, 5, "signature",
         "does not verify under the root key " + other_root},
        {"NEW unscoped", [](ReleaseFile&, ReleaseFile& n) { n.sig.scoped = false; }, {}, kExitRelease, "scope",
         "has no scope, so no product build can tell its release from another: sign it with --product alpha "
         "--security-version 3"},
        {"NEW scoped without the payload digest", [](ReleaseFile&, ReleaseFile& n) { n.sig.marker = false; }, {}, kExitRelease,
         "scope", "binds its payload by CRC-32 only"},
        {"NEW for another product", [](ReleaseFile&, ReleaseFile& n) { n.sig.product = "beta"; }, {}, kExitRelease, "scope",
         "is for product beta, but " + old_file_ + " was for product alpha: sign it with --product alpha"},
        {"NEW of the same security version", [](ReleaseFile&, ReleaseFile& n) { n.sig.security_version = 2; }, {}, kExitRelease,
         "scope", "has security version 2, not above " + old_file_ + "'s 2: sign it with --security-version 3"},
        {"NEW under an older key", [](ReleaseFile&, ReleaseFile& n) { n.sig.key_version = 0; }, {}, kExitRelease, "scope",
         "certificate of key version 0, below " + old_file_ + "'s 1"},
        {"NEW passes over a line", [&](ReleaseFile&, ReleaseFile& n) { n = scoped(with_mode1_line("VOLMUE,3"), 3); },
         {}, 1, "read", "1 line the plug-in passes over"},
        {"NEW's read fails", [&](ReleaseFile&, ReleaseFile& n) { n = scoped(next + "text\n", 3); }, {}, 6, "read",
         "the read fails"},
        {"NEW has an error",
         [&](ReleaseFile&, ReleaseFile& n) { n = scoped(with_mode1_line("EXC_PK_FILTER_PARAM,16777216,0,0,0,25165824"), 3); },
         {}, 1, "errors", "1 error of the rules of meaning"},
        {"NEW has a warning not acknowledged",
         [&](ReleaseFile&, ReleaseFile& n) { n = scoped(with_mode1_line("DELAY_EST_MIN_DELAY,33554432"), 3); }, {}, 1,
         "warnings", "1 warning of 1 not acknowledged"},
        {"NEW's warning acknowledged in another mode",
         [&](ReleaseFile&, ReleaseFile& n) { n = scoped(with_mode1_line("DELAY_EST_MIN_DELAY,33554432"), 3); },
         {"--accept", "min-above-max@0"}, 1, "warnings", "not acknowledged"},
        {"NEW's warning acknowledged in its mode",
         [&](ReleaseFile&, ReleaseFile& n) { n = scoped(with_mode1_line("DELAY_EST_MIN_DELAY,33554432"), 3); },
         {"--accept", "min-above-max@1"}, 0, "", "acknowledged by `--accept min-above-max@1`"},
        {"NEW's warning acknowledged in every mode",
         [&](ReleaseFile&, ReleaseFile& n) { n = scoped(with_mode1_line("DELAY_EST_MIN_DELAY,33554432"), 3); },
         {"--accept", "min-above-max"}, 0, "", "acknowledged by `--accept min-above-max`"},
        {"NEW's boost within the budget given",
         [&](ReleaseFile&, ReleaseFile& n) { n = scoped(boosted(example), 3); }, {"--boost-budget", "20"}, 0, "",
         "the rules of meaning find none"},
        {"NEW's boost beyond the budget", [&](ReleaseFile&, ReleaseFile& n) { n = scoped(boosted(example), 3); }, {},
         1, "warnings", "1 warning of 1 not acknowledged"},
        {"two causes: the first status", [](ReleaseFile&, ReleaseFile& n) { n.sig.scoped = false; n.text += "\n"; },
         {}, 5, "scope", "has no scope"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Fresh copies for each case, since make changes them and the next case must start from a
        // good pair.
        ReleaseFile o = old_release, n = scoped(next, 3);
        c.make(o, n);
        const RunResult run = release(o, n, c.options);
        EXPECT_EQ(run.exit_code, c.status) << run.out << run.err;
        EXPECT_NE(run.out.find(c.status == 0 ? ": passes\n" : ": fails\n"), std::string::npos) << run.out;
        if (!c.check.empty()) {
            // Finds the table row of the check that should fail, so the wording is tied to that
            // check and not to another one.
            const size_t row = run.out.find("| " + c.check + " | **fails** | ");
            // Fatal, because the search below starts at this row and has no meaning without it.
            ASSERT_NE(row, std::string::npos) << run.out;
            // The text must begin before the end of the row. A text that is missing gives npos,
            // the largest size_t, and so fails the comparison as well.
            EXPECT_LT(run.out.find(c.says, row), run.out.find('\n', row)) << run.out;
            EXPECT_NE(run.err.find(new_file_ + " may not ship after " + old_file_), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.out.find("**fails**"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
            // A release that passes writes nothing to standard error; the verdict with both file
            // names appears there only on failure.
            EXPECT_EQ(run.err, "");
        }
    }
}

TEST_F(Release, TheReportListsFindingsBandsAndTheDiff) {
    const std::string example = read_bytes(kExample);
    // Mode 1: its low-pass moved by a word, a warning, and a line passed over; a new mode 3.
    std::string next = replaced(with_mode1_line("DELAY_EST_MIN_DELAY,33554432\nVOLMUE,3"),
                                "2591333,5182665,2591333,-10365331,3953445", "2591334,5182665,2591333,-10365331,3953445");
    // An empty section is enough to add a mode: the report must list mode 3 though it sets no
    // variable.
    next += "\n[3]\n[END]\n";
    const RunResult run = release(scoped(example, 2), scoped(next, 3));
    EXPECT_EQ(run.exit_code, 1);
    // Mode 1 counts two variables, the equaliser coefficients and the delay. VOLMUE is passed
    // over, so it appears among the findings but not in the diff.
    for (const std::string& part : std::vector<std::string>{
             "- **not acknowledged** (`--accept min-above-max@1` acknowledges it): `" + new_file_ +
                 ":31: warning: section 1, DELAY_EST_MIN_DELAY",
             "- `" + new_file_ + ":32: unknown name 'VOLMUE' (did you mean VOLUME?)",
             std::string("| 1 | 0 | `lowpass 8 kHz Q 0.7` | `0.15445554, 0.3089109, 0.1544555, -0.6178219, 0.2356437` |"),
             "| 3 | only in `" + new_file_ + "`: added |",
             "#### Mode 1: 2 variables differ",
             std::string("| `DELAY_EST_MIN_DELAY` | `-1` | `2` |"),
         }) {
        EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
    }
    // No band here is over the boost budget, so accepting equaliser-boost matches no warning. It
    // must be listed as unused, and the delay warning still fails the release.
    const RunResult json = release(scoped(example, 2), scoped(next, 3), {"--json", "--accept", "equaliser-boost"});
    EXPECT_EQ(json.exit_code, 1);
    for (const char* part : {"\"passes\": false", "\"status\": 1", "\"acknowledged\": false",
                                    "\"unused_accepts\": [\n    \"equaliser-boost\"\n  ]", "\"band\": 0",
                                    "\"security_version\": 3", "\"change\": \"added\""}) {
        EXPECT_NE(json.out.find(part), std::string::npos) << part << "\n" << json.out;
    }
}

TEST_F(Release, AnAcceptanceNamesARuleThatWarns) {
    // In turn: a name that is no rule, a rule that cannot be acknowledged, a mode number out of
    // range and a mode that is no number.
    for (const char* accept : {"no-such-rule", "unstable-section", "min-above-max@256", "min-above-max@x"}) {
        SCOPED_TRACE(accept);
        const RunResult run = tune({"release", kExample, kExample, "--accept", accept});
        EXPECT_EQ(run.exit_code, 2) << run.err;
        // The message must repeat the refused text, so that with several --accept options the user
        // can tell which one is wrong.
        EXPECT_NE(run.err.find(std::string("--accept ") + accept + ": "), std::string::npos) << run.err;
    }
}

// release judges NEW as lint judges it: every option of the rules that lint takes (its
// --help lists them; a profile of a speaker, a budget), release takes too.
TEST(ReleaseOptions, AreLintsRuleOptions) {
    const std::string help = tune({"lint", "--help"}).out;
    std::vector<std::string> options;
    // An option starts a help line after exactly two spaces. The search resumes at at + 1, so each
    // round moves forward and the loop ends.
    for (size_t at = help.find("\n  --"); at != std::string::npos; at = help.find("\n  --", at + 1)) {
        // at + 3 skips the newline and both spaces. The name runs to the next space, comma or
        // newline, so a line "  --boost-budget DB" would give "--boost-budget".
        const std::string option = help.substr(at + 3, help.find_first_of(" ,\n", at + 3) - at - 3);
        // --errors-only is the one lint option that release is not held to take.
        if (option != "--errors-only") options.push_back(option);
    }
    // If the layout of the help changed, the list would be empty and the loop below would pass
    // without testing anything.
    EXPECT_FALSE(options.empty()) << help;
    for (const std::string& option : options) {
        SCOPED_TRACE(option);
        // The option is given without a value and the file names are placeholders, so the run need
        // not succeed. Only a complaint about an unknown option counts against it.
        const RunResult run = tune({"release", "x.txt", "y.txt", option});
        EXPECT_EQ(run.err.find("unknown option"), std::string::npos) << run.err;
    }
}

// ---------------------------------------------------------------------------------------
// export FILE --mode N --format F

// Every format read back by its own rules (tests/support/read_export.py) gives the block's
// words exactly and the tools' cascade within 0.01 dB at every point of the display grid.
TEST_F(Export, EachFormatReadsBackAsTheCascadeInUse) {
    const std::string frequencies = path("hz.txt");
    std::ostringstream hz;
    // Seventeen significant digits bring a double back unchanged, so the reader script computes at
    // exactly the frequencies of the display grid.
    hz.precision(17);
    for (const double f : display_grid().hz) hz << f << "\n";
    ASSERT_TRUE(write_bytes(frequencies, hz.str()));
    const std::string example = read_bytes(kExample);
    struct Fixture {
        const char* name;
        std::string text;
        uint64_t mode;
    };
    // The 25 words of the ten band case fill five sections. A word of 1 stands for 1 / 16777216,
    // about 0.00000006, which an export with too few digits would turn into zero.
    const Fixture kFixtures[] = {
        {"mode 1 of the example", example, 1},
        {"mode 2 of the example", example, 2},
        // Ten bands, among them coefficients no design gives, and words a word from zero.
        {"ten bands", "[0]\nEQ_NBANDS,10\nEQ_BIQUAD_COEFF_5,16777216,-1,1,-1,1,8388608,0,0,0,0,16000000,"
                      "-30000000,14500000,-30000000,14000000,16777216,0,0,0,0,16777216,0,0,0,0\n[END]\n", 0},
        {"no band in use", "[0]\nEQ_NBANDS,0\n[END]\n", 0},
    };
    for (const Fixture& fixture : kFixtures) {
        const std::string file = path("tuning.txt");
        ASSERT_TRUE(write_bytes(file, fixture.text));
        ModeBlock block;
        std::string error;
        // The expected words and response are taken from the mode block built here, not from the
        // exported file, so the export is checked against a separate result.
        ASSERT_TRUE(build_mode_block(fixture.text, fixture.mode, &block, &error)) << error;
        std::vector<SectionWords> sections = sections_in_use(block.bytes.data());
        const std::vector<double> cascade = cascade_in_use_db(block.bytes.data(), display_grid());
        // With no band in use the export still holds one section that passes the signal unchanged:
        // 1 << 24 is 16777216, or 1.0. The expected list gets the same one, so the count is 1 and
        // not 0.
        if (sections.empty()) sections.push_back({1 << 24, 0, 0, 0, 0});
        for (const char* format : {"camilladsp", "minidsp", "sos"}) {
            SCOPED_TRACE(std::string(fixture.name) + ", " + format);
            const std::string out = path(std::string("export.") + format);
            const RunResult run =
                tune({"export", file, "--mode", std::to_string(fixture.mode), "--format", format, "-o", out});
            ASSERT_EQ(run.exit_code, 0) << run.err;
            const std::string text = read_bytes(out);
            // Each export says the rate it is for: in the file, or where the format has no comment, on the side.
            EXPECT_NE((text + run.err).find("48 kHz"), std::string::npos) << text << run.err;
            const RunResult read = run_program({"/usr/bin/python3", kSource + "/tests/support/read_export.py",
                                                format, out, frequencies});
            ASSERT_EQ(read.exit_code, 0) << read.err;
            // The script's output is read strictly in order: the number of sections, five
            // coefficients for each, then one level in dB for each grid frequency.
            std::istringstream values(read.out);
            size_t count = 0;
            values >> count;
            // Fatal, because with a wrong count the coefficients and levels after it would be read
            // out of step.
            ASSERT_EQ(count, sections.size()) << read.out;
            for (const SectionWords& words : sections) {
                for (const int32_t word : words) {
                    // If the output has run out, the extraction leaves NAN in place. NAN equals
                    // nothing, so a short output fails here instead of passing.
                    double coefficient = NAN;
                    values >> coefficient;
                    // Exact equality is sound: multiplying a double by a power of two loses
                    // nothing, and a double holds every 32-bit word. 8388608, for example, must
                    // come back as exactly 0.5.
                    EXPECT_EQ(coefficient * 16777216.0, static_cast<double>(word));
                }
            }
            for (size_t k = 0; k < cascade.size(); ++k) {
                double db = NAN;
                values >> db;
                // Fatal, so a wrong cascade stops at its first bad frequency and does not print a
                // failure for the whole grid.
                ASSERT_NEAR(db, cascade[k], 0.01) << "at " << display_grid().hz[k] << " Hz";
            }
        }
    }
    // An unknown format and a missing --mode are errors of the command line, status 2. A mode the
    // file does not have is told apart from them by status 7.
    EXPECT_EQ(tune({"export", kExample, "--mode", "1", "--format", "wav"}).exit_code, 2);
    EXPECT_EQ(tune({"export", kExample, "--format", "sos"}).exit_code, 2);
    EXPECT_EQ(tune({"export", kExample, "--mode", "5", "--format", "sos"}).exit_code, 7);
}

}  // namespace
