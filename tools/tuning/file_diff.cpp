/*
 * Compares two tuning files that have already been read, mode by mode, and renders the result as
 * plain text or Markdown. diff_tuning_reads pairs sections by mode number and lets the default
 * block stand in for a section one side does not keep, so an added or removed mode lists its
 * departures from the defaults. Both renderers only format the resulting FileDiff and take their
 * wording from mode_change_text. protective_band_changes starts from the reads instead, because it
 * compares equaliser bands by whether they are in use as well as by their words.
 */
#include "file_diff.h"

#include <algorithm>
#include <cstring>

#include "encoding.h"
#include "filter_design.h"
#include "model.h"
#include "units.h"

namespace {

// The block of mode when the read keeps its section.
bool block_if_kept(const TuningRead& read, uint64_t mode, ModeBlock* block) {
    std::string error;
    // The size test must come first: the caller counts up to the longer file, so mode may lie past
    // the end of this one. The error text is dropped, as failure here just means that the section
    // is absent.
    return mode < read.sections.size() && mode_block_of(read, mode, block, &error);
}

ModeBlock defaults_block() {
    ModeBlock block;
    memcpy(block.bytes.data(), model_defaults(), PARAM_BLOCK_SIZE);
    return block;
}

// The kept flags do not affect which variables are listed, only which side has text: for an added
// mode the old value is left empty rather than showing the default it was compared with.
std::vector<VariableChange> changes_between(const ModeBlock& from, const ModeBlock& to, bool from_kept,
                                            bool to_kept) {
    std::vector<VariableChange> changes;
    for (const VariableTableEntry* entry : differing_variables(from, to)) {
        changes.push_back({entry->name, from_kept ? format_variable(*entry, from.bytes.data()) : "",
                           to_kept ? format_variable(*entry, to.bytes.data()) : ""});
    }
    return changes;
}

// A band of a cascade, as the units format writes a section, or why it is none.
std::string band_text(const std::vector<SectionWords>& bands, int in_use, int band) {
    // Tested before bands is indexed. With in_use = 4, bands 0 to 3 are written out and band 4
    // onwards gets the message.
    if (band >= in_use) return "not in use (EQ_NBANDS = " + std::to_string(in_use) + ")";
    return section_text(bands[band]);
}

// Empty text stays an empty cell, since markdown_code would turn it into two bare backticks.
std::string markdown_cell(const std::string& text) { return text.empty() ? "" : markdown_code(text); }

}  // namespace

bool FileDiff::differ() const {
    return std::any_of(modes.begin(), modes.end(), [](const ModeDiff& m) { return m.change != ModeChange::kSame; });
}

FileDiff diff_tuning_reads(const TuningRead& old_read, const TuningRead& new_read) {
    FileDiff diff;
    const ModeBlock defaults = defaults_block();
    // The larger count, so that modes found only in the longer file are reported too.
    const uint64_t modes = std::max(old_read.sections.size(), new_read.sections.size());
    for (uint64_t mode = 0; mode < modes; ++mode) {
        ModeBlock from, to;
        const bool in_old = block_if_kept(old_read, mode, &from);
        const bool in_new = block_if_kept(new_read, mode, &to);
        const ModeChange change = !in_old   ? ModeChange::kAdded
                                  : !in_new ? ModeChange::kRemoved
                                            : ModeChange::kChanged;
        std::vector<VariableChange> variables =
            changes_between(in_old ? from : defaults, in_new ? to : defaults, in_old, in_new);
        // Only a mode kept on both sides can become kSame; an added mode equal to the defaults
        // stays kAdded with no variables. Braced initialisers run left to right, so variables is
        // tested before it is moved from.
        diff.modes.push_back({mode, change == ModeChange::kChanged && variables.empty() ? ModeChange::kSame : change,
                              std::move(variables)});
    }
    return diff;
}

std::string mode_change_text(const ModeDiff& mode, const std::string& old_name, const std::string& new_name) {
    switch (mode.change) {
        case ModeChange::kSame:
            return "the same";
        case ModeChange::kChanged:
            return count_of(mode.variables.size(), "variable differs", "variables differ");
        case ModeChange::kAdded:
            return "only in " + new_name + ": added";
        case ModeChange::kRemoved:
            return "only in " + old_name + ": removed";
    }
    return "";
}

