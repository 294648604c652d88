/*
 * Three readers turn benchmark text into a list of sections and their records, and a helper writes
 * one diagnostic line. inih_read and libcsv_read pass their callbacks a load struct that carries
 * the state from call to call; from_chars_read runs its own loop and keeps that state in locals.
 * In all three a section's number must equal the count of sections already in the list, so a file
 * numbered from 0 needs an empty list. Names the map lacks are passed over, and a record is kept
 * only if its readable values number exactly the map's count. After a false return the list may be
 * partly filled.
 */
#include "peer_readers.h"

#include <csv.h>
#include <ini.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using ObjectRecord = Parser::ObjectRecord;
using VariableMap = Parser::VariableMap;
using VariableRecord = Parser::VariableRecord;

// A value of a record field, as the plug-in takes it: -2^31 ... 2^32-1, the upper half as
// its 32-bit pattern.
bool read_value(const char* begin, const char* end, int32_t* value) {
    int64_t number = 0;
    const auto [next, error] = std::from_chars(begin, end, number);
    // An empty field, or one starting with a letter or blank, gives an error. from_chars stops at
    // the first character that is no digit, so 12x reads as 12. 4294967295 passes and is stored as
    // -1; 4294967296 is refused.
    if (error != std::errc() || number < INT32_MIN || number > UINT32_MAX) return false;
    *value = static_cast<int32_t>(number);
    return true;
}

// ---------------------------------------------------------------------------------------
// inih.

struct IniLoad {
    const VariableMap* map;
    std::vector<ObjectRecord>* sections;
    bool diagnostics;  // write the plug-in's line for each accepted record, as it does
    // The section of the latest value, kept because inih hands over the section name with each
    // value and a change is seen only by comparing.
    std::string section_name;
    bool ok = true;
};

// Reads each field as strtol does, the way an engineer would with this library; values
// outside -2^31 ... 2^32-1 give none, as in the plug-in.
int on_ini_value(void* user, const char* section, const char* name, const char* value) {
    auto* load = static_cast<IniLoad*>(user);
    // The empty() test makes the first value open a section even if its section name is the empty
    // string, which would equal the initial section_name and leave back() below without an
    // element.
    if (load->sections->empty() || load->section_name != section) {
        char* end;
        const long long number = strtoll(section, &end, 10);
        // With two sections held, only section 2 may open next. Returning 0 marks the line as
        // failed, which makes the result of ini_parse_string nonzero.
        if (number != static_cast<long long>(load->sections->size())) {
            load->ok = false;
            return 0;
        }
        load->section_name = section;
        load->sections->emplace_back();
    }
    const auto found = load->map->find(std::string_view(name));
    if (found == load->map->end()) return 1;
    const uint64_t count = found->second.count;

    VariableRecord record;
    uint64_t values_read = 0;
    for (const char* field = value;;) {
        char* end;
        const long long number = strtoll(field, &end, 10);
        if (end != field && number >= INT32_MIN && number <= UINT32_MAX) {
            // Values past the count are counted but not stored. With a count of 2, the text 1,2,3
            // stores 1 and 2, ends with values_read at 3, and the record is dropped.
            if (values_read < count) record.values.push_back(static_cast<int32_t>(number));
            ++values_read;
        }
        // The search starts where strtoll stopped, so text after a number is skipped up to the
        // next comma. If nothing was converted, end is still field and the unreadable field is
        // stepped over.
        field = strchr(end, ',');
        if (field == nullptr) break;
        ++field;
    }
    if (values_read == count) {
        record.name = name;
        load->sections->back().records.push_back(std::move(record));
        if (load->diagnostics) write_diagnostic_line(name, count);
    }
    return 1;
}

// ---------------------------------------------------------------------------------------
// libcsv.

struct CsvLoad {
    const VariableMap* map;
    std::vector<ObjectRecord>* sections;
    size_t field = 0;        // fields seen in the current row
    bool header = false;     // the row is a header or end line
    bool in_section = false;
    const Parser::VariableMapping* mapping = nullptr;  // the row's variable, if known
    VariableRecord record{};
    uint64_t values_read = 0;
    bool ok = true;
};

// The first field decides what the row is; later fields are read as values only if it named a
// known variable. libcsv's callbacks return nothing and so cannot stop the parse: ok is cleared
// with &= and stays false until libcsv_read looks at it.
void on_csv_field(void* data, size_t size, void* user) {
    auto* load = static_cast<CsvLoad*>(user);
    const char* text = static_cast<const char*>(data);
    if (load->field++ == 0) {
        const std::string_view name(text, size);
        load->header = size > 0 && text[0] == '[';
        load->values_read = 0;
        load->mapping = nullptr;
        if (load->header) {
            if (load->in_section) {
                // Inside a section a line starting with a bracket can only close it, so a new
                // header before the end line clears ok. Only the first five characters are
                // compared.
                load->ok &= name.substr(0, 5) == "[END]";
                load->in_section = false;
                return;
            }
            uint64_t number = 0;
            std::from_chars(text + 1, text + size, number);
            load->ok &= number == load->sections->size();
            load->sections->emplace_back();
            load->in_section = true;
            return;
        }
        const auto found = load->map->find(name);
        if (found == load->map->end()) return;
        load->mapping = &found->second;
        load->record.name.assign(name);
        // A record refused at the end of its row was not moved away, so its values are still here
        // and must go before this row adds its own.
        load->record.values.clear();
        return;
    }
    int32_t value;
    if (load->mapping != nullptr && read_value(text, text + size, &value)) {
        if (load->values_read < load->mapping->count) load->record.values.push_back(value);
        ++load->values_read;
    }
}

