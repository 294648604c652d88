// Filter designs in units: their words, their responses, their text, and the words that
// are exactly a design.
#include "filter_design.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "encoding.h"
#include "model.h"
#include "param_block.h"
#include "tuning_words.h"

namespace {

// Runs the two steps that can refuse a design, the text parser and then the conversion to words,
// and returns the message of the one that failed. The && keeps a design that did not parse from
// reaching design_words, so the parser's message is not replaced. An accepted design gives
// "accepted", which begins with none of the messages in the table below, so it fails its case
// there.
std::string refusal_of(const char* text) {
    FilterDesign design;
    std::string message;
    SectionWords words{};
    if (parse_design(text, &design, &message) && design_words(design, &words, &message)) {
        return "accepted";
    }
    return message;
}

// The expected levels come from filter theory, not from recorded output. A low-pass or high-pass
// has a magnitude of Q at its corner, so Q 0.7071068 gives 20 log10(0.7071068) = -3.0103 dB. A
// shelf reaches half its gain in dB at its corner, so +6 dB at 200 Hz reads 3 dB there.
TEST(FilterDesign, ResponsesAtTheCornerAndFarFromIt) {
    struct Case {
        const char* design;
        double frequency;
        double db;          // expected magnitude
        double tolerance;   // or, with db = -INFINITY, the most it may be
    };
    // A tolerance of 0 demands an exact 0 dB, which only the flat rows ask for. The stop-band rows
    // give a ceiling instead: a second-order high-pass at 100 Hz is down by about 40 log10(100/20)
    // = 28 dB at 20 Hz, so its ceiling is -27.
    const Case kCases[] = {
        {"flat", 1000, 0, 0},
        {"flat", 23999, 0, 0},
        {"peak 1000 Hz +6 dB Q 1.4", 1000, 6, 0.001},
        {"peak 1000 Hz +6 dB Q 1.4", 20, 0, 0.01},
        {"peak 1000 Hz +6 dB Q 1.4", 24000, 0, 0.01},
        {"peak 5 kHz -9 dB Q 4", 5000, -9, 0.001},
        {"lowshelf 200 Hz +6 dB slope 1", 200, 3, 0.01},
        {"lowshelf 200 Hz +6 dB slope 1", 20, 6, 0.05},
        {"lowshelf 200 Hz +6 dB slope 1", 20000, 0, 0.01},
        {"highshelf 5 kHz -6 dB Q 0.7071", 5000, -3, 0.01},
        {"highshelf 5 kHz -6 dB Q 0.7071", 24000, -6, 0.001},
        {"highshelf 5 kHz -6 dB Q 0.7071", 20, 0, 0.001},
        {"lowpass 1 kHz Q 0.7071068", 1000, -3.0103, 0.001},
        {"lowpass 1 kHz Q 0.7071068", 20, 0, 0.001},
        {"lowpass 1 kHz Q 0.7071068", 20000, -INFINITY, -50},
        {"lowpass 1 kHz Q 2", 1000, 6.0206, 0.001},  // |H| = Q at the corner
        {"highpass 100 Hz Q 0.7071068", 100, -3.0103, 0.01},
        {"highpass 100 Hz Q 0.7071068", 20000, 0, 0.001},
        {"highpass 100 Hz Q 0.7071068", 20, -INFINITY, -27},
        {"bandpass 2 kHz Q 2", 2000, 0, 0.001},
        {"bandpass 2 kHz Q 2", 20, -INFINITY, -35},
        {"notch 1 kHz Q 4", 1000, -INFINITY, -60},
        {"notch 1 kHz Q 4", 20, 0, 0.001},
        {"notch 1 kHz Q 4", 20000, 0, 0.001},
        {"allpass 1 kHz Q 0.7", 1000, 0, 0.0001},
        {"allpass 1 kHz Q 0.7", 20, 0, 0.0001},
        {"allpass 1 kHz Q 0.7", 20000, 0, 0.0001},
        {"gain -6 dB", 20, -6, 1e-6},
        {"gain -6 dB", 20000, -6, 1e-6},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.design) + " at " + std::to_string(c.frequency) + " Hz");
        // The response is taken from the design's words, so it includes their rounding to 24
        // fraction bits. The tolerances have to leave room for that as well as for the distance
        // from the corner.
        const double db = section_db(biquad_of(words_of(c.design)), c.frequency);
        // -INFINITY only marks a row as having a ceiling. It cannot go through EXPECT_NEAR,
        // because any finite level is infinitely far from it.
        if (c.db == -INFINITY) {
            EXPECT_LT(db, c.tolerance);
        } else {
            EXPECT_NEAR(db, c.db, c.tolerance);
        }
    }
}

