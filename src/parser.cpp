// The parameter text file reader and the application of its sections to a block.
#include "parser.h"

#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "parse_events.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "values are copied into the block as host words");

namespace {

using ObjectRecord = Parser::ObjectRecord;
using EventKind = ParseEvent::Kind;
using VariableMap = Parser::VariableMap;
using VariableMapping = Parser::VariableMapping;
using VariableRecord = Parser::VariableRecord;

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
// The buffer that getline reuses and grows, so a line may be of any length.
struct LineBuffer {
    char* data = nullptr;
    size_t capacity = 0;
    LineBuffer() = default;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer() { free(data); }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct Number {
    bool has_digits = false;
    bool negative = false;
    bool beyond = false;     // the magnitude passes the limit; the digits are still consumed
    uint64_t magnitude = 0;  // meaningful only when !beyond
    size_t end = 0;          // where the text after the number begins
};

// White space, an optional sign and the longest run of digits, as strtol and "%d" take
// them. 19 significant digits always fit 64 bits and every limit here is below 10^19, so
// the magnitude is exact whenever it can be within the limit.
Number read_number(std::string_view text, uint64_t limit) {
    Number number;
    size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        number.negative = text[i] == '-';
        ++i;
    }
    const size_t digits = i;
    while (i < text.size() && text[i] == '0') ++i;
    const size_t significant = i;
    uint64_t magnitude = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    number.has_digits = i > digits;
    number.beyond = i - significant > 19 || magnitude > limit;
    number.magnitude = magnitude;
    number.end = i;
    return number;
}

// A record field. Values above INT32_MAX up to UINT32_MAX are taken as their 32-bit
// pattern; anything outside -2^31 ... 2^32-1 gives no value, like a field without digits.
bool read_field(const Number& number, int32_t* value) {
    if (!number.has_digits || number.beyond) return false;
    if (number.negative) {
        if (number.magnitude > uint64_t{1} << 31) return false;
        *value = static_cast<int32_t>(static_cast<uint32_t>(0u - number.magnitude));
    } else {
        *value = static_cast<int32_t>(static_cast<uint32_t>(number.magnitude));
    }
    return true;
}

// A header number against the section index, both as signed 64-bit values. A number
// beyond that range is not clamped (strtol would saturate) but never matches.
bool header_number_is(std::string_view header_text, uint64_t index) {
    const Number number = read_number(header_text, uint64_t{1} << 63);
    if (!number.has_digits) return index == 0;
    if (number.beyond || index > INT64_MAX) return false;
    if (number.negative) return number.magnitude == 0 && index == 0;
    return number.magnitude == index;
}

// Only white space after the number: nothing the writer meant is lost.
bool only_space_after(std::string_view field, size_t end) {
    for (size_t i = end; i < field.size(); ++i) {
        if (!is_space(field[i])) return false;
    }
    return true;
}

// A header line holds a "]" and, before the last one, a "["; its text lies between them.
bool find_header_text(std::string_view line, std::string_view* header_text) {
    const size_t close = line.rfind(']');
    if (close == std::string_view::npos) return false;
    const size_t open = line.find('[');
    if (open == std::string_view::npos || open > close) return false;
    *header_text = line.substr(open + 1, close - open - 1);
    return true;
}

bool is_end_line(std::string_view line) { return line.substr(0, 5) == "[END]"; }

// An exact-match index over the map's names, built once per read: a record line's name
// costs one hash and one compare, not a walk down the map's tree.
struct NameIndex {
    struct Slot {
        std::string_view name;
        const VariableMapping* mapping = nullptr;  // null: the slot is free
    };
    std::vector<Slot> slots;  // open addressing; a power of two, at least twice the names
    unsigned shift = 63;      // 64 - log2(slots.size())
    size_t longest = 0;       // no longer name can be a key
};

// The first and last eight bytes and the length: cheap for a name of any length. Names
// alike in all three are still told apart by the compare, a probe later.
uint64_t name_hash(std::string_view name) {
    uint64_t head = 0;
    uint64_t tail = 0;
    if (name.size() >= 8) {
        memcpy(&head, name.data(), 8);
        memcpy(&tail, name.data() + name.size() - 8, 8);
    } else {
        for (size_t i = 0; i < name.size(); ++i) {
            head |= uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
        }
    }
    return ((head * 0x9E3779B97F4A7C15u) ^ tail ^ name.size()) * 0xC2B2AE3D27D4EB4Fu;
}

NameIndex build_name_index(const VariableMap& map) {
    NameIndex index;
    size_t size = 2;
    while (size < 2 * map.size()) {
        size *= 2;
        --index.shift;
    }
    index.slots.resize(size);
    for (const auto& [name, mapping] : map) {
        size_t at = name_hash(name) >> index.shift;
        while (index.slots[at].mapping != nullptr) at = (at + 1) & (size - 1);
        index.slots[at] = {name, &mapping};
        if (name.size() > index.longest) index.longest = name.size();
    }
    return index;
}

const VariableMapping* find_name(const NameIndex& index, std::string_view name) {
    if (name.size() > index.longest) return nullptr;
    const size_t mask = index.slots.size() - 1;
    for (size_t at = name_hash(name) >> index.shift;; at = (at + 1) & mask) {
        const NameIndex::Slot& slot = index.slots[at];
        if (slot.mapping == nullptr) return nullptr;
        if (slot.name == name) return slot.mapping;
    }
}

// One line, one write. Through stdio (fwrite, then fflush) that costs a fifth of a parse,
// so when stderr's buffer holds nothing the line goes straight to its descriptor; what
// is pending, a stream with no descriptor, and whatever a short, interrupted or failed
// write leaves go through stdio, after what is already there. The stream's lock is held
// throughout, so no other thread's stdio output lands between the checks and the write.
void emit_diagnostic_line(const char* line, size_t size) {
    flockfile(stderr);
    size_t written = 0;
    const int fd = fileno(stderr);
    if (fd >= 0 && __fpending(stderr) == 0) {
        const ssize_t n = write(fd, line, size);
        if (n > 0) written = static_cast<size_t>(n);
    }
    if (written < size) {
        fwrite(line + written, 1, size - written, stderr);
        fflush(stderr);
    }
    funlockfile(stderr);
}

void write_diagnostic(const VariableRecord& record) {
    static constexpr std::string_view kPrefix = "Add valid record: ";
    static constexpr std::string_view kCount = "\titemCount: ";
    char tail[kCount.size() + 24];
    memcpy(tail, kCount.data(), kCount.size());
    char* tail_end =
        std::to_chars(tail + kCount.size(), tail + sizeof(tail) - 1, record.values.size()).ptr;
    *tail_end++ = '\n';
    const size_t tail_size = static_cast<size_t>(tail_end - tail);

    const size_t size = kPrefix.size() + record.name.size() + tail_size;
    char stack_line[128];
    std::string heap_line;  // for a name far longer than any of the table's
    char* line = stack_line;
    if (size > sizeof(stack_line)) {
        heap_line.resize(size);
        line = heap_line.data();
    }
    memcpy(line, kPrefix.data(), kPrefix.size());
    memcpy(line + kPrefix.size(), record.name.data(), record.name.size());
    memcpy(line + kPrefix.size() + record.name.size(), tail, tail_size);
    emit_diagnostic_line(line, size);
}

// The reader's state beside the lines, and who hears what it decides: the observer of
// inspectBuffer, which is told everything, or else the diagnostic stream, which is told
// of accepted records only. No event is built when nobody observes.
struct Reader {
    NameIndex names;
    const ParseObserver* observer;  // null for the plug-in's own reads
    bool diagnostics;               // write the diagnostic line of each accepted record
    size_t section_size_hint = 0;   // records the next section likely holds
    uint64_t line_number = 0;
    uint64_t section_index = 0;
    std::string_view line{};

