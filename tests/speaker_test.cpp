// The speaker in the tools: profiles good and bad, the profile's [driver] written in place,
// impedance files, the impedance fit on synthetic curves of known drivers (and the
// added-mass path through the command), the rules that use a profile, and --speaker in
// the tools, which adds and changes nothing else.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "impedance.h"
#include "micro_profile.h"
#include "response.h"
#include "rules.h"
#include "sig_craft.h"
#include "speaker_prediction.h"
#include "speaker_profile.h"
#include "text_parts.h"
#include "units.h"

namespace {

// The paths start from the source directory given at compile time, not from the directory the test
// runs in. The three strings are initialised in the order written, so kSource has to stay first.
const std::string kSource = SMARTPA_SOURCE_DIR;
const std::string kExample = kSource + "/examples/tuning.txt";
const std::string kExampleProfile = kSource + "/examples/speaker.toml";

// Parses under the name p.toml, which is why expected errors and findings further down speak of
// p.toml. EXPECT is used because a gtest ASSERT cannot return from a function that has a result;
// after a failure the caller goes on with whatever the parser left.
SpeakerProfile profile_of(const std::string& text) {
    SpeakerProfile profile;
    std::string error;
    EXPECT_TRUE(parse_speaker_profile(text, "p.toml", &profile, &error)) << error;
    return profile;
}

// ---------------------------------------------------------------------------------------
// profiles

TEST(SpeakerProfile, GoodFilesReadAsTheyAreMeant) {
    // The default profile has neither l2_mh nor r2_ohm, which makes its inductance plain. Files
    // give millihenries and grams, the Driver holds henries and kilograms.
    const SpeakerProfile plain = profile_of(micro_profile());
    EXPECT_EQ(plain.driver.inductance, Inductance::kPlain);
    EXPECT_DOUBLE_EQ(plain.driver.le_h, 0.05e-3);
    EXPECT_NEAR(force_factor(plain.driver), 0.8, 1e-12);  // bl_tm gives the mass, which gives it back
    // An empty list means the profile plays every mode, not that it plays none.
    EXPECT_TRUE(plain.modes.empty());
    EXPECT_EQ(plain.level_dbfs, 0);

    // The modes line goes in front because in TOML a key after a table header belongs to that
    // table. The first argument of micro_profile is added behind the default text, the second
    // takes the place of the lines under [limits].
    const SpeakerProfile lossy = profile_of(
        "modes = [0, 2]\n" +
        micro_profile("[drive]\nlevel_dbfs = -6\n[meaning]\nMAX_EXC = { unit = \"mm\", encoding = \"fraction\" }\n"
                      "MAX_TEMPERATURE = { unit = \"C\" }\n",
                      "xmax_mm = 0.35\npower_w = 1\ncoil_max_c = 120\n") +
        "");
    EXPECT_EQ(lossy.modes, (std::vector<int>{0, 2}));
    EXPECT_EQ(lossy.level_dbfs, -6);
    // The level scales the amplifier's peak: 8 V at -6 dBFS is 8 * 10^(-0.3), about 4.01 V.
    EXPECT_NEAR(level_peak_volts(lossy), 8 * std::pow(10, -6.0 / 20), 1e-12);
    // The two elements are indexed next, so a wrong count has to stop the test here.
    ASSERT_EQ(lossy.meanings.size(), 2u);
    EXPECT_EQ(lossy.meanings[0].encoding, Encoding::kFraction);
    EXPECT_EQ(lossy.meanings[1].encoding, Encoding::kInteger);  // the variable's own encoding
    EXPECT_EQ(declared_value_text(lossy.meanings[1], 95), "95 C");

    // mms_g in place of bl_tm, and the lossy inductance.
    const SpeakerProfile by_mass =
        profile_of(replaced(micro_profile(), "bl_tm = 0.8", "mms_g = 0.02\nl2_mh = 0.1\nr2_ohm = 4"));
    // Giving l2_mh and r2_ohm is what selects the lossy model; no separate key names it.
    EXPECT_EQ(by_mass.driver.inductance, Inductance::kLossy);
    EXPECT_DOUBLE_EQ(by_mass.driver.mms_kg, 0.02e-3);
}

TEST(SpeakerProfile, BadFilesAreRefusedAtTheirLine) {
    struct Case {
        std::string text;
        std::string error;  // the whole "p.toml:LINE: ..." start of it
    };
    // The default text from [limits] onwards, to be put behind a [driver] table written by hand
    // with one key left out.
    const std::string driver_end = micro_profile().substr(micro_profile().find("[limits]"));
    const Case kCases[] = {
        {"[driver\n", "p.toml:1: "},
        {"colour = 1\n" + micro_profile(), "p.toml:1: unknown key 'colour'"},
        {micro_profile() + "[drive]\nvolume_db = 3\n", "p.toml:14: [drive] has no key 'volume_db'"},
        {"[driver]\nre_ohm = 7.0\nle_mh = 0.05\nfs_hz = 800\nqms = 2.5\nbl_tm = 0.8\n" + driver_end,
         "p.toml:1: [driver] has no qes, which the electrical Q needs"},
        {"[driver]\nre_ohm = 7.0\nle_mh = 0.05\nfs_hz = 800\nqms = 2.5\nqes = 1.1\n" + driver_end,
         "p.toml:1: [driver] has neither bl_tm nor mms_g"},
        {micro_profile("", "power_w = 1\n"), "p.toml:8: [limits] has no xmax_mm"},
        {"[driver]\nre_ohm = 7\nle_mh = 0.05\nfs_hz = 800\nqms = 2.5\nqes = 1.1\nbl_tm = 0.8\n[limits]\n"
         "xmax_mm = 0.35\npower_w = 1\n",
         "p.toml:1: no [amplifier] table: it gives peak_v, which every prediction needs"},
        {micro_profile() + "[drive]\nlevel_dbfs = nan\n", "p.toml:14: level_dbfs must be a finite number"},
        {micro_profile() + "[drive]\nlevel_dbfs = 3\n", "p.toml:14: level_dbfs = 3 lies outside its range, from -120 to 0"},
        {replaced(micro_profile(), "re_ohm = 7.0", "re_ohm = 0"),
         "p.toml:2: re_ohm = 0 lies outside its range, above 0 to 1000"},
        {replaced(micro_profile(), "qms = 2.5", "qms = \"2.5\""), "p.toml:5: qms must be a number"},
        {micro_profile() + "mms_g = 0.02\n", "p.toml:13: [amplifier] has no key 'mms_g'"},
        {replaced(micro_profile(), "bl_tm = 0.8", "bl_tm = 0.8\nmms_g = 0.02"),
         "p.toml:8: [driver] gives both bl_tm and mms_g"},
        {replaced(micro_profile(), "bl_tm = 0.8", "bl_tm = 0.8\nl2_mh = 0.1"),
         "p.toml:8: [driver] gives l2_mh and r2_ohm together"},
        {"modes = [0, 256]\n" + micro_profile(), "p.toml:1: modes holds modes, whole numbers from 0 to 255"},
        {"modes = [1, 1]\n" + micro_profile(), "p.toml:1: mode 1 is in modes twice"},
        {"modes = 1\n" + micro_profile(), "p.toml:1: modes must be a list"},
        {micro_profile("[meaning]\nMAX_EXCURSION = { unit = \"mm\" }\n"),
         "p.toml:14: [meaning] MAX_EXCURSION is no variable of the block"},
        {micro_profile("[meaning]\nMBDRC_THRES0 = { unit = \"dB\" }\n"), "p.toml:14: [meaning] MBDRC_THRES0 holds 5 words"},
        {micro_profile("[meaning]\nMAX_EXC = { unit = \"inch\" }\n"), "p.toml:14: [meaning] MAX_EXC: unit must be one of"},
        {micro_profile("[meaning]\nMAX_EXC = { unit = \"mm\", encoding = \"level\" }\n"),
         "p.toml:14: [meaning] MAX_EXC: encoding must be"},
        {micro_profile("[meaning]\nMAX_EXC = { encoding = \"fraction\" }\n"), "p.toml:14: [meaning] MAX_EXC has no unit"},
        {micro_profile("[meaning]\nMAX_TEMPERATURE = { unit = \"C\" }\n"),
         "p.toml:14: [meaning] MAX_TEMPERATURE is declared in C, but [limits] has no coil_max_c"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        SpeakerProfile profile;
        std::string error;
        EXPECT_FALSE(parse_speaker_profile(c.text, "p.toml", &profile, &error));
        // Just the start is compared, so the rest of a message may change freely. An error shorter
        // than the expected start counts as different and does not throw.
        EXPECT_EQ(error.compare(0, c.error.size(), c.error), 0) << error;
    }
}

// Lookup by mode relies on no two profiles claiming the same one, which profiles_fault checks
// beforehand; an empty string from it means no conflict.
TEST(SpeakerProfile, EachModeHasTheProfileThatPlaysIt) {
    std::vector<SpeakerProfile> profiles = {profile_of("modes = [0, 2]\n" + micro_profile()),
                                            profile_of("modes = [1]\n" + micro_profile())};
    // The paths are set by hand because both profiles were parsed under the same name, and the
    // conflict message has to tell them apart.
    profiles[0].path = "loud.toml";
    profiles[1].path = "ear.toml";
    EXPECT_EQ(profiles_fault(profiles), "");
    EXPECT_EQ(profile_for_mode(profiles, 2)->path, "loud.toml");
    EXPECT_EQ(profile_for_mode(profiles, 1)->path, "ear.toml");
    EXPECT_EQ(profile_for_mode(profiles, 3), nullptr);
    EXPECT_EQ(profile_for_mode(profiles, -1), nullptr);  // a block on its own: only a profile of every mode
    // Now mode 2 is claimed twice, by {0, 2} and by {2}.
    profiles[1].modes = {2};
    EXPECT_EQ(profiles_fault(profiles), "loud.toml and ear.toml both play mode 2");
    // With its list cleared the second profile plays every mode, so it collides with modes 0 and 2
    // of the first.
    profiles[1].modes.clear();
    EXPECT_NE(profiles_fault(profiles), "");
}

// The new keys are the complete driver, not a patch: old keys missing from the list must go, or a
// leftover bl_tm beside the new mms_g would make a profile that the parser refuses.
TEST(SpeakerProfile, TheDriverTableIsReplacedAndEveryOtherLineKept) {
    const std::string existing =
        "# our speaker\nmodes = [0]\n\n[driver]   # fitted last week\nre_ohm = 6.0   # measured cold\n"
        "le_mh = 0.1\nl2_mh = 0.2\nr2_ohm = 3\n# the resonance\nfs_hz = 700\nqms = 2\nqes = 1\nbl_tm = 0.7\n\n"
        "# limits from the datasheet\n[limits]\nxmax_mm = 0.3\npower_w = 1\n[amplifier]\npeak_v = 8\n";
    // The list has no l2_mh, r2_ohm or bl_tm, which the old table has, and brings mms_g, which it
    // lacks.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"re_ohm", "7.1"}, {"le_mh", "0.05"}, {"fs_hz", "801"}, {"qms", "2.5"}, {"qes", "1.1"}, {"mms_g", "0.02"}};
    std::string text, error;
    ASSERT_TRUE(profile_with_driver(existing, "p.toml", keys, &text, &error)) << error;
    // Values change in place and keep their trailing comments, set off by two spaces. The three
    // old keys vanish, mms_g follows the last remaining key, and the comment about the resonance
    // stays above fs_hz. The blank line and the comment before [limits] are not pulled into the
    // driver table.
    EXPECT_EQ(text,
              "# our speaker\nmodes = [0]\n\n[driver]   # fitted last week\nre_ohm = 7.1  # measured cold\n"
              "le_mh = 0.05\n# the resonance\nfs_hz = 801\nqms = 2.5\nqes = 1.1\nmms_g = 0.02\n\n"
              "# limits from the datasheet\n[limits]\nxmax_mm = 0.3\npower_w = 1\n[amplifier]\npeak_v = 8\n");
    // A profile without [driver] gets it at its end; one whose driver is inline is refused.
    ASSERT_TRUE(profile_with_driver("[limits]\nxmax_mm = 1\n", "p.toml", {{"re_ohm", "7"}}, &text, &error));
    // The appended table is set off from the text before it by one blank line.
    EXPECT_EQ(text, "[limits]\nxmax_mm = 1\n\n[driver]\nre_ohm = 7\n");
    // A byte-order mark, carriage returns and a last line without a line feed stay as they
    // are, written once or twice.
    const std::string windows = "\xEF\xBB\xBF# ours\r\n[driver]\r\nre_ohm = 6 # cold\r\nqms = 2\r\n[limits]\r\nxmax_mm = 1";
    ASSERT_TRUE(profile_with_driver(windows, "p.toml", {{"re_ohm", "7"}, {"qes", "1"}}, &text, &error)) << error;
    // The dropped qms makes room for qes, and the new line ends in a carriage return and line feed
    // like its neighbours. The end of the file gains no line feed.
    EXPECT_EQ(text, "\xEF\xBB\xBF# ours\r\n[driver]\r\nre_ohm = 7  # cold\r\nqes = 1\r\n[limits]\r\nxmax_mm = 1");
    std::string again;
    ASSERT_TRUE(profile_with_driver(text, "p.toml", {{"re_ohm", "7"}, {"qes", "1"}}, &again, &error)) << error;
    // Writing the same driver a second time must change nothing, or the spacing before comments
    // would grow with each run.
    EXPECT_EQ(again, text);
    // The smallest awkward input is a byte-order mark and one comment without a line feed. The
    // first call appends the table, the second finds and replaces it, and both must give the same
    // bytes.
    ASSERT_TRUE(profile_with_driver("\xEF\xBB\xBF#x", "p.toml", {{"re_ohm", "7"}}, &text, &error)) << error;
    ASSERT_TRUE(profile_with_driver(text, "p.toml", {{"re_ohm", "7"}}, &again, &error)) << error;
    EXPECT_EQ(again, text);
    // An inline table has no lines of its own to replace, so the call fails with a reason.
    EXPECT_FALSE(profile_with_driver("driver = { re_ohm = 6 }\n", "p.toml", keys, &text, &error));
    EXPECT_EQ(error, "p.toml:1: driver is not a table of its own lines ([driver], then a key a line): it cannot be "
                     "replaced");
    // Text that does not parse as TOML is refused too, before anything is replaced in it.
    EXPECT_FALSE(profile_with_driver("[driver\n", "p.toml", keys, &text, &error));
}

// ---------------------------------------------------------------------------------------
// impedance files and the fit

TEST(Impedance, FilesReadAsZmaOrCsv) {
    // One curve object serves all the parses below, so each successful parse has to replace what
    // the previous one left.
    ImpedanceCurve curve;
    std::string error;
    // A line starting with '*' is a comment in a ZMA file; the columns are frequency, magnitude
    // and phase in degrees.
    ASSERT_TRUE(parse_impedance("* a ZMA\n5 7.1 1.5\n10 7.2 2\n20000 9 40\n", "z", &curve, &error)) << error;
    EXPECT_EQ(curve.frequency, (std::vector<double>{5, 10, 20000}));  // below 20 Hz too, no grid
    EXPECT_EQ(curve.ohm, (std::vector<double>{7.1, 7.2, 9}));
    ASSERT_TRUE(parse_impedance("Freq(Hz),Impedance(ohm),Phase(deg)\n10,7,1\n20,7.5,2\n", "z", &curve, &error));
    EXPECT_EQ(curve.phase, (std::vector<double>{1, 2}));
    ASSERT_TRUE(parse_impedance("10 7\n20 7.5\n", "z", &curve, &error));
    // Phase is optional. The vector still held two values from the parse before, so empty also
    // proves that the curve was reset.
    EXPECT_TRUE(curve.phase.empty());
    // The measurement import's header rules hold here too: units in brackets, ';' with a
    // decimal comma.
    ASSERT_TRUE(parse_impedance("Frequency [Hz];Impedance [Ohm];Phase [deg]\n10;7,5;1\n20;8;2\n", "z", &curve, &error))
        << error;
    // With ';' between the columns the comma is free to be the decimal sign, and "7,5" reads as
    // 7.5 instead of splitting into two fields.
    EXPECT_EQ(curve.ohm, (std::vector<double>{7.5, 8}));
    struct Bad {
        const char* text;
        const char* error;
    };
    // Zero is refused along with negative values, and frequencies must rise strictly, so a
    // repeated 10 Hz is an error. A header that names no impedance column is refused rather than
    // guessed at.
    const Bad kBad[] = {
        {"10 7\n20 0\n", "z:2: impedance 0 ohm lies outside 0 to 1e+06 ohm"},
        {"10 7\n20 -3\n", "z:2: impedance -3 ohm lies outside 0 to 1e+06 ohm"},
        {"10 7\n10 7.5\n", "z:2: frequency 10 Hz is not above the one before it"},
        {"freq,spl\n10,7\n", "z:1: the header row 'freq,spl', the last line of text above the first point, names "
                             "no impedance column (impedance, z, ohm, ohms, magnitude, mag or value, or a column in ohm)"},
        {"10 seven\n", "z:1: impedance 'seven' is not a finite number"},
        {"10 7\n", "z:1: one measured point: an impedance curve needs two at least"},
    };
    for (const Bad& bad : kBad) {
        SCOPED_TRACE(bad.text);
        EXPECT_FALSE(parse_impedance(bad.text, "z", &curve, &error));
        // The expected text is a prefix, so a message may go on after it.
        EXPECT_EQ(error.compare(0, strlen(bad.error), bad.error), 0) << error;
    }
}

// Builds a driver from the units of a data sheet, mH and grams, and stores henries and kilograms.
// The plain model has no use for l2 and r2, and its callers pass 0 for both.
Driver driver(Inductance inductance, double re, double le_mh, double l2_mh, double r2, double fs, double qms,
              double qes, double mms_g) {
    Driver d;
    d.inductance = inductance;
    d.re_ohm = re;
    d.le_h = le_mh / 1000;
    d.l2_h = l2_mh / 1000;
    d.r2_ohm = r2;
    d.fs_hz = fs;
    d.qms = qms;
    d.qes = qes;
    d.mms_kg = mms_g / 1000;
    return d;
}

// The driver's curve at 1/48 octave from 10 Hz to 20 kHz, with seeded noise of 0.2 dB on
// |Z| and 1 degree on the phase, as ZMA text.
std::string measured_zma(const Driver& d, unsigned seed) {
    // A fixed seed repeats the same noise on every run, so a tolerance that holds once holds
    // again. The C++ standard fixes the output of mt19937 but not that of normal_distribution, so
    // another standard library may give a different curve.
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 1);
    std::string text = "* synthetic\n";
    for (int k = 0;; ++k) {
        // The frequency is computed from k each time, so rounding errors do not add up along the
        // sweep.
        const double f = 10 * std::pow(2.0, k / 48.0);
        // The tiny margin keeps a point that rounding lifts just above the limit. With these steps
        // the last point is k = 526, at about 19.9 kHz, which makes 527 points.
        if (f > 20000 * (1 + 1e-12)) break;
        const std::complex<double> z = speaker_impedance(d, f);
        char line[96];
        // The noise on the magnitude is a factor, not an offset: one standard deviation is
        // 10^(0.2/20), about 2.3 percent at any impedance. The phase is turned from radians into
        // degrees before its noise is added.
        snprintf(line, sizeof(line), "%.6f %.6f %.5f\n", f, std::abs(z) * std::pow(10, 0.2 * noise(random) / 20),
                 std::arg(z) * 180 / kPi + noise(random));
        text += line;
    }
    return text;
}

// A driver whose parameters are the truth that a fit is judged by; the name appears in the trace
// of a failure.
struct KnownDriver {
    const char* name;
    Driver driver;
};

// Each kind of driver comes with a plain and a lossy coil, across resonances from 50 to 800 Hz and
// masses from 0.02 to 20 g. The added-mass test picks entries by index, so a new row belongs at
// the end.
const KnownDriver kDrivers[] = {
    {"microspeaker, plain", driver(Inductance::kPlain, 7, 0.05, 0, 0, 800, 2.5, 1.1, 0.02)},
    {"microspeaker, lossy", driver(Inductance::kLossy, 7, 0.03, 0.05, 3, 800, 2.5, 1.1, 0.02)},
    {"woofer, plain", driver(Inductance::kPlain, 5.6, 0.8, 0, 0, 50, 4, 0.4, 20)},
    {"woofer, lossy", driver(Inductance::kLossy, 5.6, 0.5, 1.5, 8, 50, 4, 0.4, 20)},
    {"high-Q driver, plain", driver(Inductance::kPlain, 3.5, 0.1, 0, 0, 300, 15, 3, 2)},
    {"high-Q driver, lossy", driver(Inductance::kLossy, 3.5, 0.08, 0.2, 5, 300, 15, 3, 2)},
};

// Generates a noisy curve from each known driver, fits it and compares the outcome with the input.
// The mass is left out of the comparison because a single impedance curve does not determine it;
// that takes the second curve of the added-mass test.
TEST(ImpedanceFit, FindsTheParametersOfKnownDrivers) {
    for (const KnownDriver& known : kDrivers) {
        SCOPED_TRACE(known.name);
        ImpedanceCurve curve;
        std::string error;
        ASSERT_TRUE(parse_impedance(measured_zma(known.driver, 28), "z", &curve, &error)) << error;
        ImpedanceFit fit;
        // The fit is told which inductance model to use, the same one that produced the curve.
        ASSERT_TRUE(fit_impedance(curve, known.driver.inductance, &fit, &error)) << error;
        const Driver& found = fit.driver;
        // The ratio to the true value makes the tolerance relative, so 1 percent means the same
        // for a 50 Hz woofer and an 800 Hz microspeaker. The Q values get 3 percent.
        EXPECT_NEAR(found.re_ohm / known.driver.re_ohm, 1, 0.01);
        EXPECT_NEAR(found.fs_hz / known.driver.fs_hz, 1, 0.01);
        EXPECT_NEAR(found.qms / known.driver.qms, 1, 0.03);
        EXPECT_NEAR(found.qes / known.driver.qes, 1, 0.03);
        // The noise is what is left.
        EXPECT_NEAR(fit.rms_db, 0.2, 0.03);
        // The residual should match the added noise of 1 degree. A larger one would mean the model
        // misses the curve, a much smaller one that it follows the noise.
        EXPECT_NEAR(fit.rms_degrees, 1, 0.15);
    }
}

TEST(ImpedanceFit, ACurveWithoutAResonanceIsToldSo) {
    ImpedanceCurve curve;
    std::string error;
    // The impedance rises steadily from 7 to 12 ohm as a coil's does, with no peak in between for
    // the fit to take as the resonance.
    ASSERT_TRUE(parse_impedance("10 7\n100 7.1\n1000 7.5\n10000 12\n", "z", &curve, &error));
    ImpedanceFit fit;
    EXPECT_FALSE(fit_impedance(curve, Inductance::kPlain, &fit, &error));
    // The 14 characters are the length of the expected start, "no resonance: ".
    EXPECT_EQ(error.compare(0, 14, "no resonance: "), 0) << error;
}

// Six significant digits suit both ends of the range: half of 0.02 g is passed as "0.01", and the
// full woofer mass as "20".
std::string format_mass(double grams) {
    char text[32];
    snprintf(text, sizeof(text), "%.6g", grams);
    return text;
}

// The command as an engineer runs it: a profile from two curves, the second with a mass
// added, then read back as every tool reads it.
TEST(SpeakerCommand, TheAddedMassGivesTheMovingMassAndTheForceFactor) {
    const std::string dir = make_scratch_dir();
    // These are the lossy microspeaker and the lossy woofer, a thousandfold apart in mass.
    for (const KnownDriver& known : {kDrivers[1], kDrivers[3]}) {
        for (const double share : {0.5, 1.0}) {
            SCOPED_TRACE(std::string(known.name) + ", added " + std::to_string(share) + " of Mms");
            Driver loaded = known.driver;
            // Mms is held in kilograms, while the command takes grams. For the microspeaker a
            // share of 0.5 gives 0.01 g.
            const double added_g = share * known.driver.mms_kg * 1000;
            loaded.mms_kg += added_g / 1000;
            // The same coil and suspension: Bl and the stiffness stay, so fs, Qms and Qes move.
            const double bl = force_factor(known.driver), stiffness = std::pow(2 * kPi * known.driver.fs_hz, 2) *
                                                                          known.driver.mms_kg;
            // This rms is the mechanical resistance of the suspension, not a root mean square.
            // Like Bl and the stiffness it stays the same when mass is added.
            const double rms = 2 * kPi * known.driver.fs_hz * known.driver.mms_kg / known.driver.qms;
            // The new values follow from the constants above, in this order because both Q values
            // use the lowered fs_hz. Doubling the mass of the 800 Hz driver gives 800 / sqrt(2),
            // about 566 Hz, and raises both Q values by sqrt(2), so Qms goes from 2.5 to about
            // 3.54.
            loaded.fs_hz = std::sqrt(stiffness / loaded.mms_kg) / (2 * kPi);
            loaded.qms = 2 * kPi * loaded.fs_hz * loaded.mms_kg / rms;
            loaded.qes = 2 * kPi * loaded.fs_hz * loaded.mms_kg * loaded.re_ohm / (bl * bl);
            ASSERT_TRUE(write_bytes(dir + "/z.zma", measured_zma(known.driver, 1)));
            // Another seed gives the second curve its own noise, as two separate measurements
            // would have.
            ASSERT_TRUE(write_bytes(dir + "/z2.zma", measured_zma(loaded, 2)));
            const std::string profile = dir + "/p.toml";
            // The path is reused in every round, so the old profile is deleted first; otherwise
            // the command would meet the driver of the round before. On the first round there is
            // nothing to delete, and the result is ignored.
            remove(profile.c_str());
            // There is no profile to take limits and amplifier from, so the command line supplies
            // them. A profile without xmax_mm or peak_v could not be read back below.
            const RunResult run = run_built_program(
                "smartpa-tune", {"speaker", "--impedance", dir + "/z.zma", "--added-mass", format_mass(added_g),
                                 "--impedance2", dir + "/z2.zma", "--xmax-mm", "0.4", "--power-w", "2", "--peak-v", "8",
                                 "-o", profile});
            ASSERT_EQ(run.exit_code, 0) << run.err;
            EXPECT_TRUE(contains(run.out, "residual: RMS ")) << run.out;
            SpeakerProfile read;
            std::string error;
            ASSERT_TRUE(read_speaker_profile(profile, &read, &error)) << error;
            // The margin is wider than that of a single fit because the mass comes from the
            // difference between two fitted curves, and the noise of both enters it.
            EXPECT_NEAR(read.driver.mms_kg / known.driver.mms_kg, 1, 0.05);
            EXPECT_NEAR(force_factor(read.driver) / bl, 1, 0.05);
            // An exact comparison is right here, since 0.4 is copied through and not fitted.
            EXPECT_EQ(read.xmax_mm, 0.4);
        }
    }
    remove_tree(dir);
}

// ---------------------------------------------------------------------------------------
// the rules that use a profile

// The tuning text of units for one section.
std::string tuning_of(const std::string& units) {
    std::string tuning;
    std::vector<std::string> errors;
    EXPECT_TRUE(encode_units("[0]\n" + units + "[END]\n", "u", &tuning, &errors)) << (errors.empty() ? "" : errors[0]);
    return tuning;
}

// Keeps the findings whose rule needs a speaker profile, so that other rules speaking up about the
// same short tuning text do not upset the expected counts.
std::vector<Finding> speaker_findings(const std::string& tuning, const RuleOptions& options) {
    std::vector<Finding> found;
    for (const Finding& finding : check_tuning_text(tuning, options)) {
        if (uses_speaker(finding)) found.push_back(finding);
    }
    return found;
}

// Options with a single profile and otherwise default values; a test overrides the budget it is
// about.
RuleOptions with_profile(const std::string& text) {
    RuleOptions options;
    options.speakers.push_back(profile_of(text));
    return options;
}

// The rule judges what the equaliser adds, not that the flat response already passes Xmax. With a
// budget of 3 dB a +6 dB peak near the resonance is reported and a +2 dB peak is not, and raising
// the budget to 7 dB silences the first.
TEST(SpeakerRules, ExcursionOverXmaxIsWhatTheEqualiserAddsPastXmax) {
    struct Case {
        const char* bands;
        double budget;
        const char* found;  // the start of the reason, or "" for none
    };
    // At 8 V the flat cone passes Xmax from 20 Hz to about 2 kHz.
    const Case kCases[] = {
        {"peak 400 Hz +6 dB Q 1; flat", 3, "at 400 Hz a sine peaking at 0 dBFS (8 V) drives the cone to "},
        {"flat; peak 300 Hz +9 dB Q 2", 3, "at 300 Hz "},
        {"peak 400 Hz +2 dB Q 1; flat", 3, ""},
        {"peak 400 Hz +6 dB Q 1; flat", 7, ""},
        {"peak 12 kHz +9 dB Q 1; flat", 3, ""},  // far above the resonance the cone stays under Xmax
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.bands);
        // The 100 W rating keeps the power rule quiet, so that the single finding expected below
        // is the one about excursion.
        RuleOptions options = with_profile(micro_profile("", "xmax_mm = 0.35\npower_w = 100\n"));
        options.excursion_budget_db = c.budget;
        // Two bands are in use and three flat ones fill up the list.
        const std::string tuning =
            tuning_of("EQ_NBANDS = 2\nEQ_BIQUAD_COEFF_0 = " + std::string(c.bands) + "; flat; flat; flat\n");
        const std::vector<Finding> found = speaker_findings(tuning, options);
        if (*c.found == '\0') {
            // The message is evaluated just when the check fails, and then there is at least one
            // element, so found[0] is valid.
            EXPECT_TRUE(found.empty()) << finding_line("t", found[0]);
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].rule, std::string("excursion-over-xmax"));
        EXPECT_EQ(found[0].severity, Severity::kWarning);
        EXPECT_EQ(found[0].reason.compare(0, strlen(c.found), c.found), 0) << found[0].reason;
        EXPECT_EQ(found[0].variable, "EQ_BIQUAD_COEFF_0");
        // rfind with position 0 tests whether the text starts with "flat". If it does, the boost
        // is in band 1, otherwise in band 0.
        EXPECT_EQ(found[0].index, std::string(c.bands).rfind("flat", 0) == 0 ? 1 : 0);  // the band that boosts
        EXPECT_TRUE(contains(found[0].reason, kSpeakerCaveat));
        EXPECT_TRUE(contains(found[0].reason, "past Xmax 0.35 mm of p.toml")) << found[0].reason;
        EXPECT_EQ(found[0].line, 3u);
    }
}

