// The reference reader: the parameter file reader in a plain form with a compile-time
// observer, left unchanged so that the module's tuned reader can be held to it.
#include "reference_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace reference_reader {
namespace {

using ObjectRecord = Parser::ObjectRecord;
using EventKind = ParseEvent::Kind;
using VariableMap = Parser::VariableMap;
using VariableRecord = Parser::VariableRecord;

// Who hears what the reader decides. The plug-in's own reads are Unobserved, and every
// report is compiled away for them; inspectBuffer's reads are Observed.
struct Unobserved {
    static constexpr bool kObserved = false;
};

struct Observed {
    static constexpr bool kObserved = true;
    const ParseObserver* observer = nullptr;
    ParseEvent at{};  // the line being read, on which every report is based

    void next_line(std::string_view line) {
        const uint64_t line_number = at.line_number + 1;
        const uint64_t section_index = at.section_index;
        at = ParseEvent{};
        at.line_number = line_number;
        at.section_index = section_index;
        at.line = line;
    }
    void report(const ParseEvent& event) const {
        if (observer != nullptr && *observer) (*observer)(event);
    }
    ParseEvent event(EventKind kind) const {
        ParseEvent event = at;
        event.kind = kind;
        return event;
    }
};

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
// The one buffer that getline reuses and grows, so a line may be of any length.
struct LineBuffer {
    char* data = nullptr;
    size_t capacity = 0;
    LineBuffer() = default;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer() { free(data); }
};

// The white space that "%d" and strtol skip: isspace in the C locale, spelt out so that
// no locale can change what a file means.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct Number {
    bool has_digits = false;
    bool negative = false;
    bool beyond = false;     // the magnitude passed the limit; the digits are still consumed
    uint64_t magnitude = 0;  // meaningful only when !beyond
    size_t end = 0;          // where the text after the number begins
};

// White space, an optional sign and the longest run of digits, as strtol and "%d" take
// them. Tracking stops once the magnitude passes limit, so no run of digits can overflow.
Number read_number(std::string_view text, uint64_t limit) {
    Number number;
    size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        number.negative = text[i] == '-';
        ++i;
    }
    for (; i < text.size() && is_digit(text[i]); ++i) {
        number.has_digits = true;
        if (number.beyond) continue;
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        if (number.magnitude > (limit - digit) / 10) {
            number.beyond = true;
        } else {
            number.magnitude = number.magnitude * 10 + digit;
        }
    }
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

bool has_bracket(std::string_view line) {
    return line.find_first_of("[]") != std::string_view::npos;
}

bool is_end_line(std::string_view line) { return line.substr(0, 5) == "[END]"; }

void write_diagnostic(const VariableRecord& record) {
    std::string line = "Add valid record: ";
    line.append(record.name);
    line.append("\titemCount: ");
    line.append(std::to_string(record.values.size()));
    line.push_back('\n');
    fwrite(line.data(), 1, line.size(), stderr);
    fflush(stderr);
}

