// smartpa-tune decode, diff, encode and table: the words of the block in the units of
// their encodings, and back.
//
// The units format (what decode prints and encode reads), one item a line:
//   # a comment, to the end of any line
//   NAME = VALUE, VALUE, ...   as many values as the variable takes (a pair takes one)
//   PREFIX_ = SECTION          a section spread over PREFIX_B0 to PREFIX_A2
//   [N]                        starts section N of the output; [END] ends it
// Values by encoding: integer 12, -3 or 0x1f; fraction -6, 0.5 or 1.5e-3, stored as
// round(x * 2^24); level -10 dB ("dB" optional), stored as round(2^24 * log2(10^(dB/20)));
// filter per section a design (filter_design.h) or five coefficients b0, b1, b2, a1, a2
// as fractions (";" may part the sections; decode writes a design where the words are
// exactly one's); pair64 one fraction, written as its low and high words; date 2019-06-18;
// version the whole word, 0x01120768. Rounding is to the nearest integer, halves to even.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "filter_design.h"
#include "lint.h"
#include "param_block.h"

struct ModeBlock {
    std::array<uint8_t, PARAM_BLOCK_SIZE> bytes{};
    std::map<uint64_t, uint64_t> line_of_offset;  // variable offset -> line of the record that set it
    bool read_complete = false;                   // else only the sections before the fault load
    uint64_t sections = 0;
    uint64_t end_line = 0;  // of the section's end, [END]
};

// The block the plug-in builds for mode from a tuning file's read: the defaults with the
// mode's section laid over them, as without device values. False, with a message, when
// the file has no section for mode. The read is not repeated: one read gives every mode.
bool mode_block_of(const TuningRead& read, uint64_t mode, ModeBlock* block, std::string* error);

// mode_block_of a read of bytes without lint's report.
bool build_mode_block(std::string_view bytes, uint64_t mode, ModeBlock* block, std::string* error);

// A filter section as the units format writes it: the design whose words it holds, or its
// five coefficients b0, b1, b2, a1, a2 as fractions parted by ", ".
std::string section_text(const SectionWords& words);

// A variable's words at block in its units, as the units format writes them: its values
// (format_values) parted by values_separator.
std::string format_variable(const VariableTableEntry& entry, const uint8_t* block);

// The same one value a text: each section of a filter variable (its design, or its five
// coefficients parted by ", "), each fraction of a pair, or each word.
std::vector<std::string> format_values(const VariableTableEntry& entry, const uint8_t* block);

// What parts the values of a variable in the units format: "; " between the sections of
// a filter variable, ", " otherwise.
const char* values_separator(const VariableTableEntry& entry);

// The equaliser's ten sections (equaliser_sections, encoding.h) laid into block, the lines
// that had set them forgotten.
void set_equaliser_sections(ModeBlock* block, const std::vector<SectionWords>& sections);

// EQ_NBANDS set to count in block, the line that had set it forgotten.
void set_equaliser_bands_in_use(ModeBlock* block, int count);

// A whole units file whose encoding loads with block as mode's: [mode] ... [END] after
// sections 0 to mode - 1 holding the blocks of those modes of read (of the tuning file
// block was built from, named path). heading: comment lines to start with.
std::string units_file_text(const TuningRead& read, uint64_t mode, const ModeBlock& block, const std::string& path,
                            const std::string& heading);

// A whole units file of every section the plug-in keeps from read, each as the block of
// its mode, with block in place of mode's when it is given (a fit's or an import's):
// encode gives back a file whose every mode's block is that. heading: comment lines.
std::string every_section_units_text(const TuningRead& read, const std::string& heading, uint64_t mode = 0,
                                     const ModeBlock* block = nullptr);

// The same handed to sink a section at a time (the heading first), for an output many
// times its file (a file of many small sections decodes to 300 times its size): false
// when sink refused a piece.
bool every_section_units(const TuningRead& read, const std::string& heading,
                         const std::function<bool(std::string_view)>& sink, uint64_t mode = 0,
                         const ModeBlock* block = nullptr);

// Every variable of the block in the units format (word 0 once, as PARAM_VERSION), with
// a comment naming the line that set it where the file did.
std::string decode_text(const ModeBlock& block);

// The variables whose words differ between two blocks, in table order (word 0 once, as
// PARAM_VERSION).
std::vector<const VariableTableEntry*> differing_variables(const ModeBlock& from, const ModeBlock& to);

// "-NAME = ..." and "+NAME = ..." for each variable whose words differ; "" when none do.
std::string diff_text(const ModeBlock& from, const ModeBlock& to);

// Tuning-file lines for a text in the units format. False when any line is wrong; each
// fault is added to errors as "label:LINE: message", and tuning is then not written.
// When given, units_lines gets, for each line of tuning, the line of units it comes from,
// and notes "label:LINE: warning: ..." for what encodes but has no effect: a variable (or
// its word) set again in the same section. encode_units_judged (rules.h) also applies
// the rules of meaning.
bool encode_units(std::string_view units, const std::string& label, std::string* tuning,
                  std::vector<std::string>* errors, std::vector<uint64_t>* units_lines = nullptr,
                  std::vector<std::string>* notes = nullptr);

// Each variable's offset, count, encoding and default, in its units.
std::string encoding_table_text();