// The counterpart for power: a finding needs both a coil power above the rating and a boost above
// the budget. Each of the last three rows takes away one of these conditions.
TEST(SpeakerRules, PowerOverRatingIsWhatTheEqualiserAddsPastTheRating) {
    struct Case {
        const char* bands;
        double rating, budget;
        bool found;
    };
    const Case kCases[] = {
        {"flat; highshelf 150 Hz +6 dB Q 0.7", 1, 3, true},
        {"flat; highshelf 150 Hz +6 dB Q 0.7", 100, 3, false},  // under the rating
        {"flat; highshelf 150 Hz +6 dB Q 0.7", 1, 7, false},    // within the budget
        {"flat; highshelf 150 Hz +2 dB Q 0.7", 1, 3, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.bands) + ", rating " + std::to_string(c.rating));
        // An Xmax of 100 mm is out of reach, which keeps the excursion rule out of the count.
        RuleOptions options =
            with_profile(micro_profile("", "xmax_mm = 100\npower_w = " + std::to_string(c.rating) + "\n"));
        options.power_budget_db = c.budget;
        const std::vector<Finding> found = speaker_findings(
            tuning_of("EQ_NBANDS = 2\nEQ_BIQUAD_COEFF_0 = " + std::string(c.bands) + "; flat; flat; flat\n"), options);
        // Checks the count in both directions, and stops the test before found[0] is read from an
        // empty list.
        ASSERT_EQ(found.size(), c.found ? 1u : 0u);
        if (!c.found) continue;
        EXPECT_EQ(found[0].rule, std::string("power-over-rating"));
        // The shelf is the second band, and the finding has to point at it and not at the flat
        // first one.
        EXPECT_EQ(found[0].index, 1);
        EXPECT_TRUE(contains(found[0].reason, "for pink noise of crest factor 2 over 20 Hz to 20 kHz, peaking at "
                                              "0 dBFS (8 V) and so 4 V RMS, the coil takes "))
            << found[0].reason;
        EXPECT_TRUE(contains(found[0].reason, kSpeakerCaveat));
    }
}