    bool observed() const { return observer != nullptr; }
    ParseEvent event(EventKind kind) const {
        ParseEvent event{};
        event.kind = kind;
        event.line_number = line_number;
        event.section_index = section_index;
        event.line = line;
        return event;
    }
    void report(const ParseEvent& event) const {
        if (*observer) (*observer)(event);
    }
    void accepted(const VariableRecord& record, std::string_view name, const VariableMapping& mapping) const {
        if (observed()) {
            ParseEvent event = this->event(EventKind::kRecordAccepted);
            event.name = name;
            event.record = &record;
            event.mapping = &mapping;
            report(event);
        } else if (diagnostics) {
            write_diagnostic(record);
        }
    }
};

Reader make_reader(const VariableMap& map, const ParseObserver* observer, bool diagnostics) {
    Reader reader{build_name_index(map), observer, diagnostics};
    // A full tuning section sets every variable once; later ones are likely the size of
    // the one before.
    reader.section_size_hint = map.size();
    return reader;
}

// Values are gathered here and copied once, at their exact size, into an accepted record.
// The table's widest variable takes 25.
constexpr uint64_t kInlineValues = 32;

// A record line inside a section: accepted into section, or passed over without a word.
void read_record_line(std::string_view line, ObjectRecord& section, const Reader& reader) {
    const size_t comma = line.find(',');
    const std::string_view name = line.substr(0, comma);
    const VariableMapping* mapping = find_name(reader.names, name);
    if (mapping == nullptr) {
        if (reader.observed()) {
            ParseEvent event = reader.event(EventKind::kUnknownName);
            event.name = name;
            reader.report(event);
        }
        return;
    }
    const uint64_t count = mapping->count;

    int32_t inline_values[kInlineValues];
    std::vector<int32_t> wide_values;  // a mapping wider than the inline array
    uint64_t values_read = 0;
    uint64_t field_index = 0;
    if (comma != std::string_view::npos) {
        std::string_view rest = line.substr(comma + 1);
        while (true) {
            // A number ends at its field's comma at the latest, and most often right there.
            const Number number = read_number(rest, UINT32_MAX);
            size_t field_size = number.end;
            if (field_size < rest.size() && rest[field_size] != ',') {
                field_size = std::min(rest.find(',', field_size), rest.size());
            }
            const std::string_view field = rest.substr(0, field_size);
            ++field_index;
            if (!field.empty()) {
                int32_t value = 0;
                if (read_field(number, &value)) {
                    // Only the count matters past the mapping's size; keep no more than fits.
                    if (values_read < count) {
                        if (count <= kInlineValues) {
                            inline_values[values_read] = value;
                        } else {
                            wide_values.push_back(value);
                        }
                    }
                    ++values_read;
                    if (reader.observed() && !only_space_after(field, number.end)) {
                        ParseEvent event = reader.event(EventKind::kFieldPartlyRead);
                        event.name = name;
                        event.field = field;
                        event.field_index = field_index;
                        event.value = value;
                        reader.report(event);
                    }
                } else if (reader.observed()) {
                    ParseEvent event = reader.event(number.has_digits
                                                        ? EventKind::kFieldOutOfRange
                                                        : EventKind::kFieldWithoutNumber);
                    event.name = name;
                    event.field = field;
                    event.field_index = field_index;
                    reader.report(event);
                }
            }
            if (field_size == rest.size()) break;
            rest.remove_prefix(field_size + 1);
        }
    }
    if (values_read != count) {
        if (reader.observed()) {
            ParseEvent event = reader.event(EventKind::kWrongCount);
            event.name = name;
            event.expected_count = count;
            event.value_count = values_read;
            reader.report(event);
        }
        return;
    }
    const int32_t* values = count <= kInlineValues ? inline_values : wide_values.data();
    VariableRecord& record = section.records.emplace_back(
        VariableRecord{std::string(name), std::vector<int32_t>(values, values + count)});
    reader.accepted(record, name, *mapping);
}

// The number a header text carries, for a report of a header out of order.
void describe_header_number(std::string_view header_text, ParseEvent* event) {
    const Number number = read_number(header_text, uint64_t{1} << 63);
    event->header_in_range = true;
    if (!number.has_digits) {
        event->header_number = 0;
    } else if (number.beyond || (!number.negative && number.magnitude > INT64_MAX)) {
        event->header_in_range = false;
    } else if (number.negative) {
        event->header_number = static_cast<int64_t>(0u - number.magnitude);
    } else {
        event->header_number = static_cast<int64_t>(number.magnitude);
    }
}

// The one state machine over the lines of a file, whatever they are read from.
// lines.next(&line) gives the next line without its line feed, valid until the next call,
// or false at the end of the input (a failed read included); lines.has_bracket(line)
// tells whether that line holds a "[" or a "]".
template <typename Lines>
bool read_sections(Lines& lines, std::vector<ObjectRecord>& sections, Reader& reader) {
    auto read_line = [&]() {
        if (!lines.next(&reader.line)) return false;
        ++reader.line_number;
        return true;
    };
    while (true) {
        // Between sections.
        if (!read_line()) return true;
        if (reader.line.empty()) continue;
        std::string_view header_text;
        if (!find_header_text(reader.line, &header_text)) {
            if (reader.observed()) reader.report(reader.event(EventKind::kTextBetweenSections));
            return false;
        }
        if (!header_number_is(header_text, reader.section_index)) {
            if (reader.observed()) {
                ParseEvent event = reader.event(EventKind::kHeaderOutOfOrder);
                event.header_text = header_text;
                describe_header_number(header_text, &event);
                reader.report(event);
            }
            return false;
        }
        if (reader.observed()) {
            ParseEvent event = reader.event(EventKind::kSectionOpened);
            event.header_text = header_text;
            reader.report(event);
        }

        // In a section: dropped unless its end line comes.
        ObjectRecord section;
        section.records.reserve(reader.section_size_hint);
        while (true) {
            if (!read_line()) {
                if (reader.observed()) {
                    ParseEvent event = reader.event(EventKind::kInputEndsInSection);
                    event.line = std::string_view();
                    reader.report(event);
                }
                return false;
            }
            if (reader.line.empty()) continue;
            if (is_end_line(reader.line)) break;
            if (lines.has_bracket(reader.line)) {
                if (reader.observed()) {
                    ParseEvent event = reader.event(EventKind::kBracketInBody);
                    event.has_header_shape = find_header_text(reader.line, &event.header_text);
                    reader.report(event);
                }
                return false;
            }
            read_record_line(reader.line, section, reader);
        }
        if (reader.observed()) reader.report(reader.event(EventKind::kSectionClosed));
        // Sections are kept until the next load: give back what the vector's growth left.
        section.records.shrink_to_fit();
        reader.section_size_hint = section.records.size();
        sections.push_back(std::move(section));
        ++reader.section_index;
    }
}

// The lines of size bytes at data, for read_sections.
struct BufferLines {
    const char* data;
    const char* end;
    // The first "[" and "]" at or after the line being read (end when there is none),
    // each found once for all the lines before it: brackets are rare in a body.
    const char* open = nullptr;
    const char* close = nullptr;

