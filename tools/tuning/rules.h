// The rules of meaning: what a block's values do, judged only where the block's layout,
// its value encodings or the plain meaning of a pair of names fix what a value means.
// Every tool that judges a tuning (lint, encode, sign, the studio, the host) takes its
// findings from the one table of rules here; the README lists the rules and their grounds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "speaker_profile.h"
#include "units.h"

enum class Severity {
    kError,    // the block cannot be what anyone meant: refused by encode and sign
    kWarning,  // the block may be meant, but it is worth a look
};

const char* severity_name(Severity severity);  // "error", "warning"

struct RuleOptions {
    // The largest gain of the equaliser's cascade that passes without a warning, in dB.
    double boost_budget_db = 12.0;
    // Whether the tool takes --boost-budget DB: the warning then advises it.
    bool takes_boost_budget = false;
    // The speakers the modes play (--speaker PROFILE): each mode is judged with the profile
    // whose modes hold it (profile_for_mode). Without one, no rule that uses a profile runs.
    std::vector<SpeakerProfile> speakers;
    // How far the equaliser may drive the cone past Xmax beyond a flat cascade, and the
    // coil's pink-noise power past its rating beyond a flat cascade, without a warning.
    double excursion_budget_db = 3.0;
    double power_budget_db = 3.0;
};

struct Finding {
    Severity severity;
    const char* rule;      // the rule's name in the table, such as "unstable-section"
    const char* ground;    // what of the layout, the encodings or the names the rule follows from
    int64_t section;       // the file's section (the mode), or -1 for a block on its own
    uint64_t line;         // the line of the file that set the value; 0 when none did
    std::string variable;  // EQ_BIQUAD_COEFF_0, SIG_FILT_PARAM_ (its five _B0 to _A2), EQ_NBANDS
    int index;             // the section or value within the variable, from 0; -1 for the whole
    std::string reason;    // what is wrong, and what of the layout or encodings says so
    std::string action;    // what to do
    std::vector<uint64_t> offsets;  // the variables it judges, by byte offset, the one named first
};

// "section 0, EQ_BIQUAD_COEFF_0[3]": where a finding is, as smartpa-tune set takes the
// variable (without "section N, " for a block on its own).
std::string finding_place(const Finding& finding);

// "FILE:LINE: error: section 0, EQ_BIQUAD_COEFF_0[3]: reason; action (grounds: ...)": the
// one line every tool prints for a finding, file being the file whose line it names.
std::string finding_line(const std::string& file, const Finding& finding);

// What the rules work out once for all the blocks of a file (rules.cpp): each distinct
// filter section's response and each distinct cascade's peak.
struct ResponseMemo;

// One rule of the table: what it judges, on what ground, and its check.
struct Rule {
    const char* name;
    Severity severity;
    const char* ground;  // what of the layout, the encodings or the names it follows from, in a phrase
    // Appends the rule's findings on a block of PARAM_BLOCK_SIZE bytes, each with its
    // variable and index; section and line are the caller's to fill. speaker is the
    // profile of the block's mode, or null: a rule that uses one then finds nothing.
    void (*check)(const uint8_t* block, const RuleOptions& options, const SpeakerProfile* speaker,
                  ResponseMemo& memo, std::vector<Finding>* findings);
    bool uses_speaker;  // judges only with a profile
};

// The table: every rule, in the order their findings are listed.
const std::vector<Rule>& rules();

// The findings of every rule on a block of PARAM_BLOCK_SIZE bytes (section -1, line 0),
// with the profile that plays every mode, if any.
std::vector<Finding> check_block(const uint8_t* block, const RuleOptions& options);

// The findings on the block of mode built from a file, each with the line of the file
// (block.line_of_offset) that set the variable it names, or else the last line that set
// one it judges (the defaults give no finding, so a finding has a line of the file).
std::vector<Finding> check_mode_block(const ModeBlock& block, uint64_t mode, const RuleOptions& options);

// The findings on every section of a tuning file that the plug-in keeps, in section
// order: of a read (lint.h), or of bytes. A filter's response is worked out once for the
// whole file, however many sections hold the same one.
std::vector<Finding> check_tuning_read(const TuningRead& read, const RuleOptions& options);
std::vector<Finding> check_tuning_text(std::string_view bytes, const RuleOptions& options);

// Whether a finding is of a rule that uses a speaker profile (Rule::uses_speaker).
bool uses_speaker(const Finding& finding);

// Whether any finding is an error.
bool has_error(const std::vector<Finding>& findings);

// Each error finding on the block of mode, as its finding_line in path: what a tool that
// takes the block as it is (the host, plot) tells on standard error.
std::vector<std::string> error_lines(const std::string& path, const ModeBlock& block, uint64_t mode);

// What stands between a tuning file and its signature, each as "path:LINE: message": the
// fault where its read fails (the plug-in would keep only the sections before it), and
// every error finding (its finding_line), judged with options (the speakers' rules among
// them when it names speakers). Empty when the file may be signed. warnings, when given,
// gets each warning finding's line, which a signer is told as well.
std::vector<std::string> release_faults(const std::string& path, std::string_view bytes,
                                        const RuleOptions& options = RuleOptions(),
                                        std::vector<std::string>* warnings = nullptr);

// encode_units, then the rules over the tuning it gives, each finding at the line of
// units that set the value (and without a section for units without any [N], which are
// judged as a section over the defaults). False when a line is wrong (each fault in
// faults as "label:LINE: message") or any section has an error finding; tuning is then
// not written. notes gets what encodes but has no effect ("label:LINE: warning: ...", a
// variable set twice in one section). findings, when given, gets every finding.
bool judge_units(std::string_view units, const std::string& label, const RuleOptions& options, std::string* tuning,
                 std::vector<std::string>* faults, std::vector<std::string>* notes, std::vector<Finding>* findings);

// judge_units with each finding told as its finding_line in label: an error in errors
// (with the faults), a warning in notes.
bool encode_units_judged(std::string_view units, const std::string& label, const RuleOptions& options,
                         std::string* tuning, std::vector<std::string>* errors,
                         std::vector<std::string>* notes);

// The consent an edit needs to write an error of the rules it brings: smartpa-tune set's
// --allow-errors, and the studio's save request's "allow-errors": true, which its page
// sends only once the person has confirmed the errors named in a dialog.
inline constexpr char kAllowErrors[] = "allow-errors";

// The error findings in section mode of the tuning file after that it does not have
// before: what an edit of that section brings. Findings are compared without their line,
// which a line added before [END] moves.
std::vector<Finding> errors_added(std::string_view before, std::string_view after, uint64_t mode,
                                  const RuleOptions& options);
// The same of the blocks of section mode before and after the edit (edit_section gives both).
std::vector<Finding> errors_added(const ModeBlock& before, const ModeBlock& after, uint64_t mode,
                                  const RuleOptions& options);

// "the edit brings an error of the rules of meaning: section 1, EXC_PK_FILTER_PARAM
// (unstable-section)": what a refusal of such an edit names.
std::string errors_brought(const std::vector<Finding>& errors);
