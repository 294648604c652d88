// Tuning from a measurement: measurement files, targets, the equaliser's fit against
// known answers, and the fit and plot commands as an engineer runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fit.h"
#include "measurement.h"
#include "micro_profile.h"
#include "plot.h"
#include "portable_math.h"
#include "prediction.h"
#include "rules.h"
#include "scratch_dir.h"
#include "sig_craft.h"
#include "speaker_prediction.h"
#include "speaker_profile.h"
#include "target.h"
#include "tuning_words.h"
#include "units.h"

namespace {

// Root of the source tree, set by the build. Examples, fixtures and the reference script are
// reached through it, so the tests do not depend on the directory they are run from.
const std::string kSource = SMARTPA_SOURCE_DIR;
// The words of a section that leaves the signal unchanged. The tests compare fitted sections with
// it by equality, so it must be exactly what the fit writes for an unused band. It is not the
// all-zero section, which passes nothing and is refused by the fit.
constexpr SectionWords kFlat = {0x01000000, 0, 0, 0, 0};

// A block whose ten equaliser bands are flat and all in the cascade.
ModeBlock flat_equaliser_block() {
    // EQ_NBANDS decides which bands the fit may name: with 10, bands 0 to 9 are in use. The
    // sections are then written one by one, since a band of zeros inside the cascade would make
    // the fit refuse the block.
    ModeBlock block = block_of("[0]\nEQ_NBANDS,10\n[END]\n");
    set_equaliser_sections(&block, std::vector<SectionWords>(10, kFlat));
    return block;
}

// ---------------------------------------------------------------------------------------
// the same bits on every target

TEST(PortableMath, CloseToTheLibrarysOwn) {
    // Steps by a factor, so each decade gets the same share of points. The bound grows with the
    // logarithm, about 5.5e-15 at 1e6 where the log is 13.8, but stays at 4e-16 around x = 1,
    // where the log goes through zero and a relative bound would shrink to nothing.
    for (double x = 1e-6; x < 1e6; x *= 1.37) {
        EXPECT_NEAR(portable_log(x), std::log(x), 4e-16 * std::max(1.0, std::fabs(std::log(x)))) << x;
    }
    // The bound is purely relative here: from -40 to 40 the exponential runs from about 4e-18 to
    // 2e17, so a fixed tolerance would be meaningless at one end and unreachable at the other.
    for (double x = -40; x < 40; x += 0.173) {
        EXPECT_NEAR(portable_exp(x), std::exp(x), 4e-16 * std::exp(x)) << x;
    }
    // Covers a little more than one full turn on either side of zero (2 pi is about 6.28). The
    // bound is absolute because both functions cross zero inside the range.
    for (double x = -7; x < 7; x += 0.0137) {
        EXPECT_NEAR(portable_cos(x), std::cos(x), 2e-15) << x;
        EXPECT_NEAR(portable_sin(x), std::sin(x), 2e-15) << x;
    }
    // These two identities are tested for equality, not nearness: a logarithm of 1 that is off by
    // even one bit would fail.
    EXPECT_EQ(portable_log(1), 0);
    EXPECT_EQ(portable_exp(0), 1);
}

// ---------------------------------------------------------------------------------------
// measurements

struct MeasurementCase {
    std::string text;
    // Compared exactly with what the parser returns. The phase stays empty for a file that has no
    // phase column, which differs from a column of zeros.
    std::vector<double> frequency, db, phase;  // what a good file gives
    const char* error;                         // "" for a good file, else "LABEL:LINE: ..." in part
};

// Runs one case either way: a good file must give the three vectors exactly, a broken one must
// fail with the expected start of a message. An ASSERT in here leaves only this helper, so the
// caller's loop goes on to the next case.
void expect_read(const MeasurementCase& c, const std::string& label) {
    SCOPED_TRACE(c.text);
    Measurement m;
    std::string error;
    const bool good = parse_measurement(c.text, label, &m, &error);
    if (*c.error == '\0') {
        ASSERT_TRUE(good) << error;
        EXPECT_EQ(m.frequency, c.frequency);
        EXPECT_EQ(m.db, c.db);
        EXPECT_EQ(m.phase, c.phase);
    } else {
        EXPECT_FALSE(good);
        // A reverse search limited to position 0 is a test for "starts with". A case can therefore
        // state just the label, the line number and the first words, and leave out the rest of the
        // message.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

TEST(Measurement, FilesGoodAndBroken) {
    const MeasurementCase kCases[] = {
        {"* FRD\n20 80.5 -10\n1000 85 0\n20000 79.25 12.5\n", {20, 1000, 20000}, {80.5, 85, 79.25}, {-10, 0, 12.5}, ""},
        {"# comment\n; another\n\n20\t80\n1e3\t85\n", {20, 1000}, {80, 85}, {}, ""},
        {"\xEF\xBB\xBF" "20, 80, 1\r\n40 ,81,2\r\n", {20, 40}, {80, 81}, {1, 2}, ""},
        {"* Measurement data measured by a program\n* Freq(Hz) SPL(dB) Phase(degrees)\n100 90 5\n200 91 6\n",
         {100, 200}, {90, 91}, {5, 6}, ""},
        {"frequency,raw,smoothed\n20,80,70\n40,+82,71\n", {20, 40}, {80, 82}, {}, ""},
        {"Freq(Hz)\tPhase(deg)\tSPL(dB)\n20\t3\t80\n40\t4\t81\n", {20, 40}, {80, 81}, {3, 4}, ""},
        {"", {}, {}, {}, "m.frd:1: no measured point"},
        {"* only comments\n# and more\n", {}, {}, {}, "m.frd:2: no measured point"},
        {"20 80\n", {}, {}, {}, "m.frd:1: one measured point"},
        {"20 80\n10 81\n", {}, {}, {}, "m.frd:2: frequency 10 Hz is not above the one before it"},
        {"20 80\n20 81\n", {}, {}, {}, "m.frd:2: frequency 20 Hz is not above"},
        {"20 80\n40 abc\n", {}, {}, {}, "m.frd:2: magnitude 'abc' is not a finite number"},
        {"20 80\n40 nan\n", {}, {}, {}, "m.frd:2: magnitude 'nan' is not a finite number"},
        {"20 inf\n", {}, {}, {}, "m.frd:1: magnitude 'inf'"},
        {"20 80\n40 1e300\n", {}, {}, {}, "m.frd:2: magnitude 1e300 dB lies outside -1000 to 1000 dB"},
        {"0 80\n40 81\n", {}, {}, {}, "m.frd:1: frequency 0 Hz is not above 0"},
        {"-5 80\n", {}, {}, {}, "m.frd:1: frequency -5 Hz is not above 0"},
        {"20\n", {}, {}, {}, "m.frd:1: 1 field: a point needs a frequency and a dB value"},
        {"20 80 1 2\n", {}, {}, {}, "m.frd:1: 4 fields: without a header row"},
        {"20,,80\n", {}, {}, {}, "m.frd:1: magnitude an empty field"},
        {"20 80 1\n40 81\n", {}, {}, {}, "m.frd:2: a phase on some lines and not on others"},
        {"time,raw\n0,1\n", {}, {}, {}, "m.frd:1: the header row 'time,raw', the last line of text above the first "
         "point, names no frequency column"},
        {"frequency,smoothed\n20,1\n", {}, {}, {}, "m.frd:1: the header row 'frequency,smoothed', the last line of "
         "text above the first point, names no magnitude column"},
        {"frequency,raw\n20,80\n40,x\n", {}, {}, {}, "m.frd:3: magnitude 'x'"},
        {"frequency,raw\n20,80\n40 81\n", {}, {}, {}, "m.frd:3: 1 field: a point needs 2 fields here"},
        {"frequency,raw\n20,80\nfrequency,raw\n", {}, {}, {}, "m.frd:3: frequency 'frequency'"},
    };
    for (const MeasurementCase& c : kCases) expect_read(c, "m.frd");
}

// Headers as measurement programs, spreadsheets and lab exports write them: units in
// brackets, tabs, semicolons with decimal commas, a preamble of text before the header.
TEST(Measurement, HeaderShapes) {
    std::string preamble;
    for (const char* line : {"Report: Lautsprecher A", "Date: 24.12.2026", "Operator: lab 2", "Device: box 7",
                             "Averages: 16", "Smoothing: none", "Window: 500 ms", "Reference: 1 m", "Level: 2.83 V",
                             "Microphone: free field", "Notes:"}) {
        preamble += std::string(line) + "\n";
    }
    // Only the last line of text above the first point counts as the header, so a plain sentence
    // there is refused for naming no frequency column. A comma is a decimal sign only where
    // semicolons part the fields: "20,5;85,25" is 20.5 Hz and 85.25 dB, while "85,3" after a tab
    // is an error. A semicolon at the end of the lines adds no column.
    const MeasurementCase kCases[] = {
        {"Frequency (Hz),SPL (dB),Phase (degrees)\n20,80.5,-10\n40,81,-5\n", {20, 40}, {80.5, 81}, {-10, -5}, ""},
        {"Frequency [Hz]\tAmplitude [dB]\n20\t80\n40\t 81.5\n", {20, 40}, {80, 81.5}, {}, ""},
        {"Frequency (Hz) SPL (dB) Phase (deg)\n20 80 1\n40 81 2\n", {20, 40}, {80, 81}, {1, 2}, ""},
        {"Freq. [Hz], Level [dB SPL]\n20, 80\n40, 81\n", {20, 40}, {80, 81}, {}, ""},
        {"\"Frequency\",\"SPL\"\n20,80\n40,81\n", {20, 40}, {80, 81}, {}, ""},
        {"f / Hz; L / dB\n20;80\n40;81\n", {20, 40}, {80, 81}, {}, ""},
        {"Frequency [Hz];SPL [dB];\n20;80;\n40;81;\n", {20, 40}, {80, 81}, {}, ""},
        // A lab export: a preamble, the header on line 12, semicolons and decimal commas,
        // and columns known by their units.
        {preamble + "Frequenz [Hz];Pegel [dB];Phase [deg]\n20,5;85,25;-10,5\n1000;90;0\n", {20.5, 1000}, {85.25, 90},
         {-10.5, 0}, ""},
        {"Measured 2026-12-24\nfrequency,raw,smoothed\n20,80,70\n40,82,71\n", {20, 40}, {80, 82}, {}, ""},
        {preamble + "Frequenz [Hz];Pegel\n20;85\n", {}, {}, {},
         "m.csv:12: the header row 'Frequenz [Hz];Pegel', the last line of text above the first point, names no "
         "magnitude column"},
        {"Measured with a new microphone\n20 80\n40 81\n", {}, {}, {},
         "m.csv:1: the header row 'Measured with a new microphone', the last line of text above the first point, "
         "names no frequency column (frequency, freq, hz or f, or a column in Hz)"},
        {"20\t85,3\n40\t86,1\n", {}, {}, {},
         "m.csv:1: magnitude '85,3' is not a finite number (a decimal comma is read where fields are parted by ';')"},
        {"20 85,3\n", {}, {}, {}, "m.csv:1: frequency '20 85' is not a finite number"},
        {"20;85.3,1\n", {}, {}, {}, "m.csv:1: magnitude '85.3,1' is not a finite number"},
        {"GraphicEQ: 20 -1; 20000 1\n", {}, {}, {}, "m.csv:1: a GraphicEQ line is an equaliser's gains"},
    };
    for (const MeasurementCase& c : kCases) expect_read(c, "m.csv");
}

// A target curve may be an equaliser's graphic curve; a measurement may not.
TEST(Target, AGraphicEqualisersCurve) {
    Measurement curve;
    std::string error;
    // The comment and the Preamp line are passed over, and the preamp is not added to the gains:
    // the first point comes out at -3.5 dB, not at -9.6. The semicolon after the last point does
    // not start another, empty point.
    ASSERT_TRUE(parse_target_curve("# from an equaliser\nPreamp: -6.1 dB\n"
                                   "GraphicEQ: 20 -3.5; 100 -1.2; 1000 0; 10000 2.5; 20000 1;\n",
                                   "g.txt", &curve, &error))
        << error;
    EXPECT_EQ(curve.frequency, (std::vector<double>{20, 100, 1000, 10000, 20000}));
    EXPECT_EQ(curve.db, (std::vector<double>{-3.5, -1.2, 0, 2.5, 1}));
    ASSERT_TRUE(parse_target_curve("20 80\n40 81\n", "m.frd", &curve, &error)) << error;  // a curve as a measurement
    // Points are counted from 1 and quoted as they stand between the semicolons, which is why the
    // expected text has a blank before "10 2". A Preamp line may stand beside the curve, but a
    // filter line may not, since it would alter the target.
    const struct {
        const char* text;
        const char* error;
    } kBad[] = {
        {"GraphicEQ: 20 -1; 10 2\n", "g.txt:1: point 2 of the GraphicEQ line, ' 10 2', is not above the point before it"},
        {"GraphicEQ: 20 -1; 1000 x\n", "g.txt:1: point 2 of the GraphicEQ line, ' 1000 x', is not a frequency"},
        {"GraphicEQ: 20 -1\n", "g.txt:1: the GraphicEQ line has fewer than two points"},
        {"GraphicEQ: 20 -1; 30 1\nGraphicEQ: 20 -1; 30 1\n", "g.txt:2: a second GraphicEQ line (line 1 is the first)"},
        {"Filter 1: ON PK Fc 1000 Hz Gain 3 dB Q 1\nGraphicEQ: 20 -1; 30 1\n",
         "g.txt:1: the GraphicEQ line 2 is the target curve, and this line would change it"},
    };
    for (const auto& c : kBad) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(parse_target_curve(c.text, "g.txt", &curve, &error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

TEST(Measurement, ResampledOntoTheLogGrid) {
    // The grid reaches past the measured 100 Hz to 20 kHz on both sides, to show that points
    // outside come back as NaN and are not held at the nearest value. The fit relies on this to
    // tell a frequency that was not measured.
    const std::vector<double> grid = {10, 100, 150, 1000, 10000, 30000};
    Measurement sparse;
    sparse.frequency = {100, 1000, 20000};
    sparse.db = {0, 10, 0};
    const std::vector<double> db = resample_db(sparse, grid);
    EXPECT_TRUE(std::isnan(db[0]));  // below the measured span
    EXPECT_EQ(db[1], 0);
    // On a log axis 150 Hz lies log(1.5)/log(10) = 0.176 of the way from 100 Hz to 1 kHz, so the
    // line from 0 to 10 dB gives 1.76 dB. On a linear axis it would be 0.56 dB. The same rule puts
    // 10 kHz, 0.769 of the way from 1 to 20 kHz, at 2.31 dB.
    EXPECT_NEAR(db[2], 10 * std::log(1.5) / std::log(10.0), 1e-12);  // straight on a log axis
    EXPECT_EQ(db[3], 10);
    EXPECT_NEAR(db[4], 10 - 10 * std::log(10.0) / std::log(20.0), 1e-12);
    EXPECT_TRUE(std::isnan(db[5]));

    // A file far denser than the grid is averaged over each grid point's cell, so an
    // alternating ripple comes out as its mean rather than as whichever point was hit.
    Measurement dense;
    // 4000 points from 20 Hz to 20 kHz, each about 0.17 % above the last, alternating between +1
    // and -1 dB.
    for (int i = 0; i < 4000; ++i) {
        dense.frequency.push_back(20 * std::pow(1000.0, i / 3999.0));
        dense.db.push_back(i % 2 == 0 ? 1.0 : -1.0);
    }
    const std::vector<double> fine = resample_db(dense, display_grid().hz);
    // The first and last grid points are left out, and so are those whose upper neighbour reaches
    // 20 kHz, because their cells are not filled by the measurement on both sides. In a full cell
    // an odd count n of alternating points still leaves a mean of 1/n, 0.2 for five points, hence
    // a bound of 0.25 rather than zero; a single point picked out would give 1.
    for (size_t i = 1; i + 1 < fine.size() && display_grid().hz[i + 1] < 20000; ++i) {
        ASSERT_LT(std::fabs(fine[i]), 0.25) << i;
    }
}

// ---------------------------------------------------------------------------------------
// targets

TEST(Target, WordsGoodAndBroken) {
    const std::vector<double> grid = {20, 120, 1000, 2000, 4000};
    struct Good {
        const char* text;
        std::vector<double> db;  // at grid, within 0.05 dB
    };
    // The tilt turns about 1 kHz: -1 dB/oct is +5.64 dB at 20 Hz, 0 at 1 kHz and -2 at 4 kHz. A
    // shelf has half its gain at the frequency it names, so +6 dB below 120 Hz is 3 dB at 120 Hz.
    // Clauses add up: tilt and bass together give 5.64 + 6 = 11.64 dB at 20 Hz.
    const Good kGood[] = {
        {"flat", {0, 0, 0, 0, 0}},
        {"tilt -1 dB/oct", {-std::log2(20.0 / 1000), -std::log2(0.12), 0, -1, -2}},
        {"TILT +2dB/oct", {2 * std::log2(0.02), 2 * std::log2(0.12), 0, 2, 4}},
        {"bass +6 dB below 120 Hz", {6, 3, 0, 0, 0}},
        {"tilt -1 dB/oct, bass +6 dB below 0.12 kHz",
         {-std::log2(0.02) + 6, -std::log2(0.12) + 3, 0, -1, -2}},
        {"treble -4 dB above 2 kHz", {0, 0, -0.15, -2, -3.8}},
    };
    for (const Good& c : kGood) {
        SCOPED_TRACE(c.text);
        // The check that tells words from a file name must agree with the parser: whatever parses
        // as a target has to be recognised as words first, or the text would be taken for a path.
        EXPECT_TRUE(is_target_words(c.text));
        Target target;
        std::string error;
        ASSERT_TRUE(parse_target_words(c.text, &target, &error)) << error;
        const std::vector<double> db = target_db(target, grid);
        // The tilts are exact, but the shelves' figures are rounded, for instance 0 dB for the
        // tail of a bass shelf at 1 kHz, so the comparison leaves 0.2 dB.
        for (size_t i = 0; i < grid.size(); ++i) EXPECT_NEAR(db[i], c.db[i], 0.2) << grid[i];
    }
    struct Bad {
        const char* text;
        const char* error;
    };
    const Bad kBad[] = {
        {"tilt -1", "'tilt' takes 'tilt T dB/oct'"},
        {"tilt -1 dB/oct, tilt 1 dB/oct", "'tilt' is given twice"},
        {"flat, tilt 1 dB/oct", "'flat' stands alone"},
        {"bass 6 dB above 100 Hz", "'bass' takes 'bass B dB below F Hz'"},
        {"bass 6 dB below 30 kHz", "the bass shelf's frequency lies above 0 and below 24 kHz"},
        {"bass 60 dB below 100 Hz", "the bass shelf's gain lies within +-40 dB"},
        {"tilt 20 dB/oct", "the tilt lies within +-12 dB/oct"},
        {"tilt -1 dB/oct,", "an empty clause in the target"},
        {"tilt -1 dB/oct, loud", "'loud' is not a clause of a target (flat, tilt, bass, treble)"},
    };
    for (const Bad& c : kBad) {
        SCOPED_TRACE(c.text);
        Target target;
        std::string error;
        EXPECT_FALSE(parse_target_words(c.text, &target, &error));
        // The whole message is compared here, not just its start: this parser takes no label, so
        // the text has no file name or line in front and ends where the case says.
        EXPECT_EQ(error, c.error);
    }
    // Both are file names. Writing "./flat" is thus a way to reach a file whose name is also a
    // clause.
    EXPECT_FALSE(is_target_words("curves/target.txt"));
    EXPECT_FALSE(is_target_words("./flat"));
}

TEST(Target, TheLevelIsTheMedianOverTheBand) {
    // The values of 100 at 50 Hz and 20 kHz lie outside the band and would pull the median up if
    // they were counted. The edges themselves do count: without 100 Hz the values left are 9 and
    // 5, and the result would be 7.
    const std::vector<double> grid = {50, 100, 1000, 2000, 10000, 20000};
    const std::vector<double> db = {100, 3, 9, NAN, 5, 100};
    EXPECT_EQ(median_level(db, grid, 100, 10000), 5);  // of 3, 9 and 5: the NaN passed over
    EXPECT_EQ(median_level({1, 2, 8, 4, 0, 0}, grid, 50, 2000), 3);  // an even count: the middle two's mean
    // A band with no grid point in it has no level, and the result is NaN rather than 0, which
    // would pass for a real level.
    EXPECT_TRUE(std::isnan(median_level(db, grid, 30000, 40000)));
}

// ---------------------------------------------------------------------------------------
// the fit, against known answers

struct Known {
    const char* name;
    std::vector<const char*> designs;  // the measured response is their inverse
    // Handed to the fit as its boost limit. It must leave room for the designs' own gains, or the
    // fit could not bring them back: the case with a limit of 3 dB uses boosts of 2.5.
    double max_boost = 6;
};

// The inverse of the designs' cascade over a flat line at 85 dB, with seeded noise of
// 0.1 dB: the response a fit with as many bands must bring back to flat.
std::vector<double> inverse_of(const Known& known, const std::vector<double>& grid, unsigned seed) {
    // The seed makes the noise, and with it the fit, repeatable from run to run. Two seeds show
    // that a result does not hang on one lucky pattern of noise.
    std::mt19937 random(seed);
    // A uniform spread of +-a has an RMS of a divided by the square root of 3: 0.17 / 1.73 = 0.098
    // dB.
    std::uniform_real_distribution<double> noise(-0.17, 0.17);  // 0.1 dB RMS
    std::vector<double> db(grid.size(), 85.0);
    for (size_t i = 0; i < grid.size(); ++i) {
        // The cascade is subtracted, so a design of +3 dB leaves a dip of 3 dB and the equaliser
        // that repairs it is the design itself. The text goes through section words before it
        // becomes a biquad, the same form in which the fit returns its bands.
        for (const char* text : known.designs) db[i] -= section_db(biquad_of(words_of(text)), grid[i]);
        db[i] += noise(random);
    }
    return db;
}

// measured + cascade - 85 dB over 100 Hz to 10 kHz: RMS and largest.
void judge(const std::vector<double>& grid, const std::vector<double>& measured, const std::vector<SectionWords>& eq,
           double* rms, double* largest) {
    // Works out the error from the returned words alone, apart from the fit's own sums, so that
    // the two can be checked against each other. It holds only for a flat target at 85 dB, and the
    // grid needs at least one point from 100 Hz to 10 kHz, or the mean is 0/0.
    double sum = 0;
    size_t count = 0;
    *largest = 0;
    for (size_t i = 0; i < grid.size(); ++i) {
        if (grid[i] < 100 || grid[i] > 10000) continue;
        double e = measured[i] - 85;
        // Adds the whole equaliser, not just the fitted bands. In the test that uses it the other
        // bands are flat and add nothing.
        for (const SectionWords& w : eq) e += section_db(biquad_of(w), grid[i]);
        sum += e * e;
        ++count;
        *largest = std::max(*largest, std::fabs(e));
    }
    *rms = std::sqrt(sum / static_cast<double>(count));
}

TEST(Fit, KnownAnswersComeBackWithinHalfADecibel) {
    const Known kKnown[] = {
        {"two peaks", {"peak 500 Hz +3 dB Q 1", "peak 2 kHz -8 dB Q 2"}},
        {"peaks and a shelf", {"peak 250 Hz +4 dB Q 1.5", "peak 1.2 kHz -6 dB Q 1", "peak 4 kHz -4 dB Q 3",
                               "highshelf 6 kHz -3 dB Q 0.7"}},
        {"five, a bass shelf among them", {"lowshelf 120 Hz +5 dB Q 0.7", "peak 800 Hz -8 dB Q 2",
                                           "peak 2.5 kHz +3 dB Q 1", "peak 7 kHz -5 dB Q 4",
                                           "peak 300 Hz -3 dB Q 0.8"}},
        {"a narrow notch", {"peak 2 kHz -12 dB Q 8", "peak 500 Hz +3 dB Q 1"}},
        {"eight, overlapping", {"peak 150 Hz -6 dB Q 2", "peak 300 Hz -5 dB Q 2", "peak 600 Hz -4 dB Q 2",
                                "peak 1.2 kHz -3 dB Q 2", "peak 2.4 kHz -3 dB Q 2", "peak 4.8 kHz -4 dB Q 2",
                                "peak 9 kHz +3 dB Q 2", "lowshelf 100 Hz +4 dB Q 0.7"}},
        {"boosts under a low limit", {"peak 400 Hz +2.5 dB Q 1", "peak 3 kHz +2.5 dB Q 1.4"}, 3},
    };
    const std::vector<double> grid = display_grid().hz;
    const ModeBlock block = flat_equaliser_block();
    for (const Known& known : kKnown) {
        for (const unsigned seed : {1u, 2u}) {
            SCOPED_TRACE(std::string(known.name) + ", seed " + std::to_string(seed));
            const std::vector<double> measured = inverse_of(known, grid, seed);
            // At the level the inverse was made at, the designs come back whole.
            FitLimits limits;
            limits.level_db = 85;
            limits.max_boost_db = known.max_boost;
            // One band for each design, starting at band 2: two designs take bands 2 and 3, eight
            // take 2 to 9, the last of the cascade. Bands 0 and 1 stay free so that the end of the
            // test can show they were left alone.
            for (size_t k = 0; k < known.designs.size(); ++k) limits.bands.push_back(static_cast<int>(k) + 2);
            FitResult result;
            std::string error;
            ASSERT_TRUE(fit_equaliser(block.bytes.data(), grid, measured, std::vector<double>(grid.size(), 0.0),
                                      limits, &result, &error))
                << error;
            double rms, largest;
            judge(grid, measured, result.equaliser, &rms, &largest);
            EXPECT_LT(rms, 0.5);
            // The fit's reported error must be the one measured from its words, so that a report
            // cannot look better than the sections it stands for. The comparison with the error
            // before the fit then asks for an improvement by a factor of four, not just a small
            // absolute figure.
            EXPECT_NEAR(result.after.rms_db, rms, 1e-6);
            EXPECT_LT(result.after.rms_db, result.before.rms_db / 4);
            // Never past the limits: no band beyond them, and the cascade under the boost
            // limit between the grid's points too.
            for (const FitBand& band : result.bands) {
                // The fit may leave a band unused. Such a band has no gain, Q or frequency to hold
                // against the limits.
                if (band.design.type == FilterType::kFlat) continue;
                EXPECT_LE(band.design.gain_db, known.max_boost);
                // The cut of 12 dB, the Q from 0.3 to 8 and the range from 100 Hz to 10 kHz are
                // not set in this test, so these figures follow the defaults of the limits and
                // must change with them.
                EXPECT_GE(band.design.gain_db, -12);
                EXPECT_TRUE(band.design.q >= 0.3 && band.design.q <= 8) << band.design.q;
                EXPECT_TRUE(band.design.frequency >= 100 && band.design.frequency <= 10000);
            }
            // Bands that each keep the limit can still exceed it together: two peaks of +4 dB at
            // one frequency make +8. The sum is therefore checked as well as each band.
            const std::vector<double> boost = cascade_db(result.equaliser, check_grid());
            EXPECT_LE(*std::max_element(boost.begin(), boost.end()), known.max_boost);
            // Bands outside the limits keep what the block has.
            EXPECT_EQ(result.equaliser[0], kFlat);
            EXPECT_EQ(result.equaliser[1], kFlat);
        }
    }
}

TEST(Fit, BandsKeptTypesAndFaults) {
    const std::vector<double> grid = display_grid().hz;
    const Known dip = {"a dip", {"peak 1 kHz +4 dB Q 2"}};
    const std::vector<double> measured = inverse_of(dip, grid, 3);
    const std::vector<double> flat(grid.size(), 0.0);
    ModeBlock block = flat_equaliser_block();
    // Bands 0 and 5 get designs of their own and are not among the bands to fit, one below and one
    // above them. They must come back word for word, even though a change to them could lower the
    // error.
    std::vector<SectionWords> eq(10, kFlat);
    eq[0] = words_of("highpass 60 Hz Q 0.7");
    eq[5] = words_of("peak 3 kHz -2 dB Q 1");
    set_equaliser_sections(&block, eq);

    FitLimits limits;
    limits.bands = {2, 3};
    // A mask of the types allowed. The measured dip calls for a peak, so offering shelves only
    // shows that the fit keeps to the mask even where another type would serve better.
    limits.types = kFitLowShelf | kFitHighShelf;
    FitResult result;
    std::string error;
    ASSERT_TRUE(fit_equaliser(block.bytes.data(), grid, measured, flat, limits, &result, &error)) << error;
    EXPECT_EQ(result.equaliser[0], eq[0]);
    EXPECT_EQ(result.equaliser[5], eq[5]);
    for (const FitBand& band : result.bands) {
        EXPECT_TRUE(band.design.type == FilterType::kLowShelf || band.design.type == FilterType::kHighShelf ||
                    band.design.type == FilterType::kFlat);
    }
    // The same inputs, the same designs.
    FitResult again;
    // The second fit gets its own result object, so equality means the search itself is repeatable
    // and not that an old result was left in place.
    ASSERT_TRUE(fit_equaliser(block.bytes.data(), grid, measured, flat, limits, &again, &error));
    EXPECT_EQ(again.equaliser, result.equaliser);

    // A response already on target: nothing to place, the bands stay flat.
    ASSERT_TRUE(fit_equaliser(flat_equaliser_block().bytes.data(), grid, std::vector<double>(grid.size(), 70.0), flat,
                              limits, &result, &error));
    // No level is given, so the target takes the median of the measurement, 70 dB, and the error
    // is zero throughout. The fit must then write the exact flat section, not a design with a gain
    // near zero.
    EXPECT_EQ(result.equaliser[2], kFlat);
    EXPECT_EQ(result.equaliser[3], kFlat);

    struct Fault {
        std::vector<int> bands;
        double low_hz;
        const char* error;
    };
    const ModeBlock short_cascade = block_of("[0]\nEQ_NBANDS,4\n[END]\n");
    // From here on each call breaks one rule, and the limit it changed is put right before the
    // next, so that each message has a single cause.
    limits.types = kFitPeak;
    std::vector<double> partial = measured;
    // Leaves the curve without values below 80 Hz, in the form resampling gives for a file that
    // starts there. With the range from 100 Hz it would still be usable; only lowering the range
    // to 50 Hz brings the gap into the fit.
    for (size_t i = 0; i < grid.size(); ++i) {
        if (grid[i] < 80) partial[i] = NAN;
    }
    limits.bands = {2, 5};
    EXPECT_FALSE(fit_equaliser(short_cascade.bytes.data(), grid, measured, flat, limits, &result, &error));
    EXPECT_EQ(error, "band 5 lies outside the cascade: EQ_NBANDS is 4, so bands 0 to 3 are in use");
    limits.bands = {3, 2};
    EXPECT_FALSE(fit_equaliser(block.bytes.data(), grid, measured, flat, limits, &result, &error));
    EXPECT_EQ(error, "the bands are not rising, each once");
    limits.bands = {2};
    limits.low_hz = 50;
    EXPECT_FALSE(fit_equaliser(block.bytes.data(), grid, partial, flat, limits, &result, &error));
    // Only the start is compared, because the message names the first grid point in the range,
    // which need not be exactly 50 Hz.
    EXPECT_EQ(error.rfind("the measurement has no value at 50", 0), 0u) << error;
    limits.low_hz = 100;
    // Band 1 is not among the bands to fit, yet it stops the fit: the sections run in series, so
    // one that passes nothing silences the whole cascade whatever the others do.
    eq[1] = SectionWords{};
    set_equaliser_sections(&block, eq);
    EXPECT_FALSE(fit_equaliser(block.bytes.data(), grid, measured, flat, limits, &result, &error));
    EXPECT_EQ(error, "band 1 is all zeros: the cascade passes nothing");
}

TEST(Fit, KeepsTheLevelAndBoundsTheBoostAboveIt) {
    // Rolled off below 400 Hz, inside the range: the mean over the range falls well below
    // the passband's 85 dB, the median not.
    const std::vector<double> grid = display_grid().hz;
    // A high-pass at 400 Hz for the roll-off and a peak of 5 dB at 2 kHz for the fit to remove.
    // The range from 100 Hz to 10 kHz includes two octaves below the corner, and those low values
    // are what drags the mean down.
    const Biquad roll_off = biquad_of(words_of("highpass 400 Hz Q 0.7")), peak = biquad_of(words_of("peak 2 kHz +5 dB Q 2"));
    std::vector<double> measured(grid.size());
    std::vector<double> in_range;
    for (size_t i = 0; i < grid.size(); ++i) {
        measured[i] = 85 + section_db(roll_off, grid[i]) + section_db(peak, grid[i]);
        if (grid[i] >= 100 && grid[i] <= 10000) in_range.push_back(measured[i]);
    }
    std::vector<double> sorted = in_range;
    std::sort(sorted.begin(), sorted.end());
    // Worked out by the same rule as the function under test, including the mean of the middle two
    // for an even count, so the comparison further down can ask for equality.
    const double median = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                            : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
    double mean = 0;
    for (const double x : in_range) mean += x / static_cast<double>(in_range.size());
    // These two check the premise, not the code: unless mean and median lie clearly apart, a fit
    // that levelled to the mean would pass too. They are ASSERTs so that a changed response stops
    // the test instead of emptying it.
    ASSERT_LT(mean, 82);
    ASSERT_NEAR(median, 85, 0.5);
    EXPECT_EQ(median_level(measured, grid, 100, 10000), median);
    EXPECT_EQ(median_level({3, 1, 2, 10}, {1, 2, 3, 4}, 1, 3), 2);    // odd: the middle one
    EXPECT_EQ(median_level({3, 1, 2, 10}, {1, 2, 3, 4}, 1, 4), 2.5);  // even: the mean of the middle two
    EXPECT_TRUE(std::isnan(median_level({3}, {1}, 2, 4)));

    const ModeBlock block = flat_equaliser_block();
    const std::vector<double> flat(grid.size(), 0.0);
    struct Case {
        std::optional<double> level;
        double target_db;
    };
    const Case kCases[] = {
        {std::nullopt, median},
        {median + 2, median + 2},
        {median - 4, median - 4},  // the boost above it bounded at 6 dB: the bands at most +2 dB
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.target_db);
        FitLimits limits;
        limits.bands = {2, 3, 4, 5, 6, 7};
        limits.level_db = c.level;
        FitResult result;
        std::string error;
        ASSERT_TRUE(fit_equaliser(block.bytes.data(), grid, measured, flat, limits, &result, &error)) << error;
        // The measured level is the median in each case, also where the target's level is given by
        // hand: the given level moves the target and not the figure it is compared with.
        EXPECT_EQ(result.level.measured_db, median);
        EXPECT_EQ(result.level.target_db, c.target_db);
        // The passband comes to the target's level: the fit does not cut it to meet the
        // roll-off halfway.
        const std::vector<SectionWords> fitted(result.equaliser.begin() + 2, result.equaliser.end());
        const std::vector<double> cascade = cascade_db(fitted, display_grid());
        double change = 0;
        size_t count = 0;
        for (size_t i = 0; i < grid.size(); ++i) {
            if (grid[i] >= 100 && grid[i] <= 10000) change += cascade[i], ++count;
            // The passband is judged from 800 Hz, an octave above the corner, where the high-pass
            // still takes about 0.3 dB. Below that the boost limit keeps the fit from reaching the
            // target, and a difference is expected.
            if (grid[i] >= 800 && grid[i] <= 10000) {
                EXPECT_NEAR(measured[i] + cascade[i], c.target_db, 0.6) << grid[i];
            }
        }
        EXPECT_NEAR(result.level.mean_change_db, change / static_cast<double>(count), 1e-9);
        // A grid of one point, because the display grid need not have a point at exactly 1 kHz.
        const FrequencyGrid at_1khz(std::vector<double>{1000});
        EXPECT_NEAR(result.level.change_at_1khz_db, cascade_db(fitted, at_1khz)[0], 1e-9);
        const std::vector<double> boost = cascade_db(fitted, check_grid());
        // The limit is counted from the measurement's level, not from the target's: 4 dB below it
        // leaves the bands 6 - 4 = 2 dB of boost. A target above the measurement gains nothing, as
        // the minimum with zero keeps the limit at 6.
        EXPECT_LE(*std::max_element(boost.begin(), boost.end()), 6 + std::min(0.0, c.target_db - median));
        const std::string report = fit_report(result, limits);
        char line[160];
        // Built from the result's own figures, so this checks the wording and rounding of the
        // report; the figures themselves were checked above.
        snprintf(line, sizeof(line), "  level change (the cascade after less before): %+.2f dB at 1 kHz, %+.2f dB on average\n",
                 result.level.change_at_1khz_db, result.level.mean_change_db);
        EXPECT_NE(report.find(line), std::string::npos) << report;
    }

    // More than the boost limit below: only a cut of every frequency would hold the boost
    // above the level under it.
    FitLimits limits;
    limits.bands = {2, 3};
    // The bound on the bands would be 6 - 6.5 = -0.5 dB, below zero, so even a flat cascade would
    // break it. The fit refuses, and the message gives both figures.
    limits.level_db = median - 6.5;
    FitResult result;
    std::string error;
    EXPECT_FALSE(fit_equaliser(block.bytes.data(), grid, measured, flat, limits, &result, &error));
    EXPECT_EQ(error.rfind("the target's level, ", 0), 0u) << error;
    EXPECT_NE(error.find(" dB, lies 6.50 dB below the measurement's, more than the boost limit of 6.00 dB"),
              std::string::npos) << error;
}

// ---------------------------------------------------------------------------------------
// the fit within a speaker

// The microspeaker, its rating high so that only the excursion is judged.
SpeakerProfile micro_speaker() {
    SpeakerProfile profile;
    std::string error;
    // An EXPECT, since an ASSERT cannot be used in a function that returns a value. The label
    // p.toml is not a file on disk; it is the name by which reports and errors later refer to this
    // speaker.
    EXPECT_TRUE(parse_speaker_profile(micro_profile("", "xmax_mm = 0.35\npower_w = 100\n"), "p.toml", &profile, &error))
        << error;
    return profile;
}

// The excursion-over-xmax findings of block with its equaliser set to a fit's.
std::vector<Finding> excursion_findings(ModeBlock block, const FitResult& result, const SpeakerProfile& speaker,
                                        double budget_db) {
    // The block is passed by value, so the fit's sections go into a copy and the caller's block
    // keeps its starting bands for the next check.
    set_equaliser_sections(&block, result.equaliser);
    RuleOptions options;
    options.speakers = {speaker};
    options.excursion_budget_db = budget_db;
    std::vector<Finding> found;
    for (const Finding& finding : check_block(block.bytes.data(), options)) {
        // The rule is compared as a string, so the text decides. Findings of other rules are
        // dropped, since these tests ask only about the excursion.
        if (finding.rule == std::string("excursion-over-xmax")) found.push_back(finding);
    }
    return found;
}

TEST(Fit, WithTheSpeakerTheCascadeNeverDrawsTheExcursionWarning) {
    const std::vector<double> grid = display_grid().hz;
    const SpeakerProfile speaker = micro_speaker();
    // With no sections this is the cone's excursion under a flat cascade, one value for each point
    // of the check grid. Curves compared with it by index have to be taken on the same grid.
    const SpeakerCurves flat_cone = speaker_curves({}, speaker, check_grid());
    struct Case {
        const char* name;
        const char* kept;                  // band 0, which the fit does not set
        std::vector<const char*> designs;  // the measured response is their inverse
        bool held;                         // the fit without the speaker draws the warning
    };
    // A design of +12 dB leaves a dip of 12 dB, more than the boost limit of 6 dB allows, so the
    // fit presses for all the boost it may have. Where the cone is past Xmax, only the speaker's
    // ceiling then keeps it lower.
    const Case kCases[] = {
        // The fit wants +6 dB at 500 Hz, where the cone is past Xmax; at 6 kHz it stays within.
        {"a deep dip below the resonance", "flat", {"peak 500 Hz +12 dB Q 1.4", "peak 6 kHz +5 dB Q 2"}, true},
        // The high-pass cuts where the cone is past Xmax: the fitted bands may add that much more.
        {"a high-pass kept leaves room", "highpass 250 Hz Q 0.7", {"peak 350 Hz +12 dB Q 1.4"}, true},
        {"nothing to hold back", "flat", {"peak 6 kHz +5 dB Q 2", "peak 1.5 kHz -4 dB Q 2"}, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ModeBlock block = flat_equaliser_block();
        // The sections are read back, band 0 is replaced and the set is written again, which
        // leaves the other nine flat. Band 0 is not in the list of bands to fit, so it stays as
        // the case sets it.
        std::vector<SectionWords> sections = equaliser_sections(block.bytes.data());
        sections[0] = words_of(c.kept);
        set_equaliser_sections(&block, sections);
        const std::vector<double> measured = inverse_of({c.name, c.designs}, grid, 5);
        const std::vector<double> flat(grid.size(), 0.0);
        FitLimits limits;
        limits.bands = {1, 2, 3, 4, 5};
        limits.level_db = 85;  // the line the inverse was made at
        FitResult plain, held;
        std::string error;
        // Both fits get the same inputs, and the speaker is the only difference between them. The
        // limits hold a pointer to it, so the profile has to outlive the fit.
        ASSERT_TRUE(fit_equaliser(block.bytes.data(), grid, measured, flat, limits, &plain, &error)) << error;
        limits.speaker = &speaker;
        ASSERT_TRUE(fit_equaliser(block.bytes.data(), grid, measured, flat, limits, &held, &error)) << error;

        // The fit without the speaker must draw exactly one warning where the case expects it to
        // be held back. Without this check the clean result below could come from a response that
        // was harmless to begin with. The budget of 3 dB is the one the fit used.
        EXPECT_EQ(excursion_findings(block, plain, speaker, 3).size(), c.held ? 1u : 0u);
        const std::vector<Finding> found = excursion_findings(block, held, speaker, 3);
        // The first finding is read only when the expectation fails, because the message after the
        // check is not evaluated otherwise. On success the list is empty and is not indexed.
        EXPECT_TRUE(found.empty()) << finding_line("t", found[0]);
        // Being held back must not mean doing nothing: under the ceiling the fit still has to take
        // at least a quarter off the error.
        EXPECT_LT(held.after.rms_db, held.before.rms_db * 0.75);
        const std::string report = fit_report(held, limits);
        EXPECT_NE(report.find("  speaker: p.toml (Xmax 0.35 mm, the excursion budget of 3 dB over a flat cascade)"),
                  std::string::npos)
            << report;
        // An ASSERT, because the code below reads the value and must not get there when it is
        // absent.
        ASSERT_EQ(held.held_back.has_value(), c.held) << report;
        if (!c.held) {
            // A fit the speaker has nothing against is the fit without it.
            EXPECT_EQ(held.equaliser, plain.equaliser);
            EXPECT_NE(report.find(": its ceiling held no band back\n"), std::string::npos) << report;
            continue;
        }
        const FitHeldBack& back = *held.held_back;
        // The figures must tell a consistent story: the gain with the speaker is below the one
        // without it and not above the ceiling. The error given for the fit without the speaker is
        // exactly that of the separate plain fit.
        EXPECT_LT(back.with_db, back.without_db);
        EXPECT_LE(back.with_db, back.ceiling_db);
        EXPECT_EQ(back.without.rms_db, plain.after.rms_db);
        char line[160];
        snprintf(line, sizeof(line), "  its ceiling held band %d back at ", back.band);
        EXPECT_NE(report.find(line), std::string::npos) << report;
        // Where the cone stays within Xmax, or the kept high-pass cuts, the fitted bands
        // add more than the budget: the ceiling is the speaker's, not the budget everywhere.
        const std::vector<SectionWords> fitted(held.equaliser.begin() + 1, held.equaliser.begin() + 6);
        const std::vector<double> added = cascade_db(fitted, check_grid());
        // Where to look for room depends on the band kept. With a flat band 0 it lies at
        // frequencies where the cone stays within Xmax; with the high-pass it lies where the cone
        // would be past Xmax, since the cut there leaves space for more boost. The comparison in
        // the loop picks one set or the other.
        const bool room_at_xmax = c.kept != std::string("flat");
        double most = -INFINITY;
        for (size_t i = 0; i < added.size(); ++i) {
            if ((flat_cone.flat_excursion_mm[i] > speaker.xmax_mm) == room_at_xmax) most = std::max(most, added[i]);
        }
        // 4.5 dB is clearly more than the budget of 3. A ceiling set at the budget for all
        // frequencies would hold the bands at 3 and fail here.
        EXPECT_GT(most, 4.5) << report;
    }
}

TEST(Fit, BandsKeptPastTheSpeakersBudgetAreRefused) {
    const std::vector<double> grid = display_grid().hz;
    const SpeakerProfile speaker = micro_speaker();
    ModeBlock block = flat_equaliser_block();
    std::vector<SectionWords> sections = equaliser_sections(block.bytes.data());
    // +5 dB at 500 Hz, where the cone is already past Xmax, is more than the 3 dB budget, and the
    // fit is not allowed to change band 0. It must refuse and name the band, rather than return a
    // result that the rules would warn about.
    sections[0] = words_of("peak 500 Hz +5 dB Q 1");
    set_equaliser_sections(&block, sections);
    const std::vector<double> measured = inverse_of({"a dip", {"peak 3 kHz +4 dB Q 2"}}, grid, 6);
    FitLimits limits;
    limits.bands = {1, 2, 3};
    limits.speaker = &speaker;
    FitResult result;
    std::string error;
    EXPECT_FALSE(fit_equaliser(block.bytes.data(), grid, measured, std::vector<double>(grid.size(), 0.0), limits,
                               &result, &error));
    EXPECT_EQ(error.rfind("the bands the fit does not set already drive the cone past Xmax 0.35 mm of p.toml at ", 0),
              0u)
        << error;
    EXPECT_NE(error.find("more than the excursion budget of 3 dB (band 0 gives +5.0 dB there): fit band 0 too"),
              std::string::npos)
        << error;
    // Within a budget that allows them, the fit goes on.
    limits.excursion_budget_db = 6;
    EXPECT_TRUE(fit_equaliser(block.bytes.data(), grid, measured, std::vector<double>(grid.size(), 0.0), limits,
                              &result, &error))
        << error;
}

// Responses with more in them than the bands can follow: a few designs over 85 dB, many
// small resonances at seeded places, and noise.
struct Realistic {
    const char* name;
    std::vector<const char*> designs;
    unsigned seed;
};

std::vector<double> realistic_response(const Realistic& c, const std::vector<double>& grid) {
    // A single generator gives first the resonances and then the noise. An extra draw anywhere
    // shifts all those after it, and the seed then stands for a different response.
    std::mt19937 random(c.seed);
    std::uniform_real_distribution<double> unit(0, 1), noise(-0.35, 0.35);
    std::vector<Biquad> sections;
    for (const char* text : c.designs) sections.push_back(biquad_of(words_of(text)));
    for (int k = 0; k < 14; ++k) {
        // Frequencies spread evenly on a log axis from 40 Hz to 16 kHz, gains from -2 to +2 dB, Q
        // from 2 to 12. The three draws are made in the order they are written, so swapping them
        // would change the response a seed gives.
        const double hz = 40 * std::pow(400.0, unit(random)), db = 4 * unit(random) - 2, q = 2 * std::pow(6.0, unit(random));
        sections.push_back(design_biquad({FilterType::kPeak, hz, db, q, 0}));
    }
    std::vector<double> db(grid.size(), 85.0);
    for (size_t i = 0; i < grid.size(); ++i) {
        for (const Biquad& s : sections) db[i] += section_db(s, grid[i]);
        db[i] += noise(random);
    }
    return db;
}

// The fit's limits: its range and bands, and the bounds most cases keep at these.
FitLimits limits_of(double low_hz, double high_hz, std::vector<int> bands, double boost = 6, double cut = 12,
                    double q_low = 0.3, double q_high = 8) {
    // The level is not set here, so such a fit is levelled to the median of the measurement, and
    // no speaker is set either.
    FitLimits limits;
    limits.low_hz = low_hz;
    limits.high_hz = high_hz;
    limits.bands = std::move(bands);
    limits.max_boost_db = boost;
    limits.max_cut_db = cut;
    limits.q_low = q_low;
    limits.q_high = q_high;
    return limits;
}

// Each fit ends at a local minimum: SciPy's least_squares, restarted from its result with
// the same rows, bounds and Jacobian step (bench/fit_reference.py, Debian's python3-scipy),
// lowers the objective by no more than 2 %.
TEST(Fit, EndsWhereSciPyFromItsResultGainsAtMostTwoPercent) {
    struct Case {
        Realistic response;  // no designs: examples/speaker.frd
        FitLimits limits;    // no bands: those the example's mode fits by default
        const char* target;
        // Which mode of the example's tuning the fit starts from. It is read only in cases without
        // designs; the others start from a flat equaliser.
        uint64_t mode = 0;     // of the example
        bool speaker = false;  // the example's, whose ceiling holds the fit back
    };
    const std::vector<const char*> headphones = {"highpass 15 Hz Q 0.7", "lowshelf 90 Hz +6 dB Q 0.7",
                                                 "peak 3 kHz +9 dB Q 1.4", "peak 5.5 kHz -5 dB Q 5",
                                                 "peak 8.5 kHz +6 dB Q 6", "lowpass 14 kHz Q 0.7"};
    const Case kCases[] = {
        {{"a small speaker", {"highpass 450 Hz Q 0.9", "peak 2.8 kHz +6 dB Q 3", "peak 1.1 kHz -3 dB Q 2",
                              "peak 6 kHz -4 dB Q 4", "lowpass 13 kHz Q 0.6"}, 11},
         limits_of(100, 10000, {2, 3, 4, 5, 6, 7, 8, 9}), "flat"},
        {{"headphones", headphones, 12}, limits_of(20, 20000, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), "tilt -1 dB/oct"},
        // Limits that the bands press against: the gains at +-3 dB, the Q at its ends.
        {{"headphones, tight limits", headphones, 206}, limits_of(200, 8000, {2, 3, 4, 5, 6, 7}, 3, 3, 0.7, 2), "flat"},
        {{"a woofer in a box", {"highpass 60 Hz Q 1.1", "peak 180 Hz +3 dB Q 1.2", "peak 700 Hz -4 dB Q 3",
                                "peak 1.8 kHz +3 dB Q 2", "lowpass 4 kHz Q 0.8"}, 13},
         limits_of(40, 5000, {2, 3, 4, 5, 6, 7}), "bass +3 dB below 100 Hz"},
        {{"examples/speaker.frd, mode 0 of the example", {}, 0}, limits_of(100, 10000, {}), "flat"},
        {{"examples/speaker.frd, mode 2 of the example, with its speaker", {}, 0}, limits_of(100, 10000, {}), "flat",
         2, true},
    };
    // Kept outside the loop, since the limits of the last case hold a pointer to it while the fit
    // runs.
    SpeakerProfile speaker;
    std::string error;
    ASSERT_TRUE(read_speaker_profile(kSource + "/examples/speaker.toml", &speaker, &error)) << error;
    const std::string dir = make_scratch_dir();
    const std::vector<double> grid = display_grid().hz;
    // Three words before the first case file. The numbering of the files further down counts on
    // this, so a further option here must change the number subtracted there.
    std::vector<std::string> command = {"/usr/bin/python3", kSource + "/bench/fit_reference.py", "--restart"};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.response.name);
        ModeBlock block = flat_equaliser_block();
        std::vector<double> measured;
        if (c.response.designs.empty()) {
            block = block_of(read_bytes(kSource + "/examples/tuning.txt"), c.mode);
            Measurement m;
            ASSERT_TRUE(parse_measurement(read_bytes(kSource + "/examples/speaker.frd"), "speaker.frd", &m, &error));
            measured = resample_db(m, grid);
        } else {
            measured = realistic_response(c.response, grid);
        }
        Target target;
        ASSERT_TRUE(parse_target_words(c.target, &target, &error)) << error;
        FitLimits limits = c.limits;
        // Decided only now because it depends on the block: the bands come from the cascade of the
        // mode just loaded. The limits are a copy, as the table of cases is constant.
        if (limits.bands.empty()) limits.bands = cascade_bands(block.bytes.data(), true);
        if (c.speaker) limits.speaker = &speaker;
        const std::vector<double> target_curve = target_db(target, grid);
        FitResult result;
        FitStages stages;
        ASSERT_TRUE(fit_equaliser(block.bytes.data(), grid, measured, target_curve, limits, &result, &error)) << error;
        // Confirms that the speaker's case really ends against the ceiling. Otherwise the
        // reference would be compared with a fit in which the ceiling played no part.
        EXPECT_EQ(result.held_back.has_value(), c.speaker);
        // The stages are first filled from the same inputs as the fit, and then take in its
        // result, from which the reference starts again. The order matters, as the second call
        // works on what the first one filled.
        ASSERT_TRUE(fit_stages(block.bytes.data(), grid, measured, target_curve, limits, &stages, &error)) << error;
        fit_stages_from(result, &stages);
        // The size is taken before the new entry is added: with the three fixed words it is 3, so
        // the first file is 0.json, the next 1.json, in the order of the cases.
        command.push_back(dir + "/" + std::to_string(command.size() - 3) + ".json");
        ASSERT_TRUE(write_bytes(command.back(), fit_stages_json(stages)));
    }
    // One run for all the cases, so the interpreter and its libraries are loaded once. The
    // standard error is shown on failure, since a missing Python package would appear there.
    const RunResult reference = run_program(command);
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    const std::vector<std::string> figures = words(reference.out);  // a line a case: NAME START END START/END
    // The output is split at blanks, so a case must come out as exactly four words. The count is
    // checked first, because the loop indexes by fours and would otherwise read the figures of
    // another case or past the end.
    ASSERT_EQ(figures.size(), 4 * std::size(kCases)) << reference.out;
    for (size_t k = 0; k < std::size(kCases); ++k) {
        SCOPED_TRACE(kCases[k].response.name);
        // The fourth word is the objective before the restart divided by the one after it. 1.02
        // means that the reference could take off about 2 % at most, which is what remains if the
        // fit had already settled.
        EXPECT_LE(std::stod(figures[4 * k + 3]), 1.02) << reference.out;
    }
    remove_tree(dir);
}

// ---------------------------------------------------------------------------------------
// curves side by side

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search goes on one character after each match, so overlapping matches count as well.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(PlotOverlay, TwoTuningsAndAMeasurementOnTheCascadesAxes) {
    ModeBlock a = flat_equaliser_block(), b = flat_equaliser_block();
    std::vector<SectionWords> eq(10, kFlat);
    eq[2] = words_of("peak 1 kHz -3 dB Q 2");
    eq[3] = words_of("peak 3 kHz +2 dB Q 1");
    // The first block takes its sections before band 3 is changed for the second. The two tunings
    // therefore share band 2 and differ only in band 3.
    set_equaliser_sections(&a, eq);
    eq[3] = words_of("peak 4 kHz +1 dB Q 1");
    set_equaliser_sections(&b, eq);
    const std::vector<double> grid = display_grid().hz;
    std::vector<double> measured(grid.size()), flat(grid.size(), 0.0);
    // A ripple of 1 dB around 80 dB, with no values below 50 Hz, so that the curves have both a
    // gap at the start and a shape to follow.
    for (size_t i = 0; i < grid.size(); ++i) measured[i] = grid[i] < 50 ? NAN : 80 + std::sin(i * 0.05);
    const Prediction pa = predict(a.bytes.data(), grid, measured, flat, 100, 10000);
    const Prediction pb = predict(b.bytes.data(), grid, measured, flat, 100, 10000);

    // The curves agree with their definitions.
    const std::vector<double> cascade = cascade_db(equaliser_sections(a.bytes.data()), display_grid());
    // Where nothing was measured nothing is predicted either: the gap is carried into the
    // predicted curve and the residual, not filled with the cascade alone. Elsewhere each curve is
    // rebuilt from the one before it.
    for (size_t i = 0; i < grid.size(); ++i) {
        if (grid[i] < 50) {
            EXPECT_TRUE(std::isnan(pa.predicted[i]) && std::isnan(pa.residual[i]));
            continue;
        }
        EXPECT_NEAR(pa.measured[i], measured[i] - pa.measured_level, 1e-12);
        EXPECT_NEAR(pa.predicted[i], pa.measured[i] + cascade[i], 1e-12);
        EXPECT_NEAR(pa.residual[i], pa.predicted[i] - pa.target[i], 1e-12);
    }
    // A flat target at the measurement's own level: 0 dB on these axes, where the fit's
    // error (measured + cascade - target) is the residual drawn.
    EXPECT_NEAR(pa.target[200], 0, 1e-12);
    EXPECT_NEAR(median_level(measured, grid, 100, 10000), pa.measured_level, 1e-12);
    // The target's level is given 2 dB above the measurement's. The zero of the axes stays at the
    // measurement's level, so the flat target shows at +2 dB instead of moving the measured curve
    // down.
    const Prediction at_level = predict(a.bytes.data(), grid, measured, flat, 100, 10000, pa.measured_level + 2);
    EXPECT_NEAR(at_level.target[200], 2, 1e-12);

    PlotOptions options;
    options.title = "overlay";
    // The plot is given pointers to the blocks' bytes and to the predictions, so all four objects
    // have to live until it returns.
    const std::string svg = plot_svg({{"A mode 0", a.bytes.data(), &pa}, {"B mode 0", b.bytes.data(), &pb}}, options);
    // Band 2 is the same in both: once, unnamed; band 3 differs: once for each, named.
    EXPECT_EQ(count_of(svg, "<title>band 2: peak 1 kHz -3 dB Q 2</title>"), 1u) << svg;
    EXPECT_EQ(count_of(svg, "<title>A mode 0: band 3: peak 3 kHz +2 dB Q 1</title>"), 1u);
    EXPECT_EQ(count_of(svg, "<title>B mode 0: band 3: peak 4 kHz +1 dB Q 1</title>"), 1u);
    // One line for each tuning, except for the measured curve: both predictions rest on the same
    // measurement, so it is drawn once.
    EXPECT_EQ(count_of(svg, "<path class=\"cascade\""), 2u);
    EXPECT_EQ(count_of(svg, "<path class=\"measured\""), 1u);
    EXPECT_EQ(count_of(svg, "<path class=\"target\""), 2u);
    EXPECT_EQ(count_of(svg, "<path class=\"predicted\""), 2u);
    EXPECT_EQ(count_of(svg, "<path class=\"residual\""), 2u);
    EXPECT_NE(svg.find("<title>B mode 0: predicted: measured + cascade"), std::string::npos);
    // Below 50 Hz nothing was measured: the measured line starts there, not at 20 Hz.
    const size_t path = svg.find("<path class=\"measured\"");
    // The search for the path data starts at the measured path, so it finds that path's own data.
    // Skipping five characters steps over the blank, the attribute's name, the quote and the M,
    // which leaves the first x coordinate at the front.
    const std::string d = svg.substr(svg.find(" d=\"M", path) + 5, 12);
    EXPECT_NE(d.rfind("64.0 ", 0), 0u) << d;  // 64 is the x of 20 Hz
}

// ---------------------------------------------------------------------------------------
// the commands

class FitCommand : public ScratchDir {};

// A measurement file of the inverse of a peak and a shelf, 2,000 points, in FRD form.
std::string measurement_file() {
    std::string text = "* a measured response\n* Freq(Hz) SPL(dB) Phase(degrees)\n";
    // The inverse of three designs: the measurement has a dip of 5 dB at 700 Hz, a rise of 4 dB
    // above 5 kHz and a narrow one of 3 dB at 2.2 kHz. The name is left blank because only the
    // designs are used.
    const Known known = {"", {"peak 700 Hz +5 dB Q 1.2", "highshelf 5 kHz -4 dB Q 0.7", "peak 2.2 kHz -3 dB Q 4"}};
    std::vector<double> f;
    for (int i = 0; i < 2000; ++i) f.push_back(20 * std::pow(1000.0, i / 1999.0));
    const std::vector<double> db = inverse_of(known, f, 7);
    for (size_t i = 0; i < f.size(); ++i) {
        char line[64];
        // Four decimals round the values, but the text is what the commands read, so each run
        // starts from the same rounded numbers. The phase column is zero throughout.
        snprintf(line, sizeof(line), "%.4f %.4f 0\n", f[i], db[i]);
        text += line;
    }
    return text;
}

TEST_F(FitCommand, AMeasurementBecomesAUnitsFileThatEncodes) {
    ASSERT_TRUE(write_bytes(path("m.frd"), measurement_file()));
    const std::string tuning = kSource + "/examples/tuning.txt";
    const RunResult fit = run_built_program(
        "smartpa-tune", {"fit", tuning, "--mode", "1", "--measured", path("m.frd"), "--bands", "2-4", "--target",
                         "tilt -0.5 dB/oct, bass +3 dB below 150 Hz", "-o", path("fit.units")});
    ASSERT_EQ(fit.exit_code, 0) << fit.err;
    EXPECT_NE(fit.out.find(" to 10 kHz, the target at "), std::string::npos) << fit.out;
    EXPECT_NE(fit.out.find("  before: RMS "), std::string::npos) << fit.out;
    EXPECT_NE(fit.out.find("  level change (the cascade after less before): "), std::string::npos) << fit.out;
    EXPECT_NE(fit.out.find("\nband 2: "), std::string::npos) << fit.out;
    EXPECT_NE(fit.out.find("\nband 4: "), std::string::npos) << fit.out;
    const std::string units = read_bytes(path("fit.units"));
    // Only mode 1 was fitted, yet the units file holds the other sections too: it is the whole
    // tuning, ready to be encoded on its own.
    EXPECT_NE(units.find("[0]\n"), std::string::npos);
    EXPECT_NE(units.find("[1]\n"), std::string::npos);
    const RunResult encode = run_built_program("smartpa-tune", {"encode", path("fit.units"), "-o", path("fit.txt")});
    ASSERT_EQ(encode.exit_code, 0) << encode.err;
    // Bands 0, 1 and those after 4 are as the file has them; modes 0 and 2 are untouched.
    const ModeBlock was = block_of(read_bytes(tuning), 1), now = block_of(read_bytes(path("fit.txt")), 1);
    const std::vector<SectionWords> before = equaliser_sections(was.bytes.data()), after = equaliser_sections(now.bytes.data());
    // Seven bands must keep their words through the fit, the units file and the encoding. Band 2
    // must differ, or a fit that did nothing would pass.
    for (const int b : {0, 1, 5, 6, 7, 8, 9}) EXPECT_EQ(after[b], before[b]) << b;
    EXPECT_NE(after[2], before[2]);
    for (const uint64_t other : {0, 2}) {
        EXPECT_EQ(block_of(read_bytes(path("fit.txt")), other).bytes, block_of(read_bytes(tuning), other).bytes);
    }

    // The same inputs, the same bytes.
    const RunResult again = run_built_program(
        "smartpa-tune", {"fit", tuning, "--mode", "1", "--measured", path("m.frd"), "--bands", "2-4", "--target",
                         "tilt -0.5 dB/oct, bass +3 dB below 150 Hz", "-o", path("again.units")});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(read_bytes(path("again.units")), units);
    // The two runs write to different files, so equal output also shows that the printed report
    // does not depend on where the result goes.
    EXPECT_EQ(again.out, fit.out);
}

TEST_F(FitCommand, TheFitOfAFixedCaseIsTheSameOnEveryMachine) {
    // Built without contraction, the fit gives these designs on x86-64 and, under qemu in
    // the arm64 leg, on arm64: the files in fixtures are what the first one wrote. With the
    // example's speaker, whose ceiling holds the boost at 700 Hz back, the speaker's curves
    // enter the search too.
    ASSERT_TRUE(write_bytes(path("m.frd"), measurement_file()));
    // Just the number of bands and no designs, so the fixtures depend on the measurement and the
    // search and not on the example tuning.
    ASSERT_TRUE(write_bytes(path("flat.txt"), "[0]\nEQ_NBANDS,10\n[END]\n"));
    for (const bool speaker : {false, true}) {
        SCOPED_TRACE(speaker ? "with the speaker" : "without it");
        std::vector<std::string> args = {"fit", path("flat.txt"), "--mode", "0", "--measured", path("m.frd"),
                                         "--bands", "2-9", "-o", path("o.units")};
        if (speaker) args.insert(args.end(), {"--speaker", kSource + "/examples/speaker.toml"});
        const RunResult fit = run_built_program("smartpa-tune", args);
        ASSERT_EQ(fit.exit_code, 0) << fit.err;
        EXPECT_EQ(fit.out.find("\n  its ceiling held band ") != std::string::npos, speaker) << fit.out;
        // Without an output file the encoded tuning goes to standard output, from where it is read
        // back as a block.
        const ModeBlock block = block_of(run_built_program("smartpa-tune", {"encode", path("o.units")}).out);
        std::string designs;
        // One line for each band, in order, with a fixed word for a section that no design
        // matches. Comparing text rather than bytes makes a failure readable. A deliberate change
        // to the search, or to the measurement above, needs both fixtures written anew.
        for (const SectionWords& words : equaliser_sections(block.bytes.data())) {
            FilterDesign design;
            designs += (design_of_words(words, &design) ? design_text(design) : "coefficients") + "\n";
        }
        EXPECT_EQ(designs, read_bytes(kSource + "/tests/fixtures/fit/designs" + (speaker ? "-speaker" : "") + ".txt"))
            << fit.out;
    }
}

TEST_F(FitCommand, FaultsAndUsage) {
    ASSERT_TRUE(write_bytes(path("bad.frd"), "20 80\n10 81\n"));
    ASSERT_TRUE(write_bytes(path("m.frd"), measurement_file()));
    const std::string tuning = kSource + "/examples/tuning.txt";
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string says;
    };
    // The exit codes follow the kind of fault: 2 for arguments that make no sense or do not go
    // together, 3 for a file that cannot be used or a fit that is refused, 7 for a mode the tuning
    // has no section for. Bands 2-7 are well formed, so they pass the argument check and fail only
    // against the mode's five bands, at band 5.
    const Case kCases[] = {
        {{"fit", tuning, "--mode", "0", "--measured", path("bad.frd"), "-o", path("o")}, 3,
         path("bad.frd") + ":2: frequency 10 Hz is not above the one before it"},
        {{"fit", tuning, "--mode", "0", "--measured", path("none.frd"), "-o", path("o")}, 3, "cannot read"},
        {{"fit", tuning, "--mode", "0", "--measured", path("m.frd"), "--bands", "2-7", "-o", path("o")}, 3,
         "cannot fit: band 5 lies outside the cascade: EQ_NBANDS is 5"},
        {{"fit", tuning, "--mode", "0", "--measured", path("m.frd"), "--target", "tilt 1", "-o", path("o")}, 2,
         "--target tilt 1: 'tilt' takes 'tilt T dB/oct'"},
        {{"fit", tuning, "--mode", "0", "--measured", path("m.frd"), "--bands", "4-2", "-o", path("o")}, 2,
         "--bands takes bands"},
        {{"fit", tuning, "--mode", "0", "--measured", path("m.frd"), "--range", "10000-100", "-o", path("o")}, 2,
         "--range takes LOW-HIGH"},
        {{"fit", tuning, "--mode", "0", "--measured", path("m.frd"), "--types", "peak,bell", "-o", path("o")}, 2,
         "--types takes"},
        {{"fit", tuning, "--mode", "0", "--measured", path("m.frd"), "--level", "loud", "-o", path("o")}, 2,
         "--level takes dB"},
        {{"fit", tuning, "--mode", "0", "--measured", path("m.frd"), "--level", "70", "-o", path("o")}, 3,
         "cannot fit: the target's level, 70.00 dB, lies "},
        {{"fit", tuning, "--mode", "0", "--measured", path("m.frd")}, 2, "usage: smartpa-tune fit"},
        {{"fit", tuning, "--mode", "9", "--measured", path("m.frd"), "-o", path("o")}, 7, "no section"},
        // Mode 1 is the receiver, which the example's profile does not play.
        {{"fit", tuning, "--mode", "1", "--measured", path("m.frd"), "--speaker", kSource + "/examples/speaker.toml",
          "-o", path("o")}, 2, "no --speaker PROFILE plays mode 1"},
        {{"fit", tuning, "--mode", "2", "--measured", path("m.frd"), "--excursion-budget", "6", "-o", path("o")}, 2,
         "--excursion-budget and --power-budget go with --speaker PROFILE"},
        {{"plot", tuning, "--mode", "0", "--target", "flat", "-o", path("o.svg")}, 2, "--target and --level go with --measured"},
        {{"plot", tuning, "--mode", "0", "--level", "85", "-o", path("o.svg")}, 2, "--level go with --measured"},
        {{"plot", tuning, tuning, "--mode", "0", "--against-mode", "1", "-o", path("o.svg")}, 2, "usage: smartpa-tune plot"},
        {{"plot", tuning, "--mode", "0", "--measured", path("bad.frd"), "-o", path("o.svg")}, 3, "bad.frd:2:"},
        {{"plot", tuning, "--mode", "0", "--against-mode", "9", "-o", path("o.svg")}, 7, "no section"},
        {{"peq", tuning, "--mode", "0"}, 2, "usage: smartpa-tune peq"},
        {{"peq", tuning, "--mode", "0", "--import", path("m.frd")}, 2, "usage: smartpa-tune peq"},
        {{"peq", tuning, "--mode", "0", "--export", "--bands", "12"}, 2, "--bands takes"},
    };
    for (const Case& c : kCases) {
        // The command and its last argument, enough to find most cases in the table; the expected
        // text in the failure message settles the rest.
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const RunResult run = run_built_program("smartpa-tune", c.args);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

TEST_F(FitCommand, WithTheSpeakerTheExamplesRingtoneLintsClean) {
    // Mode 2 fitted to examples/speaker.frd: without the speaker, band 4 lifts the dip at
    // 900 Hz, where the cone is past Xmax, beyond the excursion budget.
    const std::string tuning = kSource + "/examples/tuning.txt", profile = kSource + "/examples/speaker.toml";
    // The run without the speaker is the counter-check: the same files must then give a warning,
    // so a clean result in the other run is owed to the ceiling.
    for (const bool speaker : {false, true}) {
        SCOPED_TRACE(speaker ? "with the speaker" : "without it");
        std::vector<std::string> args = {"fit", tuning, "--mode", "2", "--measured", kSource + "/examples/speaker.frd",
                                         "-o", path("f.units")};
        if (speaker) args.insert(args.end(), {"--speaker", profile});
        const RunResult fit = run_built_program("smartpa-tune", args);
        ASSERT_EQ(fit.exit_code, 0) << fit.err;
        EXPECT_EQ(fit.out.find("\n  its ceiling held band ") != std::string::npos, speaker) << fit.out;
        EXPECT_EQ(fit.err.find("past Xmax"), std::string::npos) << fit.err;  // the section written, judged
        ASSERT_EQ(run_built_program("smartpa-tune", {"encode", path("f.units"), "-o", path("f.txt")}).exit_code, 0);
        // Both results are linted with the profile, also the one fitted without it, so the same
        // rule judges them and only the fit differs.
        const RunResult lint = run_built_program("smartpa-tune", {"lint", path("f.txt"), "--speaker", profile});
        // Lint returns 1 when it warns and 0 when it finds nothing. The warning is also searched
        // by section and band, so that some other finding cannot stand in for the expected one.
        EXPECT_EQ(lint.exit_code, speaker ? 0 : 1) << lint.out;
        EXPECT_EQ(lint.out.find("warning: section 2, EQ_BIQUAD_COEFF_0[4]: at ") != std::string::npos, !speaker)
            << lint.out;
    }
}

// An equaliser program's graphic curve is a target the bands are fitted to, and the import
// that refuses it says so; as a measurement it is refused.
TEST_F(FitCommand, AGraphicEqualisersCurveIsATarget) {
    ASSERT_TRUE(write_bytes(path("m.frd"), measurement_file()));
    ASSERT_TRUE(write_bytes(path("graphic.txt"), "Preamp: -4.2 dB\nGraphicEQ: 20 2; 200 3; 1000 0; 5000 -2; 20000 -4\n"));
    const std::string tuning = kSource + "/examples/tuning.txt";
    // The import sets bands from filters, and a curve has none. It therefore refuses with exit
    // code 3, and its message gives the command that can use the file, with the user's own path
    // filled in.
    const RunResult import = run_built_program(
        "smartpa-tune", {"peq", tuning, "--mode", "0", "--import", path("graphic.txt"), "-o", path("u")});
    EXPECT_EQ(import.exit_code, 3);
    EXPECT_NE(import.err.find("fit takes it as a target curve, and fits the bands to it: smartpa-tune fit FILE --mode "
                              "N --measured M --target " + path("graphic.txt")),
              std::string::npos)
        << import.err;
    const RunResult fit = run_built_program("smartpa-tune", {"fit", tuning, "--mode", "0", "--measured", path("m.frd"),
                                                             "--target", path("graphic.txt"), "-o", path("fit.units")});
    EXPECT_EQ(fit.exit_code, 0) << fit.err;
    const RunResult measured = run_built_program(
        "smartpa-tune", {"fit", tuning, "--mode", "0", "--measured", path("graphic.txt"), "-o", path("fit.units")});
    EXPECT_EQ(measured.exit_code, 3);
    EXPECT_NE(measured.err.find(path("graphic.txt") + ":2: a GraphicEQ line is an equaliser's gains"), std::string::npos)
        << measured.err;
}

TEST_F(FitCommand, PlotOverlaysNameEachTuning) {
    ASSERT_TRUE(write_bytes(path("m.frd"), measurement_file()));
    const std::string tuning = kSource + "/examples/tuning.txt";
    // Three bands against the five of mode 0 in the example, so the titles below show that each
    // cascade was counted from its own file.
    ASSERT_TRUE(write_bytes(path("other.txt"), "[0]\nEQ_NBANDS,3\n[END]\n"));
    const RunResult files = run_built_program(
        "smartpa-tune", {"plot", tuning, path("other.txt"), "--mode", "0", "--measured", path("m.frd"), "--target",
                         "tilt -1 dB/oct", "-o", path("files.svg")});
    ASSERT_EQ(files.exit_code, 0) << files.err;
    const std::string svg = read_bytes(path("files.svg"));
    // Named by their file names, which differ.
    EXPECT_NE(svg.find("<title>tuning.txt mode 0: cascade of 5 bands"), std::string::npos);
    // The curves are named by file name alone, without the directory, while the subtitle gives the
    // measurement's path as it was typed.
    EXPECT_NE(svg.find("<title>other.txt mode 0: cascade of 3 bands"), std::string::npos);
    EXPECT_NE(svg.find("class=\"subtitle\">measured " + path("m.frd") + ", target tilt -1 dB/oct<"), std::string::npos);
    const RunResult modes = run_built_program(
        "smartpa-tune", {"plot", tuning, "--mode", "1", "--against-mode", "2", "-o", path("modes.svg")});
    ASSERT_EQ(modes.exit_code, 0) << modes.err;
    const std::string both = read_bytes(path("modes.svg"));
    // Both curves come from one file here, so the mode alone tells them apart and the file name is
    // left out of the titles.
    EXPECT_NE(both.find("<title>mode 1: cascade of"), std::string::npos);
    EXPECT_NE(both.find("<title>mode 2: cascade of"), std::string::npos);
    // With no measurement given there must be no measured curve in the plot, not even an empty
    // one.
    EXPECT_EQ(both.find("class=\"measured\""), std::string::npos);
}

}  // namespace

