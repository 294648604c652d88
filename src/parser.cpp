// The parameter text file reader and the application of its sections to a block.
#include "parser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "values are copied into the block as host words");

namespace {

using ObjectRecord = Parser::ObjectRecord;
using VariableMap = Parser::VariableMap;
using VariableRecord = Parser::VariableRecord;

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
    return number;
}

// A record field. Values above INT32_MAX up to UINT32_MAX are taken as their 32-bit
// pattern; anything outside -2^31 ... 2^32-1 gives no value, like a field without digits.
bool read_field(std::string_view field, int32_t* value) {
    const Number number = read_number(field, UINT32_MAX);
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
void read_record_line(std::string_view line, const VariableMap& map, ObjectRecord& section) {
    const size_t comma = line.find(',');
    const std::string_view name = line.substr(0, comma);
    const auto found = map.find(name);
    if (found == map.end()) return;
    const uint64_t count = found->second.count;

    VariableRecord record;
    uint64_t values_read = 0;
    if (comma != std::string_view::npos) {
        std::string_view rest = line.substr(comma + 1);
        while (true) {
            const size_t next = rest.find(',');
            const std::string_view field = rest.substr(0, next);
            int32_t value = 0;
            if (!field.empty() && read_field(field, &value)) {
                // Only the count matters past the mapping's size; keep no more than fits.
                if (values_read < count) record.values.push_back(value);
                ++values_read;
            }
            if (next == std::string_view::npos) break;
            rest.remove_prefix(next + 1);
        }
    }
    if (values_read != count) return;
    record.name.assign(name);
    section.records.push_back(std::move(record));
    write_diagnostic(section.records.back());
}

// The one state machine over the lines of a file, whatever they are read from.
// next_line(&line) gives the next line without its line feed, valid until the next call,
// or false at the end of the input (a failed read included).
template <typename NextLine>
bool read_sections(NextLine next_line, const VariableMap& map,
                   std::vector<ObjectRecord>& sections) {
    uint64_t index = 0;
    std::string_view line;
    while (true) {
        // Between sections.
        if (!next_line(&line)) return true;
        if (line.empty()) continue;
        const size_t close = line.rfind(']');
        if (close == std::string_view::npos) return false;
        const size_t open = line.find('[');
        if (open == std::string_view::npos || open > close) return false;
        if (!header_number_is(line.substr(open + 1, close - open - 1), index)) return false;
        ++index;

        // In a section: dropped unless its end line comes.
        ObjectRecord section;
        while (true) {
            if (!next_line(&line)) return false;
            if (line.empty()) continue;
            if (is_end_line(line)) break;
            if (has_bracket(line)) return false;
            read_record_line(line, map, section);
        }
        sections.push_back(std::move(section));
    }
}

}  // namespace

bool Parser::readFile(std::string path, const VariableMap& map,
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
    return read_sections(next_line, map, sections);
}

bool Parser::readBuffer(const char* data, size_t size, const VariableMap& map,
                        std::vector<ObjectRecord>& sections) {
    size_t position = 0;
    auto next_line = [&](std::string_view* line) {
        if (position >= size) return false;
        const char* start = data + position;
        const size_t left = size - position;
        const void* feed = memchr(start, '\n', left);
        const size_t length =
            feed != nullptr ? static_cast<size_t>(static_cast<const char*>(feed) - start) : left;
        *line = std::string_view(start, length);
        position += feed != nullptr ? length + 1 : length;
        return true;
    };
    return read_sections(next_line, map, sections);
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
