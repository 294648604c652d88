/*
 * Declares and reads the options that set the rules' budgets and speaker profiles. The spec
 * functions extend a command's option list; the read functions then fill a RuleOptions in a fixed
 * order: the budgets, the check that speaker budgets come with a profile, each profile, and the
 * check across profiles. The first problem ends the reading.
 */
#include "rule_options.h"

#include <utility>

#include "exit_codes.h"
#include "messages.h"

namespace {

// A budget in dB from 0 up, into *budget when given.
bool budget_of(const Options& options, const char* name, double* budget) {
    // An option not given is no failure: *budget keeps the value it came with. It is written only
    // once the text has parsed and is not negative.
    const std::string* text = options.value(name);
    if (text == nullptr) return true;
    double value = 0;
    if (!parse_decimal(*text, &value) || value < 0) return false;
    *budget = value;
    return true;
}

}  // namespace

std::vector<OptionSpec> speaker_option_specs(std::vector<OptionSpec> specs) {
    specs.insert(specs.end(), {kSpeakerOption, kExcursionBudgetOption, kPowerBudgetOption});
    return specs;
}

std::vector<OptionSpec> rule_option_specs(std::vector<OptionSpec> specs) {
    specs.push_back(kBoostBudgetOption);
    return speaker_option_specs(std::move(specs));
}

std::vector<InputFile> speaker_inputs(const Options& options) {
    std::vector<InputFile> inputs;
    for (const std::string& path : options.values("speaker")) inputs.push_back({"--speaker", path});
    return inputs;
}

bool read_rule_options(const Options& options, const char* usage, RuleOptions* rule_options, int* status) {
    const struct {
        const char* name;
        const char* example;
        double* budget;
    } budgets[] = {{"boost-budget", "12", &rule_options->boost_budget_db},
                   {"excursion-budget", "3", &rule_options->excursion_budget_db},
                   {"power-budget", "3", &rule_options->power_budget_db}};
    for (const auto& budget : budgets) {
        if (!budget_of(options, budget.name, budget.budget)) {
            *status = usage_error(usage, std::string("--") + budget.name + " takes a gain in dB from 0 up, such as " +
                                             budget.example);
            return false;
        }
    }
    const std::vector<std::string> paths = options.values("speaker");
    // These budgets are read only by rules that run with a speaker, so without a profile they
    // would be silently ignored.
    if (paths.empty() && (options.has("excursion-budget") || options.has("power-budget"))) {
        *status = usage_error(usage, "--excursion-budget and --power-budget go with --speaker PROFILE");
        return false;
    }
    for (const std::string& path : paths) {
        SpeakerProfile profile;
        std::string error;
        if (!read_speaker_profile(path, &profile, &error)) {
            *status = fail(kExitInput, "%s", error.c_str());
            return false;
        }
        rule_options->speakers.push_back(std::move(profile));
    }
    // This judges the profiles as a set, so they must all have been read first.
    if (const std::string fault = profiles_fault(rule_options->speakers); !fault.empty()) {
        *status = fail(kExitInput, "--speaker: %s", fault.c_str());
        return false;
    }
    return true;
}

bool rule_options_of(const Options& options, const char* usage, RuleOptions* rule_options, int* status) {
    // read_rule_options leaves this flag alone; check_equaliser_boost reads it to decide whether
    // its advice may name --boost-budget.
    rule_options->takes_boost_budget = true;
    return read_rule_options(options, usage, rule_options, status);
}