// A word in the tuning is compared with a limit when the profile states its unit. Then 0.5 mm
// against an Xmax of 0.35 mm is a finding and 0.3 mm is none; 95 C against a coil limit of 90 C is
// one and 85 C is none.
TEST(SpeakerRules, DeclaredLimitsAreJudgedOnlyAsDeclared) {
    struct Case {
        const char* meaning;
        const char* section;
        const char* rule;  // "" for none
    };
    const std::string limits = "xmax_mm = 0.35\npower_w = 100\ncoil_max_c = 90\n";
    const Case kCases[] = {
        {"MAX_EXC = { unit = \"mm\", encoding = \"fraction\" }", "MAX_EXC = 0.5\n", "excursion-limit-over-xmax"},
        {"MAX_EXC = { unit = \"mm\", encoding = \"fraction\" }", "MAX_EXC = 0.3\n", ""},
        {"MAX_EXC = { unit = \"mm\", encoding = \"integer\" }", "MAX_EXC = 0.5\n", "excursion-limit-over-xmax"},
        {"MAX_TEMPERATURE = { unit = \"C\" }", "MAX_TEMPERATURE = 95\n", "temperature-limit-over-coil"},
        {"MAX_TEMPERATURE = { unit = \"C\" }", "MAX_TEMPERATURE = 85\n", ""},
        {"EXC_HOLD_TH = { unit = \"mm\" }", "EXC_HOLD_TH = 1\n", ""},  // no MAX in its name: no limit
        {"MAX_EXC = { unit = \"V\" }", "MAX_EXC = 9\n", ""},           // a unit nothing is compared in
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.meaning) + " " + c.section);
        // The 100 W in these limits is not what is under test; the sections hold no equaliser at
        // all.
        const RuleOptions options = with_profile(micro_profile("[meaning]\n" + std::string(c.meaning) + "\n", limits));
        const std::vector<Finding> found = speaker_findings(tuning_of(c.section), options);
        ASSERT_EQ(found.size(), *c.rule ? 1u : 0u);
        if (!*c.rule) continue;
        EXPECT_EQ(found[0].rule, std::string(c.rule));
        EXPECT_EQ(found[0].line, 2u);
        EXPECT_TRUE(contains(found[0].reason, " as p.toml:15 declares it")) << found[0].reason;
    }
    // Without the declaration the word means nothing that can be judged.
    EXPECT_TRUE(speaker_findings(tuning_of("MAX_EXC = 0.5\nMAX_TEMPERATURE = 200\n"),
                                 with_profile(micro_profile("", limits)))
                    .empty());
}

