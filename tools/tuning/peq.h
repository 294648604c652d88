// Filter lists, the parametric-equaliser text that room-correction programs read and
// write, and the equaliser's bands.
//
//   Preamp: -6.2 dB
//   Filter 1: ON PK Fc 1000 Hz Gain -3.0 dB Q 1.41
//   Filter 2: ON LSC Fc 105 Hz Gain 5 dB Q 0.71
//   Filter 3: OFF None
//
// Filter K stands for the K-th band a list may set (FilterListPlaces); a filter without a
// number takes the place after the one before it. Kinds, at 48 kHz: PK (peak: Fc, Gain,
// Q), LS and HS (shelves: Fc, Gain, and Q, or slope 1 when there is none), LSC and HSC
// (shelves with Q), LP and HP (Fc, Q 0.7071 when there is none), LPQ and HPQ (Fc, Q), NO
// (notch), AP (all-pass) and BP (band-pass, 0 dB at Fc), each with Fc and Q. Fc may be in
// Hz or kHz. A filter marked OFF is skipped, and so is ON None. Preamp lines add up; the
// sum, 0 dB or below, becomes a plain-gain section (the design "gain G dB"). "Channel: L
// R" makes the lines after it, up to the next Channel line, apply to those channels
// ("all": to every one); lines before any apply to every channel. Every other line (a
// title, a date, notes) is passed over.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "filter_design.h"

// Whether a band is one a list sets: flat, a peak, a shelf or a plain gain (a list's
// preamp). Every other band (a high- or low-pass, notch, band-pass, all-pass, or
// coefficients no design gives) is protective, and an import keeps it unless named.
bool list_sets_band(const SectionWords& section);

// The bands of the cascade (0 to bands_in_use - 1) that a list sets: what an export lists
// by default, and where an import puts a list's filters first.
std::vector<int> list_bands_in_use(const std::vector<SectionWords>& equaliser, int bands_in_use);

struct FilterListPlaces {
    // Filter K goes to bands[K - 1] (rising, 0 to 9); every band named that no filter sets
    // is made flat. Empty: filter K goes to the K-th of the bands in use that a list sets,
    // then of the bands past them (from bands_in_use on, up to the first protective one),
    // and the bands in use that a list sets and no filter does are made flat.
    std::vector<int> bands;
    // The channel whose lines are taken (any case); empty for a list without channels.
    std::string channel;
};

struct ImportedEqualiser {
    std::vector<SectionWords> sections;  // the ten, the list's laid over them
    int bands_in_use = 0;                // EQ_NBANDS: raised to take in every band a filter sets
    std::vector<std::string> notes;      // what a person should know: kept, replaced, raised, left out
};

// The equaliser (ten sections, bands_in_use of them in the cascade) with the filter list
// text laid over it. A filter that lands past bands_in_use raises the count to take it in,
// and only where every band that brings into the cascade is one the list sets (named in
// places.bands, or flat). A negative preamp goes into a free flat band of the cascade, or
// else into band bands_in_use when that is flat (raising the count by one); when neither
// is free it is left out, with a note that gives the cascade's peak gain. A free band is
// first one of the list's places that no line names (an export leaves its gain band
// unnamed, so the gain comes back where it was), then any flat band of the cascade.
// False, with the fault as "label:LINE: message" in error and *result untouched, for: a
// line it cannot read, a kind without a design here, a design that is no section of the
// block, a filter numbered twice or beyond the bands it may set (the count named), a band
// past the cascade that would bring a design places.bands does not name into it, a
// positive preamp, channels without places.channel (naming them) or a channel the list
// does not have, a GraphicEQ line (fit takes it as a target), or a text with no Filter or
// Preamp line at all.
bool import_filter_list(std::string_view text, const std::string& label, const FilterListPlaces& places,
                        const std::vector<SectionWords>& equaliser, int bands_in_use, ImportedEqualiser* result,
                        std::string* error);

// The list of the equaliser's bands named by bands, in their order: the preamp (the gain
// of the one plain-gain band among them, else 0 dB), then Filter K for the K-th band (a
// flat band as OFF None; the gain band has no line), its numbers in the fewest digits that read
// back to the same design; importing it to the same bands gives back the same words.
// False, with a message, for a band that holds coefficients no design gives, a design that
// no kind carries word for word, or two plain-gain bands.
bool export_filter_list(const std::vector<SectionWords>& equaliser, const std::vector<int>& bands,
                        std::string* text, std::string* error);
