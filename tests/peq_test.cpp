// Filter lists in and out: where an import puts a list's filters and its preamp, which
// bands it keeps, channels, the export and its round trip, and the peq command on lists
// as room-correction and equaliser programs write them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peq.h"
#include "scratch_dir.h"
#include "sig_craft.h"
#include "tuning_words.h"
#include "units.h"

namespace {

const std::string kSource = SMARTPA_SOURCE_DIR;
// The first word is 1 << 24 and the other four are zero. An OFF filter and a cascade band left
// over by a list are both expected to hold exactly these words.
constexpr SectionWords kFlat = {0x01000000, 0, 0, 0, 0};

// The equaliser of mode 0 of the example: a low-pass and a high-pass, three peaks in the
// cascade (EQ_NBANDS = 5), four dormant peaks and a flat band past it.
std::vector<SectionWords> example_equaliser() {
    // The position in this list is the band number, and the tests below lean on it: bands 0 and 1
    // are the protective ones, 2 to 4 are the cascade's peaks, 5 to 8 are dormant and 9 is flat.
    std::vector<SectionWords> eq;
    for (const char* d : {"lowpass 16 kHz Q 0.7", "highpass 120 Hz Q 0.7", "peak 200 Hz -2 dB Q 1",
                          "peak 800 Hz +1.5 dB Q 1.2", "peak 3 kHz -2.5 dB Q 2", "peak 6 kHz +1.5 dB Q 1",
                          "peak 8 kHz -2 dB Q 2", "peak 10 kHz +1 dB Q 1.4", "peak 12.5 kHz -1.5 dB Q 1.4", "flat"}) {
        eq.push_back(words_of(d));
    }
    return eq;
}

std::string peaks(int count, int first = 1) {
    std::string list;
    for (int k = first; k < first + count; ++k) {
        list += "Filter " + std::to_string(k) + ": ON PK Fc " + std::to_string(100 * k) + " Hz Gain -" +
                std::to_string(k) + " dB Q 1\n";
    }
    return list;
}

// True if some note contains the part; the order of the notes and any further notes do not matter,
// so a test can pin one statement without fixing the rest.
bool noted(const ImportedEqualiser& imported, const std::string& part) {
    for (const std::string& note : imported.notes) {
        if (note.find(part) != std::string::npos) return true;
    }
    return false;
}

// Joins the notes for failure messages, to show what was said when an expected note is not found.
std::string notes_of(const ImportedEqualiser& imported) {
    std::string all;
    for (const std::string& note : imported.notes) all += note + "\n";
    return all;
}

// ---------------------------------------------------------------------------------------
// the lines of a list

TEST(FilterList, LinesOfAListAndTheirFaults) {
    // All ten bands start as a peak that the list does not contain, so a band left alone can be
    // told from one made flat.
    const std::vector<SectionWords> before(10, words_of("peak 100 Hz +1 dB Q 1"));
    const std::string list =
        "Filter Settings file\n"
        "\n"
        "Room EQ V5\n"
        "Dated: 2026-12-24\n"
        "Preamp: 0 dB\n"
        "Filter  1: ON  PK       Fc   1000 Hz  Gain  -3.0 dB  Q  1.41\n"
        "Filter  2: OFF PK       Fc   2000 Hz  Gain  -3.0 dB  Q  1.41\n"
        "Filter  3: ON  LS       Fc    105 Hz  Gain   5.0 dB\n"
        "Filter  4: ON  HSC      Fc    8 kHz   Gain  -2 dB  Q 0.9\n"
        "Filter: ON LPQ Fc 18000Hz Q 0.6\n"
        "Filter  6: ON  None\n"
        "Filter  7: ON  NO Fc 50 Hz Q 10\n";
    ImportedEqualiser eq;
    std::string error;
    // Filter n takes the n-th named band: filter 1 goes to band 2 and filter 7 to band 8. The
    // title lines at the top are passed over without an error.
    ASSERT_TRUE(import_filter_list(list, "eq.txt", {{2, 3, 4, 5, 6, 7, 8}, ""}, before, 10, &eq, &error)) << error;
    EXPECT_EQ(eq.sections[0], before[0]);  // outside the bands
    EXPECT_EQ(eq.sections[9], before[9]);
    EXPECT_EQ(eq.sections[2], words_of("peak 1000 Hz -3 dB Q 1.41"));
    EXPECT_EQ(eq.sections[3], kFlat);  // OFF
    // A shelf given without Q is expected as slope 1, while the HSC line below carries its own Q.
    EXPECT_EQ(eq.sections[4], words_of("lowshelf 105 Hz +5 dB slope 1"));
    EXPECT_EQ(eq.sections[5], words_of("highshelf 8 kHz -2 dB Q 0.9"));
    EXPECT_EQ(eq.sections[6], words_of("lowpass 18 kHz Q 0.6"));  // no number: the place after filter 4
    EXPECT_EQ(eq.sections[7], kFlat);                             // ON None
    EXPECT_EQ(eq.sections[8], words_of("notch 50 Hz Q 10"));
    // All ten bands were in the cascade already, so there is nothing to raise.
    EXPECT_EQ(eq.bands_in_use, 10);

    struct Bad {
        const char* list;
        const char* error;
    };
    const Bad kBad[] = {
        {"Preamp: +1.5 dB\n", "eq.txt:1: Preamp +1.5 dB: a positive preamp raises every frequency"},
        {"Preamp: loud\n", "eq.txt:1: a preamp reads 'Preamp: G dB'"},
        {"Filter 1: ON PK Fc 1000 Hz Gain -3 dB Q 1\nFilter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\n",
         "eq.txt:2: filter 1 is given twice (line 1 too)"},
        {"\nFilter 4: ON PK Fc 1000 Hz Gain -3 dB Q 1\n", "eq.txt:2: filter 4 is beyond the 3 bands it may set"},
        {"Filter 1: ON LP1 Fc 1000 Hz\n", "eq.txt:1: kind LP1 has no design here"},
        {"Filter 1: ON Modal Fc 40 Hz Gain -5 dB Q 3\n", "eq.txt:1: kind Modal has no design here"},
        {"Filter 1: ON PK Fc 1000 Hz Q 1\n", "eq.txt:1: PK takes Gain"},
        {"Filter 1: ON PK Gain 1 dB Q 1\n", "eq.txt:1: PK takes Fc"},
        {"Filter 1: ON NO Fc 1000 Hz\n", "eq.txt:1: NO takes Q"},
        {"Filter 1: ON HP Fc 80 Hz Gain 3 dB\n", "eq.txt:1: HP takes no gain"},
        {"Filter 1: ON PK Fc 1000 Hz Gain -3 dB BW Oct 1\n", "eq.txt:1: BW takes a number after it"},
        {"Filter 1: ON PK Fc 30000 Hz Gain -3 dB Q 1\n", "eq.txt:1: frequency 30000 Hz is at or above the Nyquist"},
        {"Filter 1: MAYBE PK\n", "eq.txt:1: a filter is ON or OFF"},
        {"Filter 0: ON PK Fc 1000 Hz Gain -3 dB Q 1\n", "eq.txt:1: filters count from 1"},
        {"Preamp: -3 dB\nGraphicEQ: 20 -1; 1000 0; 20000 2\n",
         "eq.txt:2: a GraphicEQ line is a curve of gains, which no band holds; fit takes it as a target curve"},
        {"Channel:\nFilter 1: ON PK Fc 1000 Hz Gain -3 dB Q 1\n", "eq.txt:1: a Channel line names its channels"},
        // Anything else (a measurement given by mistake) would flatten the bands.
        {"* Freq(Hz) SPL(dB)\n20 80\n20000 80\n", "eq.txt:3: no Filter or Preamp line: this is no filter list"},
    };
    for (const Bad& c : kBad) {
        SCOPED_TRACE(c.list);
        // A new result for every case, so that the check for empty sections shows a refused list
        // wrote nothing into it.
        ImportedEqualiser untouched;
        EXPECT_FALSE(import_filter_list(c.list, "eq.txt", {{2, 3, 4}, ""}, before, 10, &untouched, &error));
        // rfind() with position 0 can match only at the start, so this is a prefix test; the
        // message may go on with more detail than the table spells out.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_TRUE(untouched.sections.empty());
    }
}

// ---------------------------------------------------------------------------------------
// where the filters go

// By default the list takes the bands a list sets, in the cascade and then past it, and
// never a protective band or one that would bring a protective band into the cascade.
TEST(FilterList, ByDefaultTheProtectiveBandsAreKept) {
    const std::vector<SectionWords> example = example_equaliser();
    // Only band 7 differs from the example. The notch lies past the cascade of five, so it does
    // nothing until the count is raised over it.
    std::vector<SectionWords> guarded_past = example;  // a dormant notch at band 7
    guarded_past[7] = words_of("notch 50 Hz Q 8");
    struct Case {
        const char* what;
        const std::vector<SectionWords>* equaliser;
        int filters;
        std::vector<int> bands;  // where filters 1, 2, ... land
        int in_use;              // EQ_NBANDS after, or -1: refused
        const char* says;        // a note, or the refusal in part
    };
    // With five bands in use, filters fill bands 2 to 4 first. Five filters also need 5 and 6, so
    // the count becomes 7; eight reach band 9 and make it 10. With the notch in band 7 only bands
    // 2 to 6 remain, because taking band 8 or 9 would pull the notch into the cascade. The line in
    // a refusal is that of the first filter without a place: 9 for nine filters, 6 for six against
    // five bands.
    const Case kCases[] = {
        {"three peaks", &example, 3, {2, 3, 4}, 5, "bands 0 and 1 kept (lowpass 16 kHz Q 0.7 and highpass 120 Hz Q 0.7)"},
        {"one peak: the others of the cascade flat", &example, 1, {2}, 5, "bands 0 and 1 kept"},
        {"five: two dormant bands taken in", &example, 5, {2, 3, 4, 5, 6}, 7,
         "EQ_NBANDS raised from 5 to 7, so that the cascade takes in every filter of the list; the dormant designs "
         "it takes in are replaced: band 5's peak 6 kHz +1.5 dB Q 1 and band 6's peak 8 kHz -2 dB Q 2"},
        {"eight: every band a list sets", &example, 8, {2, 3, 4, 5, 6, 7, 8, 9}, 10, "EQ_NBANDS raised from 5 to 10"},
        {"nine: one too many", &example, 9, {}, -1,
         "l.txt:9: the list has 9 filters, and 8 bands can take them: bands 2 to 9; bands 0 and 1 of the cascade "
         "are protective and kept; name the bands with --bands, or shorten the list"},
        {"a dormant notch stops the bands past the cascade", &guarded_past, 6, {}, -1,
         "l.txt:6: the list has 6 filters, and 5 bands can take them: bands 2 to 6; bands 0 and 1 of the cascade "
         "are protective and kept; band 7, past EQ_NBANDS = 5, holds notch 50 Hz Q 8, which would join "
         "the cascade; name the bands with --bands, or shorten the list"},
        {"up to it the bands are taken", &guarded_past, 5, {2, 3, 4, 5, 6}, 7, "EQ_NBANDS raised from 5 to 7"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ImportedEqualiser imported;
        std::string error;
        // The empty options name neither bands nor a channel, which selects the default placement.
        const bool done = import_filter_list(peaks(c.filters), "l.txt", {}, *c.equaliser, 5, &imported, &error);
        if (c.in_use < 0) {
            EXPECT_FALSE(done);
            // A refusal must match word for word, while a note below needs only to contain its
            // text.
            EXPECT_EQ(error, c.says);
            continue;
        }
        ASSERT_TRUE(done) << error;
        EXPECT_EQ(imported.bands_in_use, c.in_use);
        EXPECT_TRUE(noted(imported, c.says)) << notes_of(imported);
        for (int b = 0; b < 10; ++b) {
            const auto at = std::find(c.bands.begin(), c.bands.end(), b);
            // The 2 and 5 restate the setup: two protective bands and a cascade of five before the
            // import.
            const bool tonal_in_use = b >= 2 && b < 5;
            // Three outcomes per band. A band in the list of landing places holds its filter,
            // numbered from its position there plus one; a tonal band of the old cascade that got
            // no filter is flat; any other band keeps its old words. With one peak, band 2 holds
            // it, 3 and 4 are flat, and 0, 1 and 5 to 9 are unchanged.
            const SectionWords expected =
                at != c.bands.end() ? words_of("peak " + std::to_string(100 * (at - c.bands.begin() + 1)) + " Hz -" +
                                               std::to_string(at - c.bands.begin() + 1) + " dB Q 1")
                : tonal_in_use      ? kFlat
                                    : (*c.equaliser)[b];
            EXPECT_EQ(imported.sections[b], expected) << "band " << b;
        }
    }
}

// --bands names the bands: a protective one named is replaced with a note, and a filter
// past the cascade raises EQ_NBANDS only where every band it brings in is named.
TEST(FilterList, BandsNamedAreTakenAndThePlugInAppliesThem) {
    // The same example serves every import below, and each one starts from these words rather than
    // from the result of the one before.
    const std::vector<SectionWords> example = example_equaliser();
    ImportedEqualiser imported;
    std::string error;
    ASSERT_TRUE(import_filter_list(peaks(3), "l.txt", {{1, 2, 3}, ""}, example, 5, &imported, &error)) << error;
    EXPECT_EQ(imported.sections[1], words_of("peak 100 Hz -1 dB Q 1"));
    // Band 4 is in the cascade but not named, so it keeps its peak; under the default placement it
    // would have been made flat.
    EXPECT_EQ(imported.sections[4], example[4]);
    EXPECT_TRUE(noted(imported, "band 1, named by --bands, held highpass 120 Hz Q 0.7; it now holds filter 1, "
                                "peak 100 Hz -1 dB Q 1"))
        << notes_of(imported);

    // 2-5 with a filter in band 5: the plug-in applies it, for EQ_NBANDS is raised.
    ASSERT_TRUE(import_filter_list(peaks(4), "l.txt", {{2, 3, 4, 5}, ""}, example, 5, &imported, &error)) << error;
    // The fourth filter goes to the fourth named band, 5, so the cascade has to cover bands 0 to
    // 5, which is a count of 6.
    EXPECT_EQ(imported.bands_in_use, 6);
    EXPECT_EQ(imported.sections[5], words_of("peak 400 Hz -4 dB Q 1"));
    EXPECT_TRUE(noted(imported, "EQ_NBANDS raised from 5 to 6")) << notes_of(imported);
    // Without a filter there, band 5 stays out of the cascade.
    ASSERT_TRUE(import_filter_list(peaks(3), "l.txt", {{2, 3, 4, 5}, ""}, example, 5, &imported, &error)) << error;
    // Naming a band is not enough to raise the count; a filter has to land past the cascade. The
    // result object still held 6 from the import before, so this also shows that the count is set
    // anew.
    EXPECT_EQ(imported.bands_in_use, 5);
    // A band past the cascade that would bring one not named into it is refused.
    EXPECT_FALSE(import_filter_list(peaks(4), "l.txt", {{2, 3, 4, 7}, ""}, example, 5, &imported, &error));
    // Filter 4 lands in band 7, which would need a count of 8 and bring in bands 5 and 6 as well.
    // The message names the first band in the way.
    EXPECT_EQ(error, "l.txt:4: filter 4 goes to band 7, past EQ_NBANDS = 5: raising the count would bring band 5 "
                     "(peak 6 kHz +1.5 dB Q 1), which --bands does not name, into the cascade; name it too, or set "
                     "bands below 5");
}

// A negative preamp is a plain-gain section in a free flat band; it is never refused.
TEST(FilterList, APreampBecomesAGainSection) {
    const std::vector<SectionWords> example = example_equaliser();
    // The words are the same as the example's; only the count passed with them differs, 9 instead
    // of 5.
    std::vector<SectionWords> nine_in_use = example;  // band 9, past the cascade, is flat
    struct Case {
        const char* what;
        std::string list;
        const std::vector<SectionWords>* equaliser;
        int in_use_before;
        int band;        // where the gain goes; -1: left out
        int in_use;      // EQ_NBANDS after
        const char* says;
    };
    // The filters are placed first and the gain takes the lowest flat band left. Two peaks fill 2
    // and 3, so the gain goes to 4; one peak leaves 3 and 4, so -2 and -1.5 dB add up to -3.5 dB
    // in band 3. Seven peaks fill 2 to 8, and the flat band 9 joins with a count of 10. Three
    // peaks fill the cascade and band 5 holds a dormant peak, so the gain is dropped with a note,
    // although band 9 is flat.
    const Case kCases[] = {
        {"a band of the cascade left flat", "Preamp: -6 dB\n" + peaks(2), &example, 5, 4, 5,
         "the list's Preamp -6 dB is band 4: gain -6 dB"},
        {"Preamp lines add up", "Preamp: -2 dB\nPreamp: -1.5 dB\n" + peaks(1), &example, 5, 3, 5,
         "Preamp -3.5 dB is band 3"},
        {"a flat band past the cascade, which is raised", "Preamp: -3 dB\n" + peaks(7), &example, 5, 9, 10,
         "the list's Preamp -3 dB is band 9, past the cascade: EQ_NBANDS raised to 10 for it"},
        {"no band free", "Preamp: -3 dB\n" + peaks(3), &example, 5, -1, 5,
         "the list's Preamp -3 dB is left out: no band is free for it (no flat band in the cascade, and band 5 "
         "past it holds peak 6 kHz +1.5 dB Q 1); the cascade peaks at "},
        {"nine in use", "Preamp: -3 dB\n" + peaks(7), &nine_in_use, 9, 9, 10, "is band 9, past the cascade"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ImportedEqualiser imported;
        std::string error;
        ASSERT_TRUE(import_filter_list(c.list, "l.txt", {}, *c.equaliser, c.in_use_before, &imported, &error))
            << error;
        EXPECT_TRUE(noted(imported, c.says)) << notes_of(imported);
        EXPECT_EQ(imported.bands_in_use, c.in_use);
        int gains = 0;
        for (int b = 0; b < 10; ++b) {
            FilterDesign design;
            // Flat bands must not count as gains: the case with no free band still has flat band 9
            // and expects none. Words that no design gives are passed over too.
            if (!design_of_words(imported.sections[b], &design) || design.type != FilterType::kGain) continue;
            ++gains;
            EXPECT_EQ(b, c.band);
        }
        // Together with the band check in the loop, this demands exactly one gain section in the
        // expected place, or none at all when the preamp is left out.
        EXPECT_EQ(gains, c.band < 0 ? 0 : 1);
    }
    // The gain of the note that leaves it out is the cascade's peak.
    ImportedEqualiser imported;
    std::string error;
    // Three filters fill bands 2 to 4, so the preamp has nowhere to go and the note about the peak
    // appears. The gain is the whole cascade's, not the single filter's 6 dB: the other sections
    // take a little away at 1 kHz, which leaves +5.9 dB.
    ASSERT_TRUE(import_filter_list("Preamp: -3 dB\nFilter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1\n"
                                   "Filter 2: ON PK Fc 100 Hz Gain -1 dB Q 1\nFilter 3: ON PK Fc 200 Hz Gain -1 dB Q 1\n",
                                   "l.txt", {}, example, 5, &imported, &error));
    EXPECT_TRUE(noted(imported, "the cascade peaks at +5.9 dB at 1 kHz")) << notes_of(imported);
}

// Lines before the first Channel line and those under "all" belong to every channel; the others
// belong to the channel named last. Here L gets filters 1 and 3 and R gets filters 1, 2 and 3.
TEST(FilterList, ChannelsAreChosen) {
    const std::vector<SectionWords> example = example_equaliser();
    const std::string stereo =
        "Preamp: -4 dB\n"
        "Channel: L\n"
        "Preamp: -1 dB\n"
        "Filter 1: ON PK Fc 1000 Hz Gain 3 dB Q 1\n"
        "Channel: R\n"
        "Filter 1: ON PK Fc 2000 Hz Gain 2 dB Q 1\n"
        "Filter 2: ON PK Fc 3000 Hz Gain -2 dB Q 1\n"
        "Channel: all\n"
        "Filter 3: ON PK Fc 90 Hz Gain -1 dB Q 2\n";
    ImportedEqualiser imported;
    std::string error;
    EXPECT_FALSE(import_filter_list(stereo, "s.txt", {}, example, 5, &imported, &error));
    EXPECT_EQ(error, "s.txt:2: the list has filters for channels L and R, and the equaliser is one channel: take "
                     "one with --channel NAME");
    EXPECT_FALSE(import_filter_list(stereo, "s.txt", {{}, "C"}, example, 5, &imported, &error));
    EXPECT_EQ(error, "s.txt:2: the list has no channel C: its channels are L and R");

    // The channel name matches whatever its case.
    ASSERT_TRUE(import_filter_list(stereo, "s.txt", {{}, "r"}, example, 5, &imported, &error)) << error;
    EXPECT_EQ(imported.sections[2], words_of("peak 2 kHz +2 dB Q 1"));
    EXPECT_EQ(imported.sections[3], words_of("peak 3 kHz -2 dB Q 1"));
    EXPECT_EQ(imported.sections[4], words_of("peak 90 Hz -1 dB Q 2"));
    // R takes only the common -4 dB, since the -1 dB stands under L. Its three filters leave no
    // flat band in the cascade, so only the note is checked.
    EXPECT_TRUE(noted(imported, "Preamp -4 dB")) << notes_of(imported);  // the lines before any Channel line
    ASSERT_TRUE(import_filter_list(stereo, "s.txt", {{}, "L"}, example, 5, &imported, &error)) << error;
    EXPECT_EQ(imported.sections[2], words_of("peak 1 kHz +3 dB Q 1"));
    // Filters keep their numbered places: L has no filter 2, so band 3 stays free while filter 3
    // goes to band 4. The gap then takes the preamp, -4 and -1 dB added to -5 dB.
    EXPECT_EQ(imported.sections[3], words_of("gain -5 dB"));
    EXPECT_EQ(imported.sections[4], words_of("peak 90 Hz -1 dB Q 2"));  // Channel: all
    EXPECT_TRUE(noted(imported, "Preamp -5 dB is band 3")) << notes_of(imported);

    // A list without Channel lines is accepted for any channel asked for, and a note says so
    // instead of a refusal.
    ASSERT_TRUE(import_filter_list(peaks(1), "m.txt", {{}, "L"}, example, 5, &imported, &error)) << error;
    EXPECT_TRUE(noted(imported, "the list names no channel: its filters are for every channel, L among them"));
}

// ---------------------------------------------------------------------------------------
// out and back

TEST(FilterList, ExportThenImportGivesTheSameWordsAndKinds) {
    // Nearly every band is a different kind, with both ways of giving a shelf's width (slope and
    // Q) and frequencies and gains that are not round, so digits lost in the text would change the
    // words.
    std::vector<SectionWords> eq = {
        words_of("lowpass 16 kHz Q 0.7"),          words_of("highpass 123.456 Hz Q 0.7071"),
        words_of("peak 1234.5 Hz -3.33 dB Q 1.41"), words_of("lowshelf 105 Hz +5 dB slope 1"),
        words_of("highshelf 8 kHz -2 dB slope 0.8"), words_of("notch 60 Hz Q 12"),
        words_of("allpass 500 Hz Q 0.5"),           words_of("bandpass 2 kHz Q 3"),
        kFlat,                                      words_of("lowshelf 80 Hz +4.25 dB Q 0.6"),
    };
    // With all ten bands named in order, band b is filter b + 1 both on the way out and on the way
    // back.
    const std::vector<int> every = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // And the defaults' own equaliser, whose designs are found from their words.
    const ModeBlock defaults = block_of("[0]\n[END]\n");
    for (const std::vector<SectionWords>& sections : {eq, equaliser_sections(defaults.bytes.data())}) {
        std::string text, error;
        ASSERT_TRUE(export_filter_list(sections, every, &text, &error)) << error;
        // Both equalisers open with a low-pass in band 0 and hold no plain gain, so one expected
        // beginning serves for the two.
        EXPECT_EQ(text.rfind("Preamp: 0 dB\nFilter 1: ON LPQ Fc ", 0), 0u) << text;
        ImportedEqualiser back;
        // The import starts from ten flat bands, so every other word in the result has to come
        // from the text.
        ASSERT_TRUE(import_filter_list(text, "list", {every, ""}, std::vector<SectionWords>(10, kFlat), 10, &back,
                                       &error))
            << error << "\n" << text;
        EXPECT_EQ(back.sections, sections) << text;
    }
    std::string text, error;
    // Filter numbers count places in the list of bands given, not the bands themselves: band 2 is
    // filter 1 and band 8 is filter 2. A flat band is written as OFF None, so it keeps its number.
    ASSERT_TRUE(export_filter_list(eq, {2, 8}, &text, &error));
    EXPECT_EQ(text, "Preamp: 0 dB\nFilter 1: ON PK Fc 1234.5 Hz Gain -3.33 dB Q 1.41\nFilter 2: OFF None\n");

    // A gain band is the preamp; its place has no line, and the gain comes back there.
    std::vector<SectionWords> with_gain = eq;
    with_gain[8] = words_of("gain -4.5 dB");
    // Band 8, second in the list, now holds the gain. It becomes the Preamp line and its number is
    // skipped, so band 9 is still filter 3.
    ASSERT_TRUE(export_filter_list(with_gain, {2, 8, 9}, &text, &error)) << error;
    EXPECT_EQ(text, "Preamp: -4.5 dB\nFilter 1: ON PK Fc 1234.5 Hz Gain -3.33 dB Q 1.41\n"
                    "Filter 3: ON LSC Fc 80 Hz Gain 4.25 dB Q 0.6\n");
    ImportedEqualiser back;
    // The bands before this import are those of eq, where band 8 is flat. Filter 1 returns to band
    // 2 and filter 3 to band 9, which leaves band 8 free for the preamp, so the gain comes back
    // where it was.
    ASSERT_TRUE(import_filter_list(text, "list", {{2, 8, 9}, ""}, eq, 10, &back, &error)) << error;
    EXPECT_EQ(back.sections, with_gain);
    // Two gain bands are refused rather than added together, since one Preamp line could not tell
    // them apart on the way back.
    with_gain[9] = words_of("gain -1 dB");
    EXPECT_FALSE(export_filter_list(with_gain, {8, 9}, &text, &error));
    EXPECT_EQ(error, "bands 8 and 9 hold plain gains, and a filter list carries one preamp");
    // These words differ from a flat section by a 5 in the second place, and no design produces
    // them. The change stays in eq for the imports below, which name only band 3 and so never
    // export band 4.
    eq[4] = {1 << 24, 5, 0, 0, 0};
    EXPECT_FALSE(export_filter_list(eq, {4}, &text, &error));
    EXPECT_EQ(error, "band 4 holds coefficients that no design gives word for word; a filter list cannot carry it");

    // Each kind comes back as itself; at 0 dB a peak and a shelf are one section, and the
    // import says so.
    struct Kind {
        const char* line;
        const char* back;  // the filter exported again
    };
    const Kind kKinds[] = {
        {"ON PK Fc 1000 Hz Gain -3 dB Q 1.41", "ON PK Fc 1000 Hz Gain -3 dB Q 1.41"},
        {"ON LS Fc 105 Hz Gain 5 dB", "ON LS Fc 105 Hz Gain 5 dB"},
        {"ON LSC Fc 105 Hz Gain 5 dB Q 0.71", "ON LSC Fc 105 Hz Gain 5 dB Q 0.71"},
        {"ON HS Fc 10000 Hz Gain -2 dB", "ON HS Fc 10000 Hz Gain -2 dB"},
        {"ON HSC Fc 10000 Hz Gain -2 dB Q 0.7", "ON HSC Fc 10000 Hz Gain -2 dB Q 0.7"},
        {"ON LPQ Fc 18000 Hz Q 0.6", "ON LPQ Fc 18000 Hz Q 0.6"},
        {"ON HPQ Fc 40 Hz Q 0.5", "ON HPQ Fc 40 Hz Q 0.5"},
        {"ON NO Fc 50 Hz Q 10", "ON NO Fc 50 Hz Q 10"},
        {"ON AP Fc 500 Hz Q 0.5", "ON AP Fc 500 Hz Q 0.5"},
        {"ON BP Fc 2000 Hz Q 3", "ON BP Fc 2000 Hz Q 3"},
        {"ON HSC Fc 8000 Hz Gain 0 dB Q 0.7", "ON PK Fc 8000 Hz Gain 0 dB Q 0.7"},
    };
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.line);
        ImportedEqualiser imported;
        ASSERT_TRUE(import_filter_list(std::string("Filter 1: ") + k.line + "\n", "list", {{3}, ""}, eq, 10,
                                       &imported, &error))
            << error;
        ASSERT_TRUE(export_filter_list(imported.sections, {3}, &text, &error)) << error;
        EXPECT_EQ(text, std::string("Preamp: 0 dB\nFilter 1: ") + k.back + "\n");
        // The texts are compared, not the pointers. A line that comes back unchanged must leave no
        // note, and the one that comes back as another kind must leave exactly one.
        EXPECT_EQ(imported.notes.size(), std::string(k.line) == k.back ? 0u : 1u) << notes_of(imported);
    }
    ImportedEqualiser zero;
    ASSERT_TRUE(import_filter_list("Filter 1: ON HSC Fc 8000 Hz Gain 0 dB Q 0.7\n", "list", {{3}, ""}, eq, 10, &zero,
                                   &error));
    EXPECT_TRUE(noted(zero, "filter 1 (HSC at 0 dB) passes its input unchanged, and its words are those of peak "
                            "8 kHz 0 dB Q 0.7, as which decode and --export show it"))
        << notes_of(zero);
}

// ---------------------------------------------------------------------------------------
// the command

class PeqCommand : public ScratchDir {};

// Runs the built program through the whole circle for each mode: export, import of that text into
// the same tuning, encode. The result goes to the scratch directory, so the example file itself
// stays as it is.
TEST_F(PeqCommand, ExportThenImportGivesTheSameFile) {
    const std::string tuning = kSource + "/examples/tuning.txt";
    for (const char* mode : {"0", "1", "2"}) {
        SCOPED_TRACE(mode);
        // No bands are named, so the export chooses them itself, and the import below has to
        // choose the same ones for the circle to close.
        const RunResult out = run_built_program("smartpa-tune", {"peq", tuning, "--mode", mode, "--export"});
        ASSERT_EQ(out.exit_code, 0) << out.err;
        EXPECT_EQ(out.out.rfind("Preamp: 0 dB\nFilter 1: ON PK ", 0), 0u) << out.out;  // bands 2 to 4
        ASSERT_TRUE(write_bytes(path("list.txt"), out.out));
        const RunResult in = run_built_program(
            "smartpa-tune", {"peq", tuning, "--mode", mode, "--import", path("list.txt"), "-o", path("u")});
        ASSERT_EQ(in.exit_code, 0) << in.err;
        // The import's output is encoded before the comparison, so both sides are read as tuning
        // files by block_of().
        const RunResult encode = run_built_program("smartpa-tune", {"encode", path("u")});
        ASSERT_EQ(encode.exit_code, 0) << encode.err;
        const uint64_t m = std::stoul(mode);
        // The whole block of the mode is compared, not only its equaliser, so an import that
        // disturbed another setting would fail here.
        EXPECT_EQ(block_of(encode.out, m).bytes, block_of(read_bytes(tuning), m).bytes);
    }
}

// Lists as the programs that write them write them, on the example and on files with free
// bands: each is written, with no hand edit, or refused with its cause, and the
// protective bands keep their words unless --bands names them.
TEST_F(PeqCommand, ListsOtherProgramsWrite) {
    const std::string example = kSource + "/examples/tuning.txt";
    // Two protective bands in a cascade of two, and eight flat bands after them, so a list can add
    // its filters without replacing a tonal design.
    ASSERT_TRUE(write_bytes(path("guarded.units"),
                            "[0]\nEQ_NBANDS = 2\n"
                            "EQ_BIQUAD_COEFF_0 = highpass 80 Hz Q 0.7; lowpass 18 kHz Q 0.7; flat; flat; flat\n"
                            "EQ_BIQUAD_COEFF_5 = flat; flat; flat; flat; flat\n[END]\n"));
    // Nothing is protective and nothing is in use, so all ten bands are open and the count starts
    // from 0.
    ASSERT_TRUE(write_bytes(path("free.units"),
                            "[0]\nEQ_NBANDS = 0\nEQ_BIQUAD_COEFF_0 = flat; flat; flat; flat; flat\n"
                            "EQ_BIQUAD_COEFF_5 = flat; flat; flat; flat; flat\n[END]\n"));
    // The two setups are written in units and encoded once here; the imports below work on the
    // encoded files.
    for (const char* name : {"guarded", "free"}) {
        ASSERT_EQ(run_built_program("smartpa-tune", {"encode", path(std::string(name) + ".units"), "-o",
                                                     path(std::string(name) + ".txt")})
                      .exit_code,
                  0);
    }
    const std::string autoeq =
        "Preamp: -6.4 dB\n"
        "Filter 1: ON LSC Fc 105 Hz Gain 5.8 dB Q 0.70\n"
        "Filter 2: ON PK Fc 180 Hz Gain -3.1 dB Q 0.52\n"
        "Filter 3: ON PK Fc 2400 Hz Gain 4.2 dB Q 2.10\n"
        "Filter 4: ON PK Fc 4700 Hz Gain -2.5 dB Q 3.40\n"
        "Filter 5: ON HSC Fc 10000 Hz Gain -3.0 dB Q 0.70\n";
    std::string ten = "Preamp: -2.1 dB\n";
    for (int k = 1; k <= 10; ++k) {
        ten += "Filter " + std::to_string(k) + ": ON PK Fc " + std::to_string(90 * k) + " Hz Gain -1.5 dB Q 2\n";
    }
    const std::string stereo =
        "Channel: L\nPreamp: -2 dB\nFilter 1: ON PK Fc 1000 Hz Gain 2 dB Q 1\n"
        "Channel: R\nPreamp: -3 dB\nFilter 1: ON PK Fc 1200 Hz Gain 3 dB Q 1\n";
    struct Shape {
        const char* what;
        std::string list;
        std::vector<std::string> options;
        // per file (example, guarded, free): "" written, else the refusal in part
        std::vector<std::string> refusal;
    };
    // Refusals are listed in the order of files[] below, and a bare ":1:" checks only the line. In
    // the last shape, filter 4 goes to band 5 in each file. The free file starts at a count of 0,
    // so its bands 0 and 1 join the cascade without being named, and since they are flat the
    // import still goes through.
    const Shape kShapes[] = {
        {"peaks only", "Filter 1: ON PK Fc 1000 Hz Gain -3 dB Q 1.41\nFilter 2: ON PK Fc 250 Hz Gain -2 dB Q 1\n"
                       "Filter 3: ON PK Fc 4000 Hz Gain 1.5 dB Q 2\n",
         {}, {"", "", ""}},
        {"shelves and a negative preamp", autoeq, {}, {"", "", ""}},
        {"stereo", stereo, {}, {":1: the list has filters for channels L and R", ":1:", ":1:"}},
        {"stereo, one channel taken", stereo, {"--channel", "R"}, {"", "", ""}},
        {"a graphic equaliser", "Preamp: -5.1 dB\nGraphicEQ: 20 -3.2; 1000 0; 10000 2.1; 20000 1.5\n", {},
         {":2: a GraphicEQ line is a curve of gains, which no band holds; fit takes it as a target curve",
          ":2:", ":2:"}},
        {"CR LF and a byte-order mark",
         "\xEF\xBB\xBFPreamp: -1 dB\r\nFilter 1: ON PK Fc 1000 Hz Gain 1 dB Q 1\r\nFilter 2: ON HS Fc 9 kHz Gain -1 dB\r\n",
         {}, {"", "", ""}},
        {"titles and comments",
         "Filter Settings file\n\nRoom EQ V5.20\nDated: 24 Dec 2026\n# Generic\nNotes:\n"
         "Equaliser: Generic\nAverage 1\nFilter  1: ON  PK       Fc   63.5 Hz  Gain  -7.2 dB  Q  4.80\n"
         "Filter  2: ON  PK       Fc    128 Hz  Gain  -4.0 dB  Q  3.10\nFilter  3: OFF None\nFilter  4: OFF None\n",
         {}, {"", "", ""}},
        {"ten filters", ten, {},
         {":10: the list has 10 filters, and 8 bands can take them", ":10: the list has 10 filters, and 8 bands", ""}},
        {"a positive preamp", "Preamp: 2 dB\nFilter 1: ON PK Fc 1000 Hz Gain -3 dB Q 1\n", {},
         {":1: Preamp 2 dB: a positive preamp", ":1:", ":1:"}},
        {"bands named, past the cascade", "Filter 1: ON PK Fc 1000 Hz Gain -3 dB Q 1\nFilter 2: ON PK Fc 200 Hz Gain 1 dB Q 1\n"
                                          "Filter 3: ON PK Fc 300 Hz Gain 1 dB Q 1\nFilter 4: ON PK Fc 400 Hz Gain 1 dB Q 1\n",
         {"--bands", "2-5"}, {"", "", ""}},
    };
    // The order is that of the refusal column in each shape; the two have to be changed together.
    const std::string files[] = {example, path("guarded.txt"), path("free.txt")};
    for (const Shape& s : kShapes) {
        ASSERT_TRUE(write_bytes(path("list.txt"), s.list));
        for (size_t f = 0; f < 3; ++f) {
            SCOPED_TRACE(std::string(s.what) + " on " + files[f]);
            std::vector<std::string> args = {"peq", files[f], "--mode", "0", "--import", path("list.txt"), "-o",
                                             path("u")};
            // The options go last, after the common arguments, and are empty for most shapes.
            args.insert(args.end(), s.options.begin(), s.options.end());
            const RunResult run = run_built_program("smartpa-tune", args);
            if (!s.refusal[f].empty()) {
                // A refused list has its own exit code, 3, and the message carries the list's full
                // path followed by the line.
                EXPECT_EQ(run.exit_code, 3) << run.err;
                EXPECT_NE(run.err.find(path("list.txt") + s.refusal[f]), std::string::npos) << run.err;
                // A refused import has no output to examine, and the file at path("u") could be
                // left from an earlier shape.
                continue;
            }
            ASSERT_EQ(run.exit_code, 0) << run.err;
            const RunResult encode = run_built_program("smartpa-tune", {"encode", path("u")});
            ASSERT_EQ(encode.exit_code, 0) << encode.err;
            const ModeBlock was = block_of(read_bytes(files[f])), now = block_of(encode.out);
            const std::vector<SectionWords> before = equaliser_sections(was.bytes.data());
            const std::vector<SectionWords> after = equaliser_sections(now.bytes.data());
            // The shape that names its bands may replace protective ones, so it is exempt from the
            // check that follows.
            const bool named = !s.options.empty() && s.options[0] == "--bands";
            for (int b = 0; b < 10; ++b) {
                // Bands that a list may set are free to change. What remains is the protective
                // ones, which must come through with their exact words.
                if (list_sets_band(before[b]) || named) continue;
                EXPECT_EQ(after[b], before[b]) << "protective band " << b;
            }
            // Every filter of the list is in the cascade the plug-in applies.
            const int in_use = equaliser_bands_in_use(now.bytes.data());
            for (int b = in_use; b < 10; ++b) {
                // Past the count a band may keep its old design or be made flat, but new words
                // there would be a filter that is never applied. When all ten bands are in use the
                // loop has nothing to check.
                EXPECT_TRUE(after[b] == before[b] || after[b] == kFlat) << "band " << b << " set past EQ_NBANDS";
            }
        }
    }
}

}  // namespace