TEST(FilterDesign, RefusedDesignsSayWhy) {
    // The message column holds the start of the expected message, so a row may stop before a long
    // list or a detail that is free to change.
    struct Case {
        const char* design;
        const char* message;
    };
    // Several rows sit just past a limit. A gain of -151 dB is 2.82e-8, or 0.47 of a step of
    // 2^-24, and rounds to 0, while -150 dB would be 0.53 of a step and round to 1. A gain of +43
    // dB is 141.254, past the word's limit of 128, while +42 dB is 125.9 and would fit. For the
    // steep shelf, A = 10^(12/40) = 1.995, and (A + 1/A)(1/S - 1) + 2, whose root the usual shelf
    // formula takes, turns negative just above S = 5.03.
    const Case kCases[] = {
        {"", "no filter design"},
        {"peaking 1000 Hz +2 dB Q 1", "\"peaking\" is not a filter type (flat, peak,"},
        {"peak 1000 +2 dB Q 1", "\"1000\" needs a unit after it (Hz, kHz or dB)"},
        {"peak Hz +2 dB Q 1", "\"Hz\" needs a number before it"},
        {"peak 1000 Hz +2 dB Q", "Q needs a number after it"},
        {"peak 1000 Hz +2 dB Q 1 extra", "\"extra\" needs a number before it"},
        {"peak 1000 Hz +2 dB Q 1x", "\"1x\" is not a number"},
        {"peak 1000 Hz 1000 Hz Q 1", "the frequency is given twice"},
        {"peak 1000 Hz Q 1", "peak needs F Hz G dB Q q"},
        {"lowshelf 100 Hz +2 dB", "lowshelf needs F Hz G dB Q q (or slope s)"},
        {"lowpass 1000 Hz +2 dB Q 1", "lowpass takes no gain"},
        {"notch 1000 Hz slope 1", "notch takes Q, not a slope"},
        {"lowshelf 100 Hz +2 dB Q 1 slope 1", "lowshelf takes Q or a slope, not both"},
        {"flat 1000 Hz", "flat takes nothing after it"},
        {"gain 1 kHz -6 dB", "gain takes its gain alone: gain G dB"},
        {"gain -6 dB Q 1", "gain takes its gain alone"},
        {"gain", "gain takes its gain alone"},
        {"gain -151 dB", "gain -151 dB rounds to b0 = 0: the section would pass nothing"},
        {"gain +43 dB", "b0 = 141.254 does not fit a word"},
        {"peak 24000 Hz +2 dB Q 1", "frequency 24000 Hz is at or above the Nyquist frequency"},
        {"lowpass 30 kHz Q 0.7", "frequency 30000 Hz is at or above the Nyquist frequency"},
        {"lowpass 0 Hz Q 0.7", "frequency 0 Hz is not above 0 Hz"},
        {"highpass -5 Hz Q 0.7", "frequency -5 Hz is not above 0 Hz"},
        {"peak 1000 Hz +2 dB Q 0", "Q 0 is not above 0"},
        {"bandpass 1000 Hz Q -1", "Q -1 is not above 0"},
        {"highshelf 1000 Hz +2 dB slope 0", "slope 0 is not above 0"},
        {"lowshelf 100 Hz +12 dB slope 6", "slope 6 is too steep for 12 dB (at most about 5.03)"},
        {"peak 1000 Hz +100 dB Q 0.1", "b0 = 206.953 does not fit a word (-128 to just below 128)"},
        // Stable as designed; the rounding puts a pole on the unit circle.
        {"lowpass 1 Hz Q 10000", "unstable once rounded to 24 fraction bits (a1 = -33554431, a2 = 16777216)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.design);
        const std::string message = refusal_of(c.design);
        // Searching backwards from position 0 can match only at position 0, so this tests for a
        // prefix. The full message is printed when it differs.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    }
}

// Covers the freedoms of the written form: Hz or kHz, letter case, spaces or tabs, a unit joined
// to its number, an optional plus sign, exponents, and the settings in any order.
TEST(FilterDesign, EveryWayOfWritingADesignGivesItsWords) {
    struct Case {
        const char* canonical;
        const char* other;
    };
    const Case kCases[] = {
        {"peak 1000 Hz +2 dB Q 1.4", "peak 1 kHz 2 dB Q 1.4"},
        {"peak 1000 Hz +2 dB Q 1.4", "PEAK  1000Hz\t+2dB q 1.4"},
        {"peak 1000 Hz +2 dB Q 1.4", "peak Q 1.4 +2 dB 1e3 Hz"},
        {"peak 1000 Hz +2 dB Q 1.4", "peak 1e3Hz +2.0 dB Q 14e-1"},
        {"lowshelf 1234.5678 Hz -3 dB slope 1", "lowshelf 1.2345678 kHz -3 dB slope 1"},
        {"lowpass 15 kHz Q 0.7", "lowpass 15000 hz Q .7"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.other);
        // Compares the rounded words, not the parsed numbers, so 1.2345678 kHz may differ from
        // 1234.5678 Hz in the last bit of a double and still pass.
        EXPECT_EQ(words_of(c.other), words_of(c.canonical));
    }
}

// The text form, and reading it back to the same words.
TEST(FilterDesign, TextFormReadsBackToTheSameDesign) {
    struct Case {
        const char* written;
        const char* text;
    };
    // The rows fix the form of the text: kHz from 1000 Hz up but Hz for 999.5, a plus sign on a
    // positive gain, no sign on a zero gain even when it was written as -0, and plain decimals
    // where 1e-3 was written.
    const Case kCases[] = {
        {"flat", "flat"},
        {"peak 1000 Hz 2 dB Q 1.4", "peak 1 kHz +2 dB Q 1.4"},
        {"peak 999.5 Hz -0 dB Q 1", "peak 999.5 Hz 0 dB Q 1"},
        {"lowshelf 12500 Hz -1.5 dB slope 0.5", "lowshelf 12.5 kHz -1.5 dB slope 0.5"},
        {"highshelf 1234.5678 Hz +3 dB Q 0.7071067811865476",
         "highshelf 1.2345678 kHz +3 dB Q 0.7071067811865476"},
        {"lowpass 23999.999999 Hz Q 0.1", "lowpass 23.999999999 kHz Q 0.1"},
        {"notch 0.001 Hz Q 1e-3", "notch 0.001 Hz Q 0.001"},
        {"gain 3dB", "gain +3 dB"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.written);
        FilterDesign design, back;
        std::string message;
        ASSERT_TRUE(parse_design(c.written, &design, &message)) << message;
        EXPECT_EQ(design_text(design), c.text);
        ASSERT_TRUE(parse_design(design_text(design), &back, &message)) << message;
        EXPECT_EQ(back.type, design.type);
        // These comparisons of numbers are exact, so the text must carry every digit needed to
        // restore the value, such as the 16 digits of Q 0.7071067811865476. Negative zero compares
        // equal to zero, so the row written with -0 dB passes although its text drops the sign.
        EXPECT_EQ(back.frequency, design.frequency);
        EXPECT_EQ(back.gain_db, design.gain_db);
        EXPECT_EQ(back.q, design.q);
        EXPECT_EQ(back.slope, design.slope);
    }
}

// Each type's traits are its own: the keyword its text form starts with and reads back
// as, and the fields it is written with.
TEST(FilterDesign, EachTypeHasItsOwnTraits) {
    ASSERT_EQ(filter_types().size(), 10u);
    for (const FilterTypeTraits& t : filter_types()) {
        SCOPED_TRACE(t.keyword);
        // Compares addresses, so traits_of must return the very entry of the table. If two entries
        // had the same type, at least one of them would fail here.
        EXPECT_EQ(&traits_of(t.type), &t);
        FilterDesign design;
        design.type = t.type;
        const std::string text = design_text(design);
        // For a text with no space, such as "flat", find gives npos and substr returns the whole
        // text.
        EXPECT_EQ(text.substr(0, text.find(' ')), t.keyword);
        std::string written = t.keyword;
        // Builds the shortest design that the flags say the type accepts, such as "peak 1 kHz Q 1
        // +2 dB", or the bare keyword for flat. A wrong flag makes the parser refuse it: has_gain
        // set for lowpass would add a gain that lowpass does not take.
        if (t.has_frequency) written += " 1 kHz Q 1";
        if (t.has_gain) written += " +2 dB";
        FilterDesign back;
        std::string message;
        EXPECT_EQ(parse_design(written, &back, &message), true) << message;
        EXPECT_EQ(back.type, t.type);
    }
    // The loop never looks at is_shelf, so it is checked here on named types.
    EXPECT_TRUE(traits_of(FilterType::kLowShelf).is_shelf && traits_of(FilterType::kHighShelf).is_shelf);
    EXPECT_FALSE(traits_of(FilterType::kPeak).is_shelf);
    EXPECT_FALSE(traits_of(FilterType::kGain).has_frequency || traits_of(FilterType::kFlat).has_frequency);
}

// Whatever design gave the words, the one found gives the same words and reads back to
// itself; designs written in few digits are found as written.
TEST(FilterDesign, WordsOfADesignAreRecognised) {
    struct Case {
        const char* written;
        const char* found;  // nullptr: any design with the same words
    };
    // Many designs can round to the same words, and the rows with a text also fix which one is
    // found. For instance, -6.0205999 dB and -6.0206 dB both give b0 = 8388608, and the shorter
    // one is expected.
    const Case kCases[] = {
        {"flat", "flat"},
        {"peak 1000 Hz +2 dB Q 1.4", "peak 1 kHz +2 dB Q 1.4"},
        {"peak 440 Hz 0 dB Q 3", "peak 440 Hz 0 dB Q 3"},
        {"peak 18 kHz -12 dB Q 0.5", "peak 18 kHz -12 dB Q 0.5"},
        {"lowshelf 100 Hz +3 dB slope 1", "lowshelf 100 Hz +3 dB slope 1"},
        {"lowshelf 35 Hz -8 dB Q 0.5", "lowshelf 35 Hz -8 dB Q 0.5"},
        {"highshelf 8 kHz +4.5 dB slope 0.7", "highshelf 8 kHz +4.5 dB slope 0.7"},
        {"highshelf 2 kHz -6 dB Q 0.9", "highshelf 2 kHz -6 dB Q 0.9"},
        {"lowpass 300 Hz Q 0.5", "lowpass 300 Hz Q 0.5"},
        {"highpass 20 Hz Q 0.7", "highpass 20 Hz Q 0.7"},
        {"bandpass 2 kHz Q 2", "bandpass 2 kHz Q 2"},
        {"notch 60 Hz Q 10", "notch 60 Hz Q 10"},
        {"allpass 1.5 kHz Q 0.7", "allpass 1.5 kHz Q 0.7"},
        {"gain -6 dB", "gain -6 dB"},
        {"gain +12.5 dB", "gain +12.5 dB"},
        // A plain gain of half: b0 = 0.5.
        {"gain -6.0205999 dB", "gain -6.0206 dB"},
        // Many digits, and low frequencies where many designs share the words.
        {"highpass 24.456 Hz Q 0.60068", nullptr},
        {"lowshelf 131.88 Hz -13.2227 dB slope 0.677974", nullptr},
        {"peak 4732.64 Hz +1.2447 dB Q 0.591106", nullptr},
        {"highshelf 21.7998 Hz -10.6427 dB slope 0.775904", nullptr},
        {"lowpass 300 Hz Q 0.7071067811865476", nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.written);
        const SectionWords words = words_of(c.written);
        FilterDesign found, back;
        // Stops the test when nothing is found, since the steps below would otherwise work on a
        // design that was never filled in.
        ASSERT_TRUE(design_of_words(words, &found));
        const std::string text = design_text(found);
        if (c.found != nullptr) {
            EXPECT_EQ(text, c.found);
        }
        std::string message;
        SectionWords again{};
        ASSERT_TRUE(parse_design(text, &back, &message)) << message;
        ASSERT_TRUE(design_words(back, &again, &message)) << message;
        // This is the check that holds for every row, with or without an expected text: the design
        // found, once written out and read back, must give all five words again.
        EXPECT_EQ(again, words) << text;
    }
}

TEST(FilterDesign, WordsNoDesignGivesStayCoefficients) {
    // Returns a design's words with one of them raised by a single step of 2^-24. The index
    // follows the order b0, b1, b2, a1, a2.
    const auto off_by_one = [](const char* design, int index) {
        SectionWords words = words_of(design);
        words[index] += 1;
        return words;
    };
    // Each row breaks a relation that its filter type keeps. A peak has b1 = a1, a low-pass has b2
    // = b0, an all-pass has b2 = 1 and a band-pass has b1 = 0, so one step off is enough. In the
    // pole row, a2 = 20000000 / 16777216 = 1.19, which puts the poles at a radius of about 1.09.
    const struct {
        const char* what;
        SectionWords words;
    } kCases[] = {
        {"all zeros", {0, 0, 0, 0, 0}},
        {"a plain gain of -1, which no dB gives", {-16777216, 0, 0, 0, 0}},
        {"a pole outside the unit circle", {16777216, 0, 0, 0, 20000000}},
        {"a peak with b1 off", off_by_one("peak 1000 Hz +2 dB Q 1.4", 1)},
        {"a low-pass with b2 off", off_by_one("lowpass 300 Hz Q 0.5", 2)},
        {"an all-pass with b2 off", off_by_one("allpass 1.5 kHz Q 0.7", 2)},
        {"a band-pass with b1 off", off_by_one("bandpass 2 kHz Q 2", 1)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        FilterDesign found;
        EXPECT_FALSE(design_of_words(c.words, &found)) << design_text(found);
    }
}

// The built-in equaliser and MBDRC sections are these designs, word for word: the design
// beside each initialiser in param_block.h, and what decode prints for it.
TEST(FilterDesign, DefaultSectionsAreTheirDesigns) {
    struct Case {
        const char* section;
        const char* design;  // nullptr: no design gives these words
    };
    // Section numbers run on from one coefficient group to the next, so the groups ending in _5
    // start at section 5. A label must match the place's label exactly.
    const Case kCases[] = {
        {"EQ_BIQUAD_COEFF_0 section 0", "lowpass 14.9999997 kHz Q 0.7"},
        {"EQ_BIQUAD_COEFF_0 section 1", "highpass 100 Hz Q 0.7"},
        {"EQ_BIQUAD_COEFF_0 section 2", "peak 250 Hz -3 dB Q 1"},
        {"EQ_BIQUAD_COEFF_0 section 3", "peak 1 kHz +2 dB Q 1.4"},
        {"EQ_BIQUAD_COEFF_0 section 4", "peak 3.5 kHz -2 dB Q 2"},
        {"EQ_BIQUAD_COEFF_5 section 5", "peak 6 kHz +1.5 dB Q 1"},
        {"EQ_BIQUAD_COEFF_5 section 6", "peak 8 kHz -2 dB Q 2"},
        {"EQ_BIQUAD_COEFF_5 section 7", "peak 10 kHz +1 dB Q 1.4"},
        {"EQ_BIQUAD_COEFF_5 section 8", "peak 12.5 kHz -1.5 dB Q 1.4"},
        {"EQ_BIQUAD_COEFF_5 section 9", "flat"},
        {"MBDRC_BIQUAD_COEFF_0 section 0", "lowpass 300 Hz Q 0.704689"},
        {"MBDRC_BIQUAD_COEFF_0 section 1", "highpass 300 Hz Q 0.7071067"},
        {"MBDRC_BIQUAD_COEFF_0 section 2", "lowpass 2 kHz Q 0.7071068"},
        {"MBDRC_BIQUAD_COEFF_0 section 3", "highpass 2 kHz Q 0.7071068"},
        {"MBDRC_BIQUAD_COEFF_0 section 4", nullptr},
        {"MBDRC_BIQUAD_COEFF_5 section 5", nullptr},
        {"MBDRC_BIQUAD_COEFF_5 section 9", nullptr},
    };
    const uint8_t* block = model_defaults();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.section);
        SectionWords words{};
        bool placed = false;
        // Finds the section by its label and reads its words from the default block.
        for (const FilterSectionPlace& place : filter_section_places()) {
            if (place.label != c.section) continue;
            words = section_words_at(block, place);
            placed = true;
        }
        // Without this check a mistyped label would leave the words all zero. No design gives
        // those, so a row with nullptr would pass without having looked at any section.
        ASSERT_TRUE(placed);
        FilterDesign found;
        if (c.design == nullptr) {
            EXPECT_FALSE(design_of_words(words, &found)) << design_text(found);
            continue;
        }
        // The rows with a design are checked both ways: the design must give the block's words,
        // and the words must lead back to the same text. Changing a default section therefore
        // means changing its row here too.
        EXPECT_EQ(words, words_of(c.design));
        ASSERT_TRUE(design_of_words(words, &found));
        EXPECT_EQ(design_text(found), c.design);
    }
}

}  // namespace