    BufferLines(const char* bytes, size_t size) : data(bytes), end(bytes + size) {}

    bool next(std::string_view* line) {
        if (data >= end) return false;
        const size_t left = static_cast<size_t>(end - data);
        const char* feed = static_cast<const char*>(memchr(data, '\n', left));
        const char* line_end = feed != nullptr ? feed : end;
        *line = std::string_view(data, static_cast<size_t>(line_end - data));
        data = feed != nullptr ? feed + 1 : end;
        return true;
    }
    const char* next_of(char bracket, const char** cached, const char* from) const {
        if (*cached == nullptr || *cached < from) {
            const void* found = memchr(from, bracket, static_cast<size_t>(end - from));
            *cached = found != nullptr ? static_cast<const char*>(found) : end;
        }
        return *cached;
    }
    bool has_bracket(std::string_view line) {
        const char* line_end = line.data() + line.size();
        return next_of('[', &open, line.data()) < line_end ||
               next_of(']', &close, line.data()) < line_end;
    }
};

// The lines of an open file, through the one buffer that getline reuses and grows.
struct FileLines {
    FILE* file;
    LineBuffer buffer;

    bool next(std::string_view* line) {
        const ssize_t length = getline(&buffer.data, &buffer.capacity, file);
        // A read that fails part way gives no line: nothing half read is taken.
        if (length < 0 || ferror(file)) return false;
        size_t size = static_cast<size_t>(length);
        if (size > 0 && buffer.data[size - 1] == '\n') --size;
        *line = std::string_view(buffer.data, size);
        return true;
    }
    bool has_bracket(std::string_view line) const {
        return memchr(line.data(), '[', line.size()) != nullptr ||
               memchr(line.data(), ']', line.size()) != nullptr;
    }
};

}  // namespace

