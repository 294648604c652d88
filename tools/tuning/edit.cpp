#include "edit.h"

#include <algorithm>
#include <map>

#include "encoding.h"
#include "lint.h"
#include "model.h"
#include "parse_events.h"
#include "units.h"

namespace {

// The line number of each complete section's end line, as the plug-in's reader finds them.
std::vector<uint64_t> section_end_lines(std::string_view bytes) {
    std::vector<uint64_t> ends;
    const ParseObserver observer = [&ends](const ParseEvent& event) {
        if (event.kind == ParseEvent::Kind::kSectionClosed) ends.push_back(event.line_number);
    };
    std::vector<Parser::ObjectRecord> sections;
    inspectBuffer(bytes.data(), bytes.size(), model_variable_map(), sections, &observer);
    ends.resize(sections.size());
    return ends;
}

}  // namespace

std::vector<std::string_view> lines_of(std::string_view bytes) {
    std::vector<std::string_view> lines;
    while (!bytes.empty()) {
        const size_t feed = bytes.find('\n');
        lines.push_back(bytes.substr(0, feed));
        if (feed == std::string_view::npos) break;
        bytes.remove_prefix(feed + 1);
    }
    return lines;
}

bool edit_section(std::string_view bytes, uint64_t mode, const std::vector<ValueEdit>& edits,
                  std::string* edited, std::vector<std::string>* changed, EditFault* fault) {
    std::string* error = &fault->message;
    ModeBlock block;
    if (!build_mode_block(bytes, mode, &block, error)) return false;
    std::map<uint64_t, std::string> replaced;  // line -> new record
    std::vector<std::pair<uint64_t, std::string>> added;  // offset, new record, in edit order
    for (const ValueEdit& edit : edits) {
        const std::string& name = edit.name;
        fault->variable = name;
        const auto found = model_variable_map().find(name);
        if (found == model_variable_map().end()) {
            const std::string nearest = nearest_variable_name(name);
            *error = "unknown variable " + quoted(name) + (nearest.empty() ? "" : " (did you mean " + nearest + "?)");
            return false;
        }
        const Parser::VariableMapping& mapping = found->second;
        // One line of the units format, without a comment: nothing else may ride along.
        if (std::any_of(edit.value.begin(), edit.value.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '#'; })) {
            *error = name + ": a value is one line, without control characters or '#'";
            return false;
        }
        std::string record;
        std::vector<std::string> faults;
        if (!encode_units(name + " = " + edit.value, "edit", &record, &faults)) {
            const std::string& first = faults.front();
            *error = first.compare(0, 8, "edit:1: ") == 0 ? first.substr(8) : first;
            return false;
        }
        fault->variable.clear();
        record.pop_back();  // its line feed
        std::string current = name;
        for (uint64_t k = 0; k < mapping.count; ++k) {
            current += "," + std::to_string(word_at(block.bytes.data(), mapping.offset + 4 * k));
        }
        const auto set = block.line_of_offset.find(mapping.offset);
        // A variable edited twice in one call takes its last value, even the one it has.
        if (record == current) {
            if (set != block.line_of_offset.end()) replaced.erase(set->second);
            added.erase(std::remove_if(added.begin(), added.end(),
                                       [&](const auto& line) { return line.first == mapping.offset; }),
                        added.end());
            changed->erase(std::remove(changed->begin(), changed->end(), name), changed->end());
            continue;
        }
        if (std::find(changed->begin(), changed->end(), name) == changed->end()) changed->push_back(name);
        if (set != block.line_of_offset.end()) {
            replaced[set->second] = record;
            continue;
        }
        const auto same = std::find_if(added.begin(), added.end(),
                                       [&](const auto& line) { return line.first == mapping.offset; });
        if (same != added.end()) {
            same->second = record;
        } else {
            added.emplace_back(mapping.offset, record);
        }
    }
    const uint64_t end_line = section_end_lines(bytes)[mode];
    edited->clear();
    uint64_t number = 0;
    for (const std::string_view line : lines_of(bytes)) {
        ++number;
        // A line ending in CR LF keeps its CR: a new line takes the ending of the one it replaces
        // or, added, of the [END] it comes before.
        const char* ending = !line.empty() && line.back() == '\r' ? "\r\n" : "\n";
        if (number == end_line) {
            for (const auto& [offset, record] : added) *edited += record + ending;
        }
        const auto found = replaced.find(number);
        if (found != replaced.end()) {
            *edited += found->second + ending;
        } else {
            *edited += line;
            *edited += '\n';
        }
    }
    // The last line of the file keeps its lack of a line feed.
    if (!bytes.empty() && bytes.back() != '\n') edited->pop_back();
    return true;
}
