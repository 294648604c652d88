// The glue that smartpa-tune's commands share: their output, their modes, the read of a
// tuning file and the block of a mode, the rules' options, and the measured and target
// curves.
#include "tune_commands.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "exit_codes.h"
#include "files.h"
#include "fit.h"
#include "measurement.h"
#include "messages.h"
#include "response.h"
#include "target.h"

namespace {

// A measurement or target curve file, on the grid.
int read_curve(const std::string& path, bool target, std::vector<double>* db) {
    // Both kinds of curve end in the same Measurement and the same resampling, so a measured and a
    // target curve have their points at the same frequencies and can be compared index by index.
    // *db is set only on success.
    std::string text, error;
    Measurement measurement;
    // The size limit is 16 << 20, or 16777216 bytes, and is passed to the read itself, before any
    // parsing.
    if (!read_file(path, &text, &error, kMeasurementFileLimit)) return fail(kExitInput, "%s", error.c_str());
    // Only the parser depends on the kind of file; both fill the same Measurement and report
    // through the same error string.
    if (!(target ? parse_target_curve(text, path, &measurement, &error)
                 : parse_measurement(text, path, &measurement, &error))) {
        return fail(kExitInput, "%s", error.c_str());
    }
    *db = resample_db(measurement, display_grid().hz);
    return kExitOk;
}

}  // namespace

// The list is taken by value because it grows here: the command's own files first, then those
// named by options. A command calls this before its first read and stops on a status other than
// zero.
int declare_inputs(const Options& options, std::vector<InputFile> inputs) {
    for (InputFile& input : option_inputs(options, {"measured", "import"})) inputs.push_back(std::move(input));
    for (InputFile& input : speaker_inputs(options)) inputs.push_back(std::move(input));
    // --target takes either words or a path. Words must stay out of the list, or they would be
    // declared as the name of a file.
    if (const std::string* target = options.value("target"); target != nullptr && !is_target_words(*target)) {
        inputs.push_back({"--target", *target});
    }
    const std::string* output = options.value("output");
    // An empty string stands for no -o.
    return declare_files(inputs, {output != nullptr ? *output : ""});
}

// Modes are appended in the order given, which diff relies on to tell A from B. On false the
// vector may already hold the modes before the bad one, so callers drop it.
bool modes_of(const Options& options, std::vector<long>* modes) {
    for (const std::string& text : options.values("mode")) {
        // The byte limits a mode to 0 to 255; it is then widened to long, the type the other
        // functions here take.
        uint8_t mode = 0;
        if (!parse_mode(text, &mode)) return false;
        modes->push_back(mode);
    }
    return true;
}

// Only a file that cannot be read gives a failure here. A tuning text whose read stops at a fault
// still returns kExitOk, with read_complete false, and it is for block_of_read or the caller to
// act on that.
int read_tuning(const std::string& path, TuningRead* read, LintDetail detail) {
    std::string bytes, error;
    if (!read_tuning_file(path, &bytes, &error)) return fail(kExitInput, "%s", error.c_str());
    *read = read_tuning_text(bytes, detail);
    return kExitOk;
}

int block_of_read(const std::string& path, const TuningRead& read, long mode, ModeBlock* block) {
    std::string error;
    // On failure the block still matters: its read_complete picks the status. A read that went to
    // the end means the section does not exist (7); one that broke off means the fault came before
    // the section (6).
    if (!mode_block_of(read, static_cast<uint64_t>(mode), block, &error)) {
        return fail(block->read_complete ? kExitNoSection : kExitReadFails, "%s: %s", path.c_str(),
                    error.c_str());
    }
    // Reached only when the mode's own section was kept, so an incomplete read is a warning here
    // and not an error.
    if (!block->read_complete) {
        // Sections count from 0, so with 3 kept the last one before the fault is section 2.
        print_error("warning: the read of %s fails after section %llu; the plug-in keeps the "
                    "sections before the fault (smartpa-tune lint %s shows it)",
                    path.c_str(), static_cast<unsigned long long>(block->sections - 1), path.c_str());
    }
    const std::string note = passed_over_note(path, read.lint, static_cast<uint64_t>(mode));
    if (!note.empty()) print_error("note: %s", note.c_str());
    return kExitOk;
}

void tell_every_section_read(const std::string& path, const TuningRead& read, const char* done) {
    // The test for empty also keeps size() - 1 below from wrapping round to a huge unsigned
    // number; callers report a read with no sections themselves.
    if (!read.read_complete && !read.sections.empty()) {
        print_error("warning: the read of %s fails after section %llu; only the sections before the fault "
                    "are %s, as the plug-in keeps them (smartpa-tune lint %s shows it)",
                    path.c_str(), static_cast<unsigned long long>(read.sections.size() - 1), done, path.c_str());
    }
    // The index of a section is its mode number, so k serves directly as the mode whose note is
    // asked for.
    for (uint64_t k = 0; k < read.sections.size(); ++k) {
        const std::string note = passed_over_note(path, read.lint, k);
        if (!note.empty()) print_error("note: %s", note.c_str());
    }
}

