// The rules of meaning: what a block's values do, judged only where the block's layout,
// its value encodings or the plain meaning of a pair of names fix what a value means.
// Every tool that judges a tuning (lint, encode, sign, the studio, the host) takes its
// findings from the one table of rules here; the README lists the rules and their grounds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "units.h"

enum class Severity {
    kError,    // the block cannot be what anyone meant: refused by encode and sign
    kWarning,  // the block may be meant, but it is worth a look
};

const char* severity_name(Severity severity);  // "error", "warning"

struct RuleOptions {
    // The largest gain of the equaliser's cascade that passes without a warning, in dB.
    double boost_budget_db = 12.0;
};

struct Finding {
    Severity severity;
    const char* rule;      // the rule's name in the table, such as "unstable-section"
    const char* ground;    // what of the layout, the encodings or the names the rule follows from
    int64_t section;       // the file's section (the mode), or -1 for a block on its own
    uint64_t line;         // the line of the file that set the value; 0 when none did
    std::string variable;  // EQ_BIQUAD_COEFF_0, SIG_FILT_PARAM_ (its five _B0 to _A2), EQ_NBANDS
    int index;             // the band or section within the variable or group; -1 for none
    std::string reason;    // what is wrong, and what of the layout or encodings says so
    std::string action;    // what to do
    std::vector<uint64_t> offsets;  // the variables it judges, by byte offset, the one named first
};

// "error: section 0, EQ_BIQUAD_COEFF_0 band 3: reason; action (grounds: ...)": a finding's
// text, as the tools print it after "FILE:LINE: " (without "section N, " for a block on
// its own).
std::string finding_text(const Finding& finding);

// One rule of the table: what it judges, on what ground, and its check.
struct Rule {
    const char* name;
    Severity severity;
    const char* ground;  // what of the layout, the encodings or the names it follows from, in a phrase
    // Appends the rule's findings on a block of PARAM_BLOCK_SIZE bytes, each with its
    // variable and index; section and line are the caller's to fill.
    void (*check)(const uint8_t* block, const RuleOptions& options, std::vector<Finding>* findings);
};

// The table: every rule, in the order their findings are listed.
const std::vector<Rule>& rules();

// The findings of every rule on a block of PARAM_BLOCK_SIZE bytes (section -1, line 0).
std::vector<Finding> check_block(const uint8_t* block, const RuleOptions& options);

// The findings on the block of mode built from a file, each with the line of the file
// (block.line_of_offset) that set the variable it names, or else the last line that set
// one it judges (the defaults give no finding, so a finding has a line of the file).
std::vector<Finding> check_mode_block(const ModeBlock& block, uint64_t mode, const RuleOptions& options);

// The findings on every section of a tuning file that the plug-in keeps, in section
// order: of a read (lint.h), or of bytes.
std::vector<Finding> check_tuning_read(const TuningRead& read, const RuleOptions& options);
std::vector<Finding> check_tuning_text(std::string_view bytes, const RuleOptions& options);

// Whether any finding is an error.
bool has_error(const std::vector<Finding>& findings);

// Each error finding on the block of mode, as "path:LINE: error: ...": what a tool that
// takes the block as it is (the host, plot) notes on standard error.
std::vector<std::string> error_notes(const std::string& path, const ModeBlock& block, uint64_t mode);

// What stands between a tuning file and its signature, each as "path:LINE: message": the
// fault where its read fails (the plug-in would keep only the sections before it), and
// every error finding. Empty when the file may be signed.
std::vector<std::string> release_faults(const std::string& path, std::string_view bytes);

// encode_units, then the rules over the tuning it gives: false when a line is wrong or
// any section of it has an error finding, each error as "label:LINE: error: ..." at the
// line of units that set the value, and tuning then not written. Warnings, and notes
// such as a variable set twice in one section, go to notes as "label:LINE: warning: ...".
// Units without any [N] are judged as a section over the defaults.
bool encode_units_judged(std::string_view units, const std::string& label, const RuleOptions& options,
                         std::string* tuning, std::vector<std::string>* errors,
                         std::vector<std::string>* notes);
