// Filter lists, the parametric-equaliser text that room-correction programs read and
// write, and the equaliser's bands.
//
//   Preamp: 0 dB
//   Filter 1: ON PK Fc 1000 Hz Gain -3.0 dB Q 1.41
//   Filter 2: ON LSC Fc 105 Hz Gain 5 dB Q 0.71
//   Filter 3: OFF None
//
// Filter N stands for the N-th band of a list of bands (such as 2 to 9); a filter without
// a number takes the place after the one before it. Kinds, at 48 kHz: PK (peak: Fc, Gain,
// Q), LS and HS (shelves: Fc, Gain, and Q, or slope 1 when there is none), LSC and HSC
// (shelves with Q), LP and HP (Fc, Q 0.7071 when there is none), LPQ and HPQ (Fc, Q), NO
// (notch), AP (all-pass) and BP (band-pass, 0 dB at Fc), each with Fc and Q. Fc may be in
// Hz or kHz. A filter marked OFF is skipped, and so is ON None. Every other line (a title,
// a date, notes) is passed over. A Preamp line other than 0 dB is refused: no word of the
// block is known to be a plain gain.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "filter_design.h"

// The equaliser's ten sections with the bands of the list laid over them: the N-th band
// of bands takes filter N, and each band of bands that no filter sets is flat; the
// others keep what equaliser holds. False, with equaliser untouched and each fault as
// "label:LINE: message" in error, for a line it cannot read, a kind without a design
// here, a design that is no section of the block, a filter numbered twice or beyond the
// bands, or a non-zero preamp.
bool import_filter_list(std::string_view text, const std::string& label, const std::vector<int>& bands,
                        std::vector<SectionWords>* equaliser, std::string* error);

// The list of the equaliser's bands named by bands, in their order: Preamp: 0 dB, then
// Filter N for the N-th band (a flat band as OFF None), its numbers in the fewest digits
// that read back to the same design. False, with a message, for a band
// that holds coefficients no design gives, or a design that no kind carries word for word.
bool export_filter_list(const std::vector<SectionWords>& equaliser, const std::vector<int>& bands,
                        std::string* text, std::string* error);
