// The options of the rules of meaning, one parser for every command that judges a tuning
// (smartpa-tune lint, encode, plot, speaker --report and studio, smartpa-sign sign and
// verify, smartpa-host): whatever of them a command takes, it reads them here, so that a
// new command gets them by construction.
//
//   --boost-budget DB       the equaliser's boost without a warning (equaliser-boost)
//   --speaker PROFILE       a speaker profile (speaker_profile.h), as often as there are
//                           speakers; each mode is judged with the one whose modes hold it
//   --excursion-budget DB   excursion-over-xmax's budget over a flat cascade (with --speaker)
//   --power-budget DB       power-over-rating's budget over a flat cascade (with --speaker)
#pragma once

#include <vector>

#include "files.h"
#include "options.h"
#include "rules.h"

inline const OptionSpec kBoostBudgetOption = {"boost-budget", 0, true};
inline const OptionSpec kSpeakerOption = {"speaker", 0, true, true};
inline const OptionSpec kExcursionBudgetOption = {"excursion-budget", 0, true};
inline const OptionSpec kPowerBudgetOption = {"power-budget", 0, true};

// specs, then --speaker, --excursion-budget and --power-budget: what a command adds to its
// options to judge with a speaker.
std::vector<OptionSpec> speaker_option_specs(std::vector<OptionSpec> specs = {});

// specs, then the options of the rules of meaning as lint takes them: --boost-budget,
// --speaker and its budgets. A command that judges a release takes the same, so that it
// judges as lint does.
std::vector<OptionSpec> rule_option_specs(std::vector<OptionSpec> specs = {});

// Each --speaker PROFILE as an input whose role is "--speaker", for declare_files
// (files.h): a command declares them before it reads anything.
std::vector<InputFile> speaker_inputs(const Options& options);

// Fills rule_options from the options given (leaving takes_boost_budget as it is). False
// after a message, its status in *status: bad usage (a budget that is not a plain
// decimal from 0 up, a budget without --speaker), or kExitInput for a profile that cannot
// be read or is wrong ("PROFILE:LINE: message") and for profiles that play one mode.
bool read_rule_options(const Options& options, const char* usage, RuleOptions* rule_options, int* status);

// read_rule_options for a command that takes --boost-budget DB (kBoostBudgetOption), and
// --speaker and its budgets where it takes them.
bool rule_options_of(const Options& options, const char* usage, RuleOptions* rule_options, int* status);