void on_csv_row(int, void* user) {
    auto* load = static_cast<CsvLoad*>(user);
    // A row that is neither a header nor an end line must lie inside a section.
    load->ok &= load->header || load->in_section;
    if (load->mapping != nullptr && load->values_read == load->mapping->count) {
        load->sections->back().records.push_back(std::move(load->record));
        // A moved-from record has unspecified contents; a new one gives the next row a known
        // start.
        load->record = VariableRecord();
    }
    load->field = 0;
}

}  // namespace

void write_diagnostic_line(std::string_view name, size_t count) {
    char line[256];
    // The name is a string_view and need not end in a zero byte, so its length is passed as the
    // precision.
    const int size = snprintf(line, sizeof(line), "Add valid record: %.*s\titemCount: %zu\n",
                              static_cast<int>(name.size()), name.data(), count);
    fwrite(line, 1, static_cast<size_t>(size), stderr);
    fflush(stderr);
}

bool inih_read(const std::string& text, const VariableMap& map, std::vector<ObjectRecord>& sections,
               bool diagnostics) {
    IniLoad load{&map, &sections, diagnostics, {}, true};
    // inih needs zero-terminated text, hence the std::string parameter. Lines of any length rely
    // on the ini_ settings that main makes before the first call.
    return ini_parse_string(text.c_str(), on_ini_value, &load) == 0 && load.ok;
}

bool from_chars_read(std::string_view text, const VariableMap& map,
                     std::vector<ObjectRecord>& sections, bool exact_size) {
    const char* cursor = text.data();
    const char* const end = cursor + text.size();
    bool in_section = false;
    while (cursor < end) {
        const char* feed = static_cast<const char*>(memchr(cursor, '\n', static_cast<size_t>(end - cursor)));
        // The last line may lack its line feed; it then ends with the text, and the cursor moves
        // to end to stop the loop.
        const char* line_end = feed != nullptr ? feed : end;
        const std::string_view line(cursor, static_cast<size_t>(line_end - cursor));
        cursor = feed != nullptr ? feed + 1 : end;
        if (line.empty()) continue;
        if (line[0] == '[') {
            if (in_section) {
                if (line.substr(0, 5) != "[END]") return false;
                in_section = false;
                continue;
            }
            uint64_t number = 0;
            std::from_chars(line.data() + 1, line_end, number);
            if (number != sections.size()) return false;
            sections.emplace_back();
            in_section = true;
            continue;
        }
        if (!in_section) return false;
        const size_t comma = line.find(',');
        const std::string_view name = line.substr(0, comma);
        const auto found = map.find(name);
        // The comma test also guards the field loop: npos + 1 wraps to 0, which would read the
        // name as the first value.
        if (found == map.end() || comma == std::string_view::npos) continue;
        const uint64_t count = found->second.count;
        VariableRecord record;
        if (exact_size) {
            record.name = std::string(name);
            record.values.reserve(count);
        } else {
            record.name.assign(name);
        }
        uint64_t values_read = 0;
        for (const char* field = line.data() + comma + 1;;) {
            const char* comma_after = static_cast<const char*>(memchr(field, ',', static_cast<size_t>(line_end - field)));
            const char* field_end = comma_after != nullptr ? comma_after : line_end;
            int32_t value;
            if (read_value(field, field_end, &value)) {
                if (values_read < count) record.values.push_back(value);
                ++values_read;
            }
            if (comma_after == nullptr) break;
            field = comma_after + 1;
        }
        if (values_read == count) sections.back().records.push_back(std::move(record));
    }
    // Text that ends before the section's [END] line is a failure, even if each record was read.
    return !in_section;
}

bool libcsv_read(std::string_view text, const VariableMap& map, std::vector<ObjectRecord>& sections) {
    struct csv_parser parser;
    if (csv_init(&parser, 0) != 0) return false;
    CsvLoad load{&map, &sections};
    // csv_parse returns the bytes it consumed, so a smaller figure means an error. csv_fini
    // delivers a last row that has no line feed, through the same callbacks, so load is judged
    // only after it.
    const bool parsed = csv_parse(&parser, text.data(), text.size(), on_csv_field, on_csv_row, &load) == text.size() &&
                        csv_fini(&parser, on_csv_field, on_csv_row, &load) == 0;
    csv_free(&parser);
    return parsed && load.ok && !load.in_section;
}