// Both sections carry the same boost, so a lone finding in section 1 shows that the choice came
// from the profile's modes and not from the tuning.
TEST(SpeakerRules, OnlyTheModesAProfilePlaysAreJudged) {
    const std::string loud = "EQ_NBANDS = 1\nEQ_BIQUAD_COEFF_0 = peak 400 Hz +6 dB Q 1; flat; flat; flat; flat\n";
    std::string tuning;
    std::vector<std::string> errors;
    ASSERT_TRUE(encode_units("[0]\n" + loud + "[END]\n[1]\n" + loud + "[END]\n", "u", &tuning, &errors));
    const std::vector<Finding> found = speaker_findings(tuning, with_profile("modes = [1]\n" + micro_profile()));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].section, 1);
    // With no profile in the options the speaker rules say nothing, even about the boost just
    // reported.
    EXPECT_TRUE(speaker_findings(tuning, RuleOptions{}).empty());
}

// ---------------------------------------------------------------------------------------
// --speaker in the tools

struct ToolCase {
    const char* program;
    std::vector<std::string> args;  // "P" stands for the profile, FILE for the tuning file
};

// Fills in the placeholders of a ToolCase. An empty profile means running the tool without the
// option.
std::vector<std::string> with(const std::vector<std::string>& args, const std::string& file,
                              const std::string& profile) {
    std::vector<std::string> out;
    for (const std::string& arg : args) {
        if (arg == "P") {
            if (profile.empty()) {
                // The flag was copied in the step before, so it is taken back here. This works as
                // long as "P" comes directly after its "--speaker" in every case.
                out.pop_back();  // and its --speaker
            } else {
                out.push_back(profile);
            }
        } else {
            out.push_back(arg == "FILE" ? file : arg);
        }
    }
    return out;
}