int load_block(const std::string& path, long mode, ModeBlock* block, TuningRead* read) {
    // The short form with the status as the condition works because kExitOk is 0; it is used
    // throughout these commands.
    if (const int status = read_tuning(path, read)) return status;
    return block_of_read(path, *read, mode, block);
}

// A mode that no profile plays is bad usage here. run_decode does not go through this function: it
// takes the null profile and prints without declared units.
int profile_of_mode(const RuleOptions& rule_options, long mode, const char* usage, const SpeakerProfile** profile) {
    *profile = profile_for_mode(rule_options.speakers, mode);
    if (*profile != nullptr) return kExitOk;
    return usage_error(usage, "no --speaker PROFILE plays mode " + std::to_string(mode) +
                                  " (its modes = [...] leave it out)");
}

int bands_option(const Options& options, const char* usage, const ModeBlock& block, bool fittable_only,
                 std::vector<int>* bands) {
    // Bands named by the user win outright: neither the block nor fittable_only is looked at, so a
    // band whose present design could not be fitted can still be chosen this way.
    if (const std::string* text = options.value("bands")) {
        return parse_band_list(*text, bands) ? kExitOk
                                         : usage_error(usage, "--bands takes bands from 0 to 9, rising: 2-9 or 2,4,6");
    }
    *bands = cascade_bands(block.bytes.data(), fittable_only);
    // An empty list is an error and not a success with nothing to do, so after kExitOk from this
    // path the caller has at least one band.
    if (bands->empty()) return fail(kExitInput, "no band to set: the cascade has none%s; name them with --bands",
                                    fittable_only ? " that holds a flat, peak or shelf design" : "");
    return kExitOk;
}

int write_judged_units(const Options& options, const RuleOptions& rule_options, const TuningRead& read, long mode,
                       const ModeBlock& block, const std::string& heading) {
    // The text is built once, and the same string is judged and written. That is what makes the
    // line numbers in the findings hold for the output file.
    const std::string units = every_section_units_text(read, heading, static_cast<uint64_t>(mode), &block);
    // Judged as encode will judge the file written, at its lines; the other sections are
    // FILE's own, and told by lint FILE.
    const std::string* output = options.value("output");
    // Without -o, or with "-o -", findings are labelled <stdout>; otherwise they carry the
    // output's path.
    const std::string label = output == nullptr || *output == "-" ? "<stdout>" : *output;
    std::string tuning;
    std::vector<std::string> faults, notes;
    std::vector<Finding> findings;
    judge_units(units, label, rule_options, &tuning, &faults, &notes, &findings);
    for (const std::string& fault : faults) print_error("%s", fault.c_str());
    // Faults stop the write whichever section they are in, unlike the findings below, because
    // units that do not encode give no tuning file at all.
    if (!faults.empty()) return fail(kExitInput, "nothing written: the units do not encode (above)");
    bool refused = false;
    // The loop runs to its end before refusing, so every finding of the section is shown in one
    // run. Only severity kError refuses; a lesser finding is printed and the file is still
    // written.
    for (const Finding& finding : findings) {
        if (finding.section != mode) continue;
        fprintf(stderr, "%s\n", finding_line(label, finding).c_str());
        refused = refused || finding.severity == Severity::kError;
    }
    if (refused) return fail(kExitInput, "nothing written: section %ld breaks a rule of meaning (above)", mode);
    return write_output(options.value("output"), units);
}

// --measured has to be present, since its value is dereferenced without a test; callers check that
// first. target_name is set before the target is parsed or read, and is "flat" when --target is
// absent.
int measured_and_target(const Options& options, const char* usage, std::vector<double>* measured,
                        std::vector<double>* target, std::string* target_name) {
    if (const int status = read_curve(*options.value("measured"), false, measured)) return status;
    const std::string* target_text = options.value("target");
    *target_name = target_text ? *target_text : "flat";
    // A target that is not words is read as a curve file. An absent one falls through, so that
    // "flat" is parsed as words like any other and needs no case of its own.
    if (target_text != nullptr && !is_target_words(*target_text)) return read_curve(*target_text, true, target);
    Target words;
    std::string error;
    if (!parse_target_words(*target_name, &words, &error)) {
        return usage_error(usage, "--target " + *target_name + ": " + error);
    }
    *target = target_db(words, display_grid().hz);
    return kExitOk;
}
