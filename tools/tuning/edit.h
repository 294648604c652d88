// Values changed in place in one section of a tuning file, line by line: the studio's
// edits and smartpa-tune set. Every line not edited keeps its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "units.h"

// One value to set: a variable of the block and its value in units, as decode prints it
// ("-6", "-10 dB", "peak 1 kHz +2 dB Q 1.4; flat; flat; flat; flat"); or, as NAME[K],
// value K alone of a variable of several (a section of a filter array, a fraction of a
// pair, a word), from 0, its other values as they are.
struct ValueEdit {
    std::string name;
    std::string value;
};

struct EditFault {
    std::string message;
    std::string variable;  // the edit's name, when one edit is at fault
};

// The lines of bytes, without their line feeds.
std::vector<std::string_view> lines_of(std::string_view bytes);

// The tuning file's bytes with the edits laid into section mode: each edited variable's
// record line replaced where the section sets it (its last line, the one that wins),
// added before the section's end line where it does not. A value that gives the words
// already there leaves its line alone, so an edit typed back to what it was changes no
// byte; changed gets the names of the variables whose words change. False, with a fault
// and edited unspecified, when the file has no section mode, an edit is not a known
// variable with a value in its units, or NAME[K] names no value of NAME (K past them, or
// more than one value given).
bool edit_section(std::string_view bytes, uint64_t mode, const std::vector<ValueEdit>& edits,
                  std::string* edited, std::vector<std::string>* changed, EditFault* fault);

// edit_section, with the block of section mode before the edits and after them, its lines
// those of edited, from the one read of bytes that the edit takes: what a preview and a save
// judge without reading the file again.
bool edit_section(std::string_view bytes, uint64_t mode, const std::vector<ValueEdit>& edits,
                  std::string* edited, std::vector<std::string>* changed, EditFault* fault, ModeBlock* before,
                  ModeBlock* after);