// Runs each command without a profile, with one for a mode it does not meet, and with the
// example's profile. The first two must agree to the byte, so the option cannot alter a result
// unless a profile applies.
TEST(SpeakerInTheTools, EveryToolTellsTheFindingsAndAProfileOfNoModeChangesNothing) {
    const std::string dir = make_scratch_dir();
    const std::string file = dir + "/tuning.txt", silent = dir + "/silent.toml";
    // The tools work on a copy, so the example in the source tree stays as it is whatever they
    // write.
    ASSERT_TRUE(write_bytes(file, read_bytes(kExample)));
    // Mode 9 is not asked for by any of the commands below, which makes this a valid profile with
    // nothing to say.
    ASSERT_TRUE(write_bytes(silent, "modes = [9]\n" + micro_profile()));
    const std::string keys = kSource + "/keys/dev/", layers = kSource + "/examples/";
    // The text starts at the bare file name, so it matches whatever directory the tool prints in
    // front of it.
    const std::string finding = "tuning.txt:42: warning: section 2, EQ_BIQUAD_COEFF_0[2]: at 1.24 kHz a sine peaking";
    const ToolCase kCases[] = {
        {"smartpa-tune", {"lint", "FILE", "--speaker", "P"}},
        {"smartpa-tune", {"decode", "FILE", "--mode", "2", "--speaker", "P"}},
        {"smartpa-tune", {"speaker", "--report", "FILE", "--mode", "2", "--speaker", "P"}},
        {"smartpa-sign", {"sign", "--user-key", keys + "user_private.pem", "--cert", keys + "user.cert", "--speaker",
                          "P", "FILE"}},
        {"smartpa-sign", {"verify", "--speaker", "P", "FILE"}},
        {"smartpa-host", {"--mode", "2", "--properties", layers + "properties", "--nvram-dir", layers + "nvram",
                          "--speaker", "P", "FILE"}},
    };
    for (const ToolCase& c : kCases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
        const bool report = c.args[0] == "speaker";
        // The report is left out of this comparison because it fails when no profile plays the
        // mode it is asked for.
        if (!report) {
            const RunResult without = run_built_program(c.program, with(c.args, file, ""));
            const RunResult none = run_built_program(c.program, with(c.args, file, silent));
            EXPECT_EQ(none.exit_code, without.exit_code) << none.err;
            EXPECT_EQ(none.out, without.out);
            EXPECT_EQ(none.err, without.err);
            // Makes sure that the run without a profile is free of speaker findings in the first
            // place; otherwise equal outputs would prove little.
            EXPECT_FALSE(contains(without.out + without.err, "excursion")) << without.out << without.err;
        }
        const RunResult judged = run_built_program(c.program, with(c.args, file, kExampleProfile));
        const bool decode = c.args[0] == "decode";
        // Both streams are searched together, so it does not matter which one a tool reports on.
        // The decode command is the exception: it must not print the finding.
        EXPECT_EQ(contains(judged.out + judged.err, finding), !decode) << judged.out << judged.err;
        // These two show the tuning's values, so they must give the declared temperature limit in
        // its unit and name the profile that declares it. The std::string makes this a comparison
        // of text rather than of pointers.
        if (decode || c.program == std::string("smartpa-host")) {
            EXPECT_TRUE(contains(judged.out, "90 C, as " + kExampleProfile + " declares it")) << judged.out;
        }
    }
    // A profile that cannot be read is the input's fault, at its line.
    ASSERT_TRUE(write_bytes(dir + "/bad.toml", micro_profile() + "[drive]\nlevel_dbfs = 1\n"));
    const RunResult bad = run_built_program("smartpa-tune", {"lint", file, "--speaker", dir + "/bad.toml"});
    // Exit code 3 marks bad input, unlike the 2 further down for a mode that no given profile
    // plays.
    EXPECT_EQ(bad.exit_code, 3);
    EXPECT_TRUE(contains(bad.err, dir + "/bad.toml:14: level_dbfs = 1 lies outside its range")) << bad.err;
    remove_tree(dir);
}

