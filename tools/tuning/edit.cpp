#include "edit.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>

#include "encoding.h"
#include "lint.h"
#include "model.h"
#include "options.h"
#include "units.h"

namespace {

const VariableTableEntry* entry_named(const std::string& name) {
    for (const VariableTableEntry& entry : variable_table) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

// NAME[K] as NAME and K; false for a name without a subscript (*index -1) or with one that
// is not a whole number.
bool split_index(const std::string& written, std::string* name, long* index) {
    const size_t open = written.find('[');
    *name = written;
    *index = -1;
    if (open == std::string::npos) return true;
    if (written.back() != ']') return false;
    *name = std::string(trimmed(std::string_view(written).substr(0, open)));
    return parse_number(written.substr(open + 1, written.size() - open - 2), 0, INT32_MAX, index);
}

// The value in units of the whole variable when value sets value index of it alone,
// the others as they are in block. False with a message when index is past them, or value
// is more than one.
bool whole_value(const VariableTableEntry& entry, const uint8_t* block, long index, const std::string& value,
                 std::string* whole, std::string* error) {
    std::vector<std::string> values = format_values(entry, block);
    const bool filter = encoding_of(entry) == Encoding::kFilterSection;
    const std::string what = filter ? "sections" : "values";
    if (static_cast<size_t>(index) >= values.size()) {
        *error = entry.name + "[" + std::to_string(index) + "]: " + entry.name + " holds " +
                 (values.size() == 1 ? "one value, " + entry.name + "[0]"
                                     : what + " 0 to " + std::to_string(values.size() - 1));
        return false;
    }
    if (value.find(filter ? ';' : ',') != std::string::npos) {
        *error = entry.name + "[" + std::to_string(index) + "] takes one " + (filter ? "section" : "value") +
                 ", not " + quoted(value);
        return false;
    }
    values[static_cast<size_t>(index)] = value;
    const char* const separator = values_separator(entry);
    whole->clear();
    for (const std::string& one : values) *whole += (whole->empty() ? "" : separator) + one;
    return true;
}

// The words of a record line "NAME,W,W,...", as encode_units writes it, laid into block.
void lay_record(const std::string& record, uint64_t offset, uint8_t* block) {
    size_t at = record.find(',');
    for (uint64_t k = 0; at != std::string::npos; ++k) {
        const int32_t word = static_cast<int32_t>(strtol(record.c_str() + at + 1, nullptr, 10));
        memcpy(block + offset + 4 * k, &word, sizeof(word));
        at = record.find(',', at + 1);
    }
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
    ModeBlock before, after;
    return edit_section(bytes, mode, edits, edited, changed, fault, &before, &after);
}

bool edit_section(std::string_view bytes, uint64_t mode, const std::vector<ValueEdit>& edits,
                  std::string* edited, std::vector<std::string>* changed, EditFault* fault, ModeBlock* before,
                  ModeBlock* after) {
    std::string* error = &fault->message;
    ModeBlock& block = *before;
    if (!build_mode_block(bytes, mode, &block, error)) return false;
    std::map<uint64_t, std::string> replaced;  // line -> new record
    std::vector<std::pair<uint64_t, std::string>> added;  // offset, new record, in edit order
    // The block with the edits so far: what a value set alone (NAME[K]) is laid over.
    std::array<uint8_t, PARAM_BLOCK_SIZE> working = block.bytes;
    for (const ValueEdit& edit : edits) {
        std::string name;
        long index = -1;
        fault->variable = edit.name;
        if (!split_index(edit.name, &name, &index)) {
            *error = quoted(edit.name) + " is not NAME or NAME[K], K a whole number from 0";
            return false;
        }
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
        std::string value = edit.value;
        if (index >= 0 && !whole_value(*entry_named(name), working.data(), index, edit.value, &value, error)) {
            return false;
        }
        std::string record;
        std::vector<std::string> faults;
        if (!encode_units(name + " = " + value, "edit", &record, &faults)) {
            const std::string& first = faults.front();
            *error = first.compare(0, 8, "edit:1: ") == 0 ? first.substr(8) : first;
            return false;
        }
        fault->variable.clear();
        record.pop_back();  // its line feed
        lay_record(record, mapping.offset, working.data());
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
    const uint64_t end_line = block.end_line;
    // The block the edited file builds: the words laid in, the lines added before [END] there.
    *after = block;
    after->bytes = working;
    after->end_line = end_line + added.size();
    for (size_t k = 0; k < added.size(); ++k) after->line_of_offset[added[k].first] = end_line + k;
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
