// smartpa-tune's commands, one file each (tune_NAME.cpp), and the glue they share
// (tune_commands.cpp): a thin command line over the tuning library and the studio.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lint.h"
#include "options.h"
#include "rule_options.h"
#include "rules.h"
#include "units.h"

Command lint_command();
Command decode_command();
Command diff_command();
Command plot_command();
Command fit_command();
Command peq_command();
Command encode_command();
Command set_command();
Command table_command();
Command studio_command();
Command speaker_command();
Command release_command();
Command export_command();

// The options several commands take alike.
inline const OptionSpec kModeOption = {"mode", 0, true};
inline const OptionSpec kOutputOption = {"output", 'o', true};
inline const OptionSpec kJsonOption = {"json", 0, false};

// Measurements and filter lists are text of a few hundred kilobytes at most.
constexpr uint64_t kMeasurementFileLimit = 16 << 20;

// Declares the command's inputs (files.h), with the files --measured, --target (where it is
// a file), --import and each --speaker name, and checks -o OUT against them, before anything is read:
// kExitOk, or kExitOutput after the reason.
int declare_inputs(const Options& options, std::vector<InputFile> inputs);

// Every --mode, or false when one is not a mode.
bool modes_of(const Options& options, std::vector<long>* modes);

// The read of the tuning file at path, with lint's report to the detail asked for (what
// each section passes over, for block_of_read's note, unless more is shown); kExitOk, or
// the exit status after a message.
int read_tuning(const std::string& path, TuningRead* read, LintDetail detail = LintDetail::kCounts);

// The block of mode from the read of the file at path; kExitOk, or the exit status after a
// message. A read that fails after the mode's section is told, and the block is still the
// plug-in's.
int block_of_read(const std::string& path, const TuningRead& read, long mode, ModeBlock* block);

// What a command that takes every section of the read of the file at path tells first, on
// standard error: that the read fails after the sections it keeps (only those are done:
// "decoded", "compared"), and each section's lines or values the plug-in passes over.
void tell_every_section_read(const std::string& path, const TuningRead& read, const char* done);

// The block of mode from the file at path, read once, and the read (for the blocks of
// other modes): read_tuning, then block_of_read.
int load_block(const std::string& path, long mode, ModeBlock* block, TuningRead* read);

// The profile of rule_options that plays mode, into *profile: kExitOk, or bad usage when
// none does (a mode its modes = [...] leave out).
int profile_of_mode(const RuleOptions& rule_options, long mode, const char* usage, const SpeakerProfile** profile);

// The bands of --bands, or of the cascade: every one, or those a fit may take.
int bands_option(const Options& options, const char* usage, const ModeBlock& block, bool fittable_only,
                 std::vector<int>* bands);

// The units file of a block that fit or peq changed (every section of read, mode's being
// block), judged first by the rules of meaning as encode judges it: each finding of the
// section is told at its line of the file written; an error stops it unwritten.
int write_judged_units(const Options& options, const RuleOptions& rule_options, const TuningRead& read, long mode,
                       const ModeBlock& block, const std::string& heading);

// --measured M and --target T (a curve file, or words; flat when absent) on the grid.
int measured_and_target(const Options& options, const char* usage, std::vector<double>* measured,
                        std::vector<double>* target, std::string* target_name);