// Three runs on the untouched example: the report as JSON, the curves as CSV, and a mode that the
// profile does not cover.
TEST(SpeakerInTheTools, TheReportAsJsonAndTheCurvesAsCsv) {
    RunResult run = run_built_program("smartpa-tune", {"speaker", "--report", kExample, "--mode", "0", "--speaker",
                                                       kExampleProfile, "--json"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const nlohmann::json report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report["caveat"], kSpeakerCaveat);
    EXPECT_EQ(report["xmax_mm"], 0.35);
    const nlohmann::json& noise = report["pink_noise"];
    // Pink noise of crest factor 2 has half its peak as RMS, so 4 V corresponds to a peak of 8 V.
    EXPECT_EQ(noise["rms_v"], 4.0);
    // In mode 0 the equaliser moves the cone less than a flat response would, which goes with the
    // empty list of findings. The warning of the test above belongs to section 2.
    EXPECT_LT(noise["rms_excursion_mm"].get<double>(), noise["flat_rms_excursion_mm"].get<double>());
    EXPECT_TRUE(report["findings"].empty());
    run = run_built_program("smartpa-tune", {"speaker", "--report", kExample, "--mode", "0", "--speaker",
                                             kExampleProfile, "--csv"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // One line for each point of the display grid and one for the header, the last line ending in
    // a line feed too. The cast keeps the comparison between signed numbers.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), static_cast<long>(display_grid().size() + 1));
    const std::string header = "frequency_hz,excursion_mm,flat_excursion_mm,power_w,flat_power_w\n";
    // The header is compared whole because the order of the columns is part of the format.
    EXPECT_EQ(run.out.compare(0, header.size(), header), 0) << run.out.substr(0, 80);
    // Mode 1 is the receiver, which the example's profile does not play.
    run = run_built_program("smartpa-tune", {"speaker", "--report", kExample, "--mode", "1", "--speaker",
                                             kExampleProfile});
    EXPECT_EQ(run.exit_code, 2);
    // The mode exists in the tuning, so the message has to blame the choice of profiles.
    EXPECT_TRUE(contains(run.err, "no --speaker PROFILE plays mode 1")) << run.err;
}

}  // namespace