bool Parser::readFile(std::string path, const VariableMap& map,
                      std::vector<ObjectRecord>& sections) {
    // A path with a NUL in it names no file; opening its prefix would read another one.
    if (path.find('\0') != std::string::npos) return false;
    std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "re"));
    if (!file) return false;
    FileLines lines{file.get(), {}};
    Reader reader = make_reader(map, nullptr, true);
    return read_sections(lines, sections, reader);
}

bool Parser::readBuffer(const char* data, size_t size, const VariableMap& map,
                        std::vector<ObjectRecord>& sections) {
    BufferLines lines(data, size);
    Reader reader = make_reader(map, nullptr, true);
    return read_sections(lines, sections, reader);
}

bool inspectBuffer(const char* data, size_t size, const VariableMap& map,
                   std::vector<ObjectRecord>& sections, const ParseObserver* observer) {
    BufferLines lines(data, size);
    Reader reader = make_reader(map, observer, false);
    return read_sections(lines, sections, reader);
}

bool Parser::applyParseRecord(uint8_t* block, const uint8_t* defaults, uint64_t length,
                              const VariableMap& map, const std::vector<ObjectRecord>& sections,
                              uint64_t index) {
    if (index >= sections.size()) return false;
    if (defaults != nullptr) memcpy(block, defaults, length);
    return applyParseRecord(block, map, sections[index].records);
}

bool Parser::applyParseRecord(uint8_t* block, const VariableMap& map,
                              const std::vector<VariableRecord>& records) {
    for (const VariableRecord& record : records) {
        const auto found = map.find(record.name);
        if (found == map.end()) continue;
        const VariableMapping& mapping = found->second;
        if (record.values.size() != mapping.count || mapping.count == 0) continue;
        memcpy(block + mapping.offset, record.values.data(), 4 * mapping.count);
    }
    return true;
}