// A record line inside a section: accepted into section, or passed over without a word.
template <typename Observer>
void read_record_line(std::string_view line, const VariableMap& map, ObjectRecord& section,
                      const Observer& observer) {
    const size_t comma = line.find(',');
    const std::string_view name = line.substr(0, comma);
    const auto found = map.find(name);
    if (found == map.end()) {
        if constexpr (Observer::kObserved) {
            ParseEvent event = observer.event(EventKind::kUnknownName);
            event.name = name;
            observer.report(event);
        }
        return;
    }
    const uint64_t count = found->second.count;

    VariableRecord record;
    uint64_t values_read = 0;
    [[maybe_unused]] uint64_t field_index = 0;
    if (comma != std::string_view::npos) {
        std::string_view rest = line.substr(comma + 1);
        while (true) {
            const size_t next = rest.find(',');
            const std::string_view field = rest.substr(0, next);
            if constexpr (Observer::kObserved) ++field_index;
            if (!field.empty()) {
                const Number number = read_number(field, UINT32_MAX);
                int32_t value = 0;
                if (read_field(number, &value)) {
                    // Only the count matters past the mapping's size; keep no more than fits.
                    if (values_read < count) record.values.push_back(value);
                    ++values_read;
                    if constexpr (Observer::kObserved) {
                        if (!only_space_after(field, number.end)) {
                            ParseEvent event = observer.event(EventKind::kFieldPartlyRead);
                            event.name = name;
                            event.field = field;
                            event.field_index = field_index;
                            event.value = value;
                            observer.report(event);
                        }
                    }
                } else if constexpr (Observer::kObserved) {
                    ParseEvent event = observer.event(number.has_digits
                                                          ? EventKind::kFieldOutOfRange
                                                          : EventKind::kFieldWithoutNumber);
                    event.name = name;
                    event.field = field;
                    event.field_index = field_index;
                    observer.report(event);
                }
            }
            if (next == std::string_view::npos) break;
            rest.remove_prefix(next + 1);
        }
    }
    if (values_read != count) {
        if constexpr (Observer::kObserved) {
            ParseEvent event = observer.event(EventKind::kWrongCount);
            event.name = name;
            event.expected_count = count;
            event.value_count = values_read;
            observer.report(event);
        }
        return;
    }
    record.name.assign(name);
    section.records.push_back(std::move(record));
    if constexpr (Observer::kObserved) {
        ParseEvent event = observer.event(EventKind::kRecordAccepted);
        event.name = name;
        event.record = &section.records.back();
        event.mapping = &found->second;
        observer.report(event);
    } else {
        write_diagnostic(section.records.back());
    }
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

// The one state machine over the lines of a file, whatever they are read from, and
// whether or not anyone observes it.
// next_line(&line) gives the next line without its line feed, valid until the next call,
// or false at the end of the input (a failed read included).
template <typename NextLine, typename Observer>
bool read_sections(NextLine next_line, const VariableMap& map,
                   std::vector<ObjectRecord>& sections, Observer& observer) {
    uint64_t index = 0;
    std::string_view line;
    auto read_line = [&]() {
        if (!next_line(&line)) return false;
        if constexpr (Observer::kObserved) observer.next_line(line);
        return true;
    };
    while (true) {
        // Between sections.
        if constexpr (Observer::kObserved) observer.at.section_index = index;
        if (!read_line()) return true;
        if (line.empty()) continue;
        std::string_view header_text;
        if (!find_header_text(line, &header_text)) {
            if constexpr (Observer::kObserved) {
                observer.report(observer.event(EventKind::kTextBetweenSections));
            }
            return false;
        }
        if (!header_number_is(header_text, index)) {
            if constexpr (Observer::kObserved) {
                ParseEvent event = observer.event(EventKind::kHeaderOutOfOrder);
                event.header_text = header_text;
                describe_header_number(header_text, &event);
                observer.report(event);
            }
            return false;
        }
        if constexpr (Observer::kObserved) {
            ParseEvent event = observer.event(EventKind::kSectionOpened);
            event.header_text = header_text;
            observer.report(event);
        }
        ++index;

        // In a section: dropped unless its end line comes.
        ObjectRecord section;
        while (true) {
            if (!read_line()) {
                if constexpr (Observer::kObserved) {
                    ParseEvent event = observer.event(EventKind::kInputEndsInSection);
                    event.line = std::string_view();
                    observer.report(event);
                }
                return false;
            }
            if (line.empty()) continue;
            if (is_end_line(line)) break;
            if (has_bracket(line)) {
                if constexpr (Observer::kObserved) {
                    ParseEvent event = observer.event(EventKind::kBracketInBody);
                    event.has_header_shape = find_header_text(line, &event.header_text);
                    observer.report(event);
                }
                return false;
            }
            read_record_line(line, map, section, observer);
        }
        if constexpr (Observer::kObserved) {
            observer.report(observer.event(EventKind::kSectionClosed));
        }
        sections.push_back(std::move(section));
    }
}

// The lines of size bytes at data, for read_sections.
struct BufferLines {
    const char* data;
    size_t size;
    size_t position = 0;

    bool operator()(std::string_view* line) {
        if (position >= size) return false;
        const char* start = data + position;
        const size_t left = size - position;
        const void* feed = memchr(start, '\n', left);
        const size_t length =
            feed != nullptr ? static_cast<size_t>(static_cast<const char*>(feed) - start) : left;
        *line = std::string_view(start, length);
        position += feed != nullptr ? length + 1 : length;
        return true;
    }
};

}  // namespace

bool read_file(std::string path, const VariableMap& map,
               std::vector<ObjectRecord>& sections) {
    // A path with a NUL in it names no file; opening its prefix would read another one.
    if (path.find('\0') != std::string::npos) return false;
    std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "re"));
    if (!file) return false;

    LineBuffer buffer;
    auto next_line = [&](std::string_view* line) {
        const ssize_t length = getline(&buffer.data, &buffer.capacity, file.get());
        // A read that fails part way gives no line: nothing half read is taken.
        if (length < 0 || ferror(file.get())) return false;
        size_t size = static_cast<size_t>(length);
        if (size > 0 && buffer.data[size - 1] == '\n') --size;
        *line = std::string_view(buffer.data, size);
        return true;
    };
    Unobserved unobserved;
    return read_sections(next_line, map, sections, unobserved);
}

bool read_buffer(const char* data, size_t size, const VariableMap& map,
                 std::vector<ObjectRecord>& sections) {
    Unobserved unobserved;
    return read_sections(BufferLines{data, size}, map, sections, unobserved);
}

bool inspect_buffer(const char* data, size_t size, const VariableMap& map,
                    std::vector<ObjectRecord>& sections, const ParseObserver* observer) {
    Observed observed;
    observed.observer = observer;
    return read_sections(BufferLines{data, size}, map, sections, observed);
}

}  // namespace reference_reader