std::string file_diff_text(const FileDiff& diff, const std::string& old_name, const std::string& new_name) {
    std::string text = "--- " + old_name + "\n+++ " + new_name + "\n";
    for (const ModeDiff& mode : diff.modes) {
        text += "@@ mode " + std::to_string(mode.mode) + ": " + mode_change_text(mode, old_name, new_name) + "\n";
        for (const VariableChange& variable : mode.variables) {
            // A side that does not keep the mode has empty values, so its line is left out instead
            // of being printed as a blank setting.
            if (mode.change != ModeChange::kAdded) text += "-" + variable.name + " = " + variable.old_value + "\n";
            if (mode.change != ModeChange::kRemoved) text += "+" + variable.name + " = " + variable.new_value + "\n";
        }
    }
    return text;
}

std::string file_diff_markdown(const FileDiff& diff, const std::string& old_name, const std::string& new_name) {
    const std::string old_code = markdown_code(old_name), new_code = markdown_code(new_name);
    std::string text = "| mode | " + old_code + " to " + new_code + " |\n|---|---|\n";
    for (const ModeDiff& mode : diff.modes) {
        text += "| " + std::to_string(mode.mode) + " | " + mode_change_text(mode, old_code, new_code) + " |\n";
    }
    for (const ModeDiff& mode : diff.modes) {
        // Modes without listed variables appear in the summary table only.
        if (mode.variables.empty()) continue;
        text += "\n#### Mode " + std::to_string(mode.mode) + ": " + mode_change_text(mode, old_code, new_code) +
                "\n\n| variable | " + old_code + " | " + new_code + " |\n|---|---|---|\n";
        for (const VariableChange& variable : mode.variables) {
            text += "| " + markdown_code(variable.name) + " | " + markdown_cell(variable.old_value) + " | " +
                    markdown_cell(variable.new_value) + " |\n";
        }
    }
    return text;
}

// A band is reported when it is protective in either file and differs in words or in use. If
// EQ_NBANDS drops from 5 to 3, protective bands 3 and 4 are reported even though their words are
// unchanged.
std::vector<BandChange> protective_band_changes(const TuningRead& old_read, const TuningRead& new_read) {
    std::vector<BandChange> changes;
    const uint64_t modes = std::min(old_read.sections.size(), new_read.sections.size());
    for (uint64_t mode = 0; mode < modes; ++mode) {
        ModeBlock from, to;
        if (!block_if_kept(old_read, mode, &from) || !block_if_kept(new_read, mode, &to)) continue;
        const std::vector<SectionWords> old_bands = equaliser_sections(from.bytes.data());
        const std::vector<SectionWords> new_bands = equaliser_sections(to.bytes.data());
        const int old_in_use = equaliser_bands_in_use(from.bytes.data());
        const int new_in_use = equaliser_bands_in_use(to.bytes.data());
        for (int band = 0; band < equaliser_section_count(); ++band) {
            const bool old_used = band < old_in_use, new_used = band < new_in_use;
            const bool protective = (old_used && is_protective_section(old_bands[band])) ||
                                    (new_used && is_protective_section(new_bands[band]));
            // Bands unused on both sides are the same whatever their words hold, as they are
            // outside the cascade.
            const bool same = old_used == new_used && (!old_used || old_bands[band] == new_bands[band]);
            if (protective && !same) changes.push_back({mode, band, band_text(old_bands, old_in_use, band), band_text(new_bands, new_in_use, band)});
        }
    }
    return changes;
}

// Keeps text within one table cell: a bare pipe would start a new column and a line feed would end
// the row.
std::string markdown_text(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '|') escaped += '\\';
        escaped += c == '\n' ? ' ' : c;
    }
    return escaped;
}

// The fence is one backtick longer than the longest run in the text, so nothing inside can close
// it: a run of two gets a fence of three. markdown_text adds no backticks, so measuring the
// unescaped text is enough.
std::string markdown_code(const std::string& text) {
    size_t longest = 0, run = 0;
    for (const char c : text) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    const std::string fence(longest + 1, '`');
    // A blank apart from the fence where the text itself starts or ends with a backtick.
    const bool pad = !text.empty() && (text.front() == '`' || text.back() == '`');
    return fence + (pad ? " " : "") + markdown_text(text) + (pad ? " " : "") + fence;
}
