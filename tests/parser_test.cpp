// The parameter text file reader and the application of sections to a block. Every
// reading case runs through both sources, a file on disk and the same bytes in memory,
// so that the two cannot drift apart.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "smartpa_param.h"

// Counts allocations, to show that applying a section allocates nothing. The replaced
// operator delete frees what the replaced operator new took from malloc; GCC cannot see
// that the two are a pair once they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static size_t allocation_count = 0;

// malloc may return null for a size of zero, whereas operator new must return a usable pointer or
// throw, so zero is raised to one byte. The default array form forwards here, so new char[] and
// vector storage are counted too. The counter is a plain integer, so its differences mean
// something only while a single thread allocates.
void* operator new(size_t size) {
    ++allocation_count;
    if (void* p = malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Both the plain and the sized form are replaced because the language lets the compiler call
// either one, and both have to return memory to the malloc heap it came from.
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace std::string_literals;

using ObjectRecord = Parser::ObjectRecord;
using VariableMap = Parser::VariableMap;
using VariableRecord = Parser::VariableRecord;

using Record = std::pair<std::string, std::vector<int32_t>>;
using Section = std::vector<Record>;

// Turns parser records into plain pairs so that whole results can be compared with == and printed
// by GoogleTest on a mismatch. Order and repeated names are kept, since both are part of what the
// tests check.
std::vector<Section> contents(const std::vector<ObjectRecord>& sections) {
    std::vector<Section> out;
    for (const ObjectRecord& section : sections) {
        Section records;
        for (const VariableRecord& record : section.records) {
            records.emplace_back(record.name, record.values);
        }
        out.push_back(records);
    }
    return out;
}

// Builds the one line expected on stderr for an accepted record. The count is the number of values
// in that record, so DCB_FILT_B0,1,2 gives itemCount: 2; the values themselves do not appear.
std::string diagnostic(const std::string& name, size_t count) {
    return "Add valid record: " + name + "\titemCount: " + std::to_string(count) + "\n";
}

// Sections 0 to count-1, each without records.
std::string empty_sections(int count) {
    std::string text;
    // A count of 2 gives [0], [END], [1], [END] on four lines, and a count of 0 gives an empty
    // string, so the next header a test adds has to carry the number count.
    for (int i = 0; i < count; ++i) text += "[" + std::to_string(i) + "]\n[END]\n";
    return text;
}

int32_t word_at(const uint8_t* block, size_t offset) {
    int32_t word;
    // Copied rather than read through a cast pointer, because a byte array need not be aligned for
    // int32_t. The word is taken in the byte order of the machine.
    memcpy(&word, block + offset, sizeof(word));
    return word;
}

enum class Source { kFile, kBuffer };

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as Source. Without it a failing parameter would be printed as raw bytes or a number.
void PrintTo(Source source, std::ostream* out) {
    *out << (source == Source::kFile ? "file" : "buffer");
}

// What one read leaves behind. The sections are the whole list after the call, including those the
// list held before it.
struct ReadOutcome {
    bool result;
    std::vector<ObjectRecord> sections;
    std::string diagnostics;  // what was written to stderr
};

// The members are public because check_record_line, a free function, calls read on the running
// test.
class ParserRead : public testing::TestWithParam<Source> {
public:
    void SetUp() override {
        rebuild_variable_map();
        // mkdtemp writes the chosen name over the X characters, so the template has to be a
        // writable array and not a pointer to a literal.
        char templ[] = "/tmp/parser_test.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        path_ = dir_ + "/params.txt";
        // The baseline for the leak check in TearDown. Every descriptor opened between the two has
        // to be closed again, including those of the stderr capture.
        fds_before_ = open_fd_count();
    }

    void TearDown() override {
        // Counted before the cleanup. The file has to go before the directory, because rmdir
        // removes only empty directories; for the buffer source no file was written and unlink
        // simply fails.
        EXPECT_EQ(open_fd_count(), fds_before_) << "a descriptor was left open";
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }

    // Reads bytes through the source under test, appending to sections.
    ReadOutcome read(const std::string& bytes, std::vector<ObjectRecord> sections = {},
                     const VariableMap& map = variable_map) {
        // The list is moved in and the reader appends to it in place, so the vectors a test
        // inspects are the ones the reader built, with their capacities unchanged.
        ReadOutcome outcome{false, std::move(sections), ""};
        if (GetParam() == Source::kFile) {
            // The temporary stream is destroyed at the end of this statement, which flushes and
            // closes the file before it is read. Binary mode keeps bytes such as CR and NUL as
            // given, and truncation matters because one test reads many inputs through the same
            // path.
            std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
            testing::internal::CaptureStderr();
            outcome.result = Parser::readFile(path_, map, outcome.sections);
        } else {
            // A copy of exactly the right size, with no terminator beyond it.
            std::unique_ptr<char[]> copy(bytes.empty() ? nullptr : new char[bytes.size()]);
            // For empty input the pointer stays null and the reader is called with null and length
            // 0. The check also keeps memcpy from being given a null pointer, which is undefined
            // even for zero bytes.
            if (copy) memcpy(copy.get(), bytes.data(), bytes.size());
            testing::internal::CaptureStderr();
            outcome.result = Parser::readBuffer(copy.get(), bytes.size(), map, outcome.sections);
        }
        // Ends the capture and restores stderr. It has to follow every CaptureStderr, since
        // GoogleTest permits only one capture at a time and aborts on a second.
        outcome.diagnostics = testing::internal::GetCapturedStderr();
        return outcome;
    }

    std::string dir_;
    std::string path_;
    int fds_before_ = 0;
};

// The generator supplies readable suffixes, so a test runs as
// BothSources/ParserRead.RecordLines/File instead of ending in an index. GoogleTest requires such
// names to be unique and not empty.
INSTANTIATE_TEST_SUITE_P(BothSources, ParserRead,
                         testing::Values(Source::kFile, Source::kBuffer),
                         [](const testing::TestParamInfo<Source>& info) {
                             return info.param == Source::kFile ? "File" : "Buffer";
                         });

// An ignored line leaves its section standing without a record and the read still succeeds. A
// failing line makes the whole read return false, and the section it stands in is never added to
// the list.
enum class Outcome { kAccepted, kIgnored, kReadFails };

// The name and values are compared only when the outcome is kAccepted; the other outcomes leave
// them unused.
struct RecordLineCase {
    std::string line;
    std::string name;
    std::vector<int32_t> values;
    Outcome outcome;
};

// A record line in section kRecordSection, after empty sections before it.
constexpr int kRecordSection = 1;

// Reads one line inside section 1 and checks result, sections and diagnostics together. For
// VOLUME,5 the input is [0], [END], [1], VOLUME,5, [END]; the expected list is an empty section
// followed by one holding VOLUME with the value 5.
void check_record_line(ParserRead& test, const RecordLineCase& c) {
    // PrintToString escapes control characters, so a case with a NUL or carriage return can be
    // recognised in a failure message.
    SCOPED_TRACE(testing::PrintToString(c.line));
    const ReadOutcome got =
        test.read(empty_sections(kRecordSection) + "[1]\n" + c.line + "\n[END]\n");
    // Starts with the empty section that precedes the tested one. It was completed before the line
    // was reached, so it is expected in all three outcomes, even when the read fails.
    std::vector<Section> expected(kRecordSection);
    std::string expected_diagnostics;
    switch (c.outcome) {
        case Outcome::kAccepted:
            expected.push_back({{c.name, c.values}});
            expected_diagnostics = diagnostic(c.name, c.values.size());
            break;
        case Outcome::kIgnored:
            expected.push_back({});
            break;
        // The list stays at the one completed section and no diagnostic is expected: a bracket in
        // a record line is refused before the line is reported as a valid record.
        case Outcome::kReadFails:
            break;
    }
    EXPECT_EQ(got.result, c.outcome != Outcome::kReadFails);
    EXPECT_EQ(contents(got.sections), expected);
    EXPECT_EQ(got.diagnostics, expected_diagnostics);
}

// A field gives a value when optional white space and one sign are followed directly by digits;
// what follows the digits is dropped, so 0x10 gives 0 and 3.9 gives 3. Fields without digits are
// skipped and do not count. The record is kept only if the number of values matches its name
// exactly: DCB_FILT_B0,7,x,0 yields 7 and 0, which is the two it needs. Names must match byte for
// byte.
TEST_P(ParserRead, RecordLines) {
    // VOLUME takes 1 value, DCB_FILT_B0 2, MBDRC_PRE_GAIN 5.
    const RecordLineCase kCases[] = {
        {"VOLUME,5", "VOLUME", {5}, Outcome::kAccepted},
        {"VOLUME,-5", "VOLUME", {-5}, Outcome::kAccepted},
        {"VOLUME,+5", "VOLUME", {5}, Outcome::kAccepted},
        {"VOLUME, 5", "VOLUME", {5}, Outcome::kAccepted},
        {"VOLUME,\t5", "VOLUME", {5}, Outcome::kAccepted},
        {"VOLUME,\v\f\r 5", "VOLUME", {5}, Outcome::kAccepted},
        {"VOLUME,5,", "VOLUME", {5}, Outcome::kAccepted},
        {"VOLUME,,5", "VOLUME", {5}, Outcome::kAccepted},
        {"VOLUME,abc,7", "VOLUME", {7}, Outcome::kAccepted},
        {"VOLUME,- 5,7", "VOLUME", {7}, Outcome::kAccepted},
        {"VOLUME,+-5,7", "VOLUME", {7}, Outcome::kAccepted},
        {"VOLUME,0x10", "VOLUME", {0}, Outcome::kAccepted},
        {"VOLUME,3.9", "VOLUME", {3}, Outcome::kAccepted},
        {"VOLUME,12abc", "VOLUME", {12}, Outcome::kAccepted},
        {"VOLUME,5 6", "VOLUME", {5}, Outcome::kAccepted},
        {"VOLUME,5\r", "VOLUME", {5}, Outcome::kAccepted},
        {"VOLUME,5\0009"s, "VOLUME", {5}, Outcome::kAccepted},
        {"VOLUME,\0005,7"s, "VOLUME", {7}, Outcome::kAccepted},
        {"VOLUME,5,6", "", {}, Outcome::kIgnored},
        {"VOLUME", "", {}, Outcome::kIgnored},
        {"VOLUME,", "", {}, Outcome::kIgnored},
        {"VOLUME ,5", "", {}, Outcome::kIgnored},
        {" VOLUME,5", "", {}, Outcome::kIgnored},
        {"VOLUME\r", "", {}, Outcome::kIgnored},
        {"VOLUME\0,5"s, "", {}, Outcome::kIgnored},
        {"volume,5", "", {}, Outcome::kIgnored},
        {"DCB_FILT_B0,7", "", {}, Outcome::kIgnored},
        {"DCB_FILT_B0,7,x,0", "DCB_FILT_B0", {7, 0}, Outcome::kAccepted},
        {"MBDRC_PRE_GAIN,1,2,3,4,5", "MBDRC_PRE_GAIN", {1, 2, 3, 4, 5}, Outcome::kAccepted},
        {"MBDRC_PRE_GAIN,1,2,3,4,5,6", "", {}, Outcome::kIgnored},
        {"receiver tuning", "", {}, Outcome::kIgnored},
        {"\r", "", {}, Outcome::kIgnored},
        {" \t", "", {}, Outcome::kIgnored},
        {"VOLUME[0],5", "", {}, Outcome::kReadFails},
        {"VOLUME,5]", "", {}, Outcome::kReadFails},
        {"receiver [tuning", "", {}, Outcome::kReadFails},
        {"notes, unknown name]", "", {}, Outcome::kReadFails},
    };
    for (const RecordLineCase& c : kCases) check_record_line(*this, c);
}

// Accepted numbers run from -2147483648 to 4294967295. Those above 2147483647 keep their 32-bit
// pattern, so 4294967295 becomes -1 and 2147483648 becomes INT32_MIN. Anything outside the range
// gives no value at all, neither a wrapped nor a clamped one.
TEST_P(ParserRead, NumberBoundaries) {
    struct Case {
        const char* field;
        // False means the field yields nothing, which differs from yielding 0; the value beside it
        // is then only a filler.
        bool has_value;
        int32_t value;
    };
    const Case kCases[] = {
        {"0", true, 0},
        {"-0", true, 0},
        {"+0", true, 0},
        {"2147483647", true, INT32_MAX},
        {"2147483648", true, INT32_MIN},
        {"4294967295", true, -1},
        {"+4294967295", true, -1},
        {"0004294967295", true, -1},
        {"4294967296", false, 0},
        {"4294967301", false, 0},  // 5 if wrapped at 32 bits
        {"-2147483647", true, -2147483647},
        {"-2147483648", true, INT32_MIN},
        {"-2147483649", false, 0},
        {"-4294967295", false, 0},
        {"18446744073709551621", false, 0},  // 5 if wrapped at 64 bits
        {"99999999999999999999999999999999999999999999", false, 0},
        {"-99999999999999999999999999999999999999999999", false, 0},
    };
    for (const Case& c : kCases) {
        const std::string field = c.field;
        // VOLUME takes one value, so whether the record is stored shows if the field counted. The
        // second check inverts this: 4294967296,9 leaves only the 9 and is accepted, while
        // 4294967295,9 has two values and is ignored.
        check_record_line(*this, {"VOLUME," + field, "VOLUME", {c.value},
                                  c.has_value ? Outcome::kAccepted : Outcome::kIgnored});
        // A field without a value is passed over; the next one still counts.
        check_record_line(*this, {"VOLUME," + field + ",9", "VOLUME",
                                  c.has_value ? std::vector<int32_t>{c.value, 9}
                                              : std::vector<int32_t>{9},
                                  c.has_value ? Outcome::kIgnored : Outcome::kAccepted});
    }
}

// A header opens a section when the number after its first [ equals the count of sections already
// read from this input. Text outside the brackets is ignored, and brackets without leading digits
// read as 0, which is why [] and even [END] open section 0 but not section 1. The closing bracket
// has to come after the opening one, so ][ is refused.
TEST_P(ParserRead, HeaderLines) {
    struct Case {
        std::string line;
        int index;  // the section index when the line is read
        bool opens;
    };
    const Case kCases[] = {
        {"[0]", 0, true},
        {"x[1]y", 1, true},
        {"[ 1 ]", 1, true},
        {"[\t\v\f\r 1]", 1, true},
        {"[1]]", 1, true},
        {"[1][2]", 1, true},
        {"[+2]", 2, true},
        {"[02]", 2, true},
        {"[2abc]", 2, true},
        {"[1]\r", 1, true},
        {"[0x1]", 0, true},
        {"[]", 0, true},
        {"[]", 1, false},
        {"[END]", 0, true},
        {"[END]", 1, false},
        {"[+]", 0, true},
        {"[-0]", 0, true},
        {"[+ 1]", 1, false},
        {"[-1]", 1, false},
        {"[2]", 1, false},
        {"[1]", 2, false},
        {"[1", 1, false},
        {"1]", 1, false},
        {"][", 0, false},
        {"]x[", 0, false},
        {"[1\0]"s, 1, true},
        // Beyond 64 bits: neither wrapped nor saturated into a match.
        {"[18446744073709551617]", 1, false},
        {"[-18446744073709551615]", 1, false},
        {"[9223372036854775808]", 0, false},
        {"[99999999999999999999999999999999]", 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.line) + " at index " + std::to_string(c.index));
        // The VOLUME line reveals whether the header was taken: it is stored and reported if the
        // section opened. If not, reading stops at the header and the line leaves no diagnostic.
        const ReadOutcome got = read(empty_sections(c.index) + c.line + "\nVOLUME,3\n[END]\n");
        std::vector<Section> expected(c.index);
        if (c.opens) expected.push_back({{"VOLUME", {3}}});
        EXPECT_EQ(got.result, c.opens);
        EXPECT_EQ(contents(got.sections), expected);
        EXPECT_EQ(got.diagnostics, c.opens ? diagnostic("VOLUME", 1) : "");
    }
}

// The end line is recognised by its first five bytes, exactly [END], and whatever follows on the
// line is ignored. Leading blanks, inner blanks or lower case make it an ordinary body line, where
// a bracket is an error.
TEST_P(ParserRead, EndLines) {
    struct Case {
        std::string line;
        bool closes;
    };
    const Case kCases[] = {
        {"[END]", true},
        {"[END]\r", true},
        {"[END] mode 0 done", true},
        {"[END][", true},
        {"[end]", false},
        {" [END]", false},
        {"[END", false},
        {"END]", false},
        {"[ END]", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.line));
        // The input stops right after the tested line, so a line that does not close the section
        // makes the read fail.
        const ReadOutcome got = read("[0]\nVOLUME,3\n" + c.line + "\n");
        EXPECT_EQ(got.result, c.closes);
        const std::vector<Section> closed = {{{"VOLUME", {3}}}};
        EXPECT_EQ(contents(got.sections), c.closes ? closed : std::vector<Section>());
        // The same in both outcomes, because a record is reported when its line is read and not
        // when its section is completed. A section that is dropped later has still left its
        // diagnostics.
        EXPECT_EQ(got.diagnostics, diagnostic("VOLUME", 1));
    }
}

const char kTwoSections[] =
    "[0]\n"
    "PARAM_DATE,538510872\n"
    "VOLUME, -16777216\n"
    "DCB_FILT_B0,-240,-1,\n"
    "MBDRC_PRE_GAIN,16777216,16777216,16777216,16777216,16777216\n"
    "receiver tuning\n"
    "PRO_GAIN_SWITCH,1,2\n"
    "VOLUME,0\n"
    "[END]\n"
    "\n"
    "[1]\n"
    "[END]\n";

// Follows one input from text to finished block. The free text and PRO_GAIN_SWITCH, which has two
// values where its count does not allow them, drop out during the read; both VOLUME lines survive
// it, and which one counts is settled only when the section is applied.
TEST_P(ParserRead, TwoSectionExample) {
    const ReadOutcome got = read(kTwoSections);
    EXPECT_TRUE(got.result);
    const std::vector<Section> expected = {
        {{"PARAM_DATE", {538510872}},
         {"VOLUME", {-16777216}},
         {"DCB_FILT_B0", {-240, -1}},
         {"MBDRC_PRE_GAIN", {16777216, 16777216, 16777216, 16777216, 16777216}},
         {"VOLUME", {0}}},
        {},
    };
    EXPECT_EQ(contents(got.sections), expected);
    EXPECT_EQ(got.diagnostics, diagnostic("PARAM_DATE", 1) + diagnostic("VOLUME", 1) +
                                   diagnostic("DCB_FILT_B0", 2) +
                                   diagnostic("MBDRC_PRE_GAIN", 5) + diagnostic("VOLUME", 1));

    const auto* defaults = reinterpret_cast<const uint8_t*>(&default_param_block);
    // Zeroed first, so that default values found in the block afterwards must have been copied
    // there by the call.
    uint8_t block[PARAM_BLOCK_SIZE] = {};
    ASSERT_TRUE(Parser::applyParseRecord(block, defaults, PARAM_BLOCK_SIZE, variable_map,
                                         got.sections, 0));
    // The later VOLUME line wins.
    EXPECT_EQ(word_at(block, offsetof(ParamBlock, VOLUME)), 0);
    EXPECT_EQ(word_at(block, offsetof(ParamBlock, PARAM_DATE)), 538510872);
    EXPECT_EQ(word_at(block, offsetof(ParamBlock, DCB_FILT_B0)), -240);
    // The values of one record lie in consecutive 4-byte words from the offset of its name, so the
    // second value of DCB_FILT_B0 is at offset + 4.
    EXPECT_EQ(word_at(block, offsetof(ParamBlock, DCB_FILT_B0) + 4), -1);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(word_at(block, offsetof(ParamBlock, MBDRC_PRE_GAIN) + 4 * i), 16777216);
    }
    // Its record was ignored during the read, so the word copied from the defaults remains.
    EXPECT_EQ(word_at(block, offsetof(ParamBlock, PRO_GAIN_SWITCH)),
              default_param_block.PRO_GAIN_SWITCH);

    uint8_t defaults_only[PARAM_BLOCK_SIZE] = {};
    ASSERT_TRUE(Parser::applyParseRecord(defaults_only, defaults, PARAM_BLOCK_SIZE, variable_map,
                                         got.sections, 1));
    // Section 1 has no records, so applying it gives the defaults byte for byte.
    EXPECT_EQ(memcmp(defaults_only, defaults, PARAM_BLOCK_SIZE), 0);
}

// Whole files: bytes, result, the sections that stand afterwards, the diagnostics.
struct FileCase {
    const char* what;
    std::string bytes;
    bool result;
    // Also checked when the result is false: the sections completed before the failure stay in the
    // list, and the one being read does not.
    std::vector<Section> sections;
    std::string diagnostics;
};

// Where a line stands decides how strict the reader is. Inside a section, text that is no record
// is ignored unless it holds a bracket. Between sections only a completely empty line is passed
// over, so a lone carriage return, blanks or free text end the read with false. The end of the
// input is a success between sections and a failure inside one.
TEST_P(ParserRead, Files) {
    // The diagnostic carries the number of values and not the values, so this string also serves
    // for the VOLUME,4 lines.
    const std::string volume_3 = diagnostic("VOLUME", 1);
    const FileCase kCases[] = {
        {"empty file", "", true, {}, ""},
        {"empty lines only", "\n\n\n", true, {}, ""},
        {"empty lines around and inside sections", "\n\n[0]\n\nVOLUME,3\n\n[END]\n\n\n[1]\n[END]\n\n",
         true, {{{"VOLUME", {3}}}, {}}, volume_3},
        {"section without records", "[0]\n[END]\n", true, {{}}, ""},
        {"sections 0 then 0", "[0]\nVOLUME,3\n[END]\n[0]\n[END]\n", false, {{{"VOLUME", {3}}}},
         volume_3},
        {"sections 0 then 2", "[0]\nVOLUME,3\n[END]\n[2]\n[END]\n", false, {{{"VOLUME", {3}}}},
         volume_3},
        {"missing end line: the next header is a body line with brackets",
         "[0]\n[END]\n[1]\nVOLUME,3\n[2]\n[END]\n", false, {{}}, volume_3},
        {"last section without end line", "[0]\n[END]\n[1]\nVOLUME,3\n", false, {{}}, volume_3},
        {"last section without end line or line feed", "[0]\nVOLUME,3", false, {}, volume_3},
        {"last line without line feed", "[0]\nVOLUME,3\n[END]", true, {{{"VOLUME", {3}}}},
         volume_3},
        {"CR LF line ends",
         "[0]\r\nVOLUME,3\r\n\r\nDCB_FILT_B0,1,2\r\n[END]\r\n[1]\r\nVOLUME,4\r\n[END]\r\n", true,
         {{{"VOLUME", {3}}, {"DCB_FILT_B0", {1, 2}}}, {{"VOLUME", {4}}}},
         volume_3 + diagnostic("DCB_FILT_B0", 2) + volume_3},
        {"lone carriage return between sections", "[0]\nVOLUME,3\n[END]\n\r\n[1]\n[END]\n", false,
         {{{"VOLUME", {3}}}}, volume_3},
        {"blanks between sections", "[0]\nVOLUME,3\n[END]\n \t\n[1]\n[END]\n", false,
         {{{"VOLUME", {3}}}}, volume_3},
        {"free text between sections", "[0]\n[END]\nmode 1 follows\n[1]\n[END]\n", false, {{}},
         ""},
        {"free text before the first section", "VOLUME,3\n[0]\n[END]\n", false, {}, ""},
        {"bracket in a body line drops the section after its diagnostics",
         "[0]\n[END]\n[1]\nVOLUME,3\nDCB_FILT_B0,1,2\nnote [x]\nVOLUME,4\n[END]\n", false, {{}},
         volume_3 + diagnostic("DCB_FILT_B0", 2)},
        {"lower-case end line", "[0]\nVOLUME,3\n[end]\n", false, {}, volume_3},
        {"a name given twice keeps both records", "[0]\nVOLUME,3\nVOLUME,4\n[END]\n", true,
         {{{"VOLUME", {3}}, {"VOLUME", {4}}}}, volume_3 + volume_3},
        {"NUL bytes in a body line", "[0]\nVOLUME\0,1\nnote\0\0\nVOLUME,3\n[END]\n"s, true,
         {{{"VOLUME", {3}}}}, volume_3},
    };
    for (const FileCase& c : kCases) {
        SCOPED_TRACE(c.what);
        const ReadOutcome got = read(c.bytes);
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(contents(got.sections), c.sections);
        EXPECT_EQ(got.diagnostics, c.diagnostics);
    }
}

// Sections stay in memory until the next load: none keeps spare room, whether it holds
// more records than the one before it, fewer, or as many as the table has names.
TEST_P(ParserRead, SectionsKeepNoSpareRoom) {
    std::string full = "[0]\n";
    for (const auto& [name, mapping] : variable_map) {
        full += name;
        // Gives each name exactly the number of values the map asks for, so a count of 2 appends
        // ,7,7 and every line is accepted.
        for (uint64_t i = 0; i < mapping.count; ++i) full += ",7";
        full += "\n";
    }
    // The three sections hold as many records as the map has names, then one, then three, which
    // covers a large section followed by a small one and a small one followed by a larger.
    const ReadOutcome got = read(full + "[END]\n[1]\nVOLUME,1\n[END]\n[2]\nVOLUME,1\n"
                                        "DCB_FILT_B0,1,2\nMBDRC_PRE_GAIN,1,2,3,4,5\n[END]\n");
    ASSERT_TRUE(got.result);
    ASSERT_EQ(got.sections.size(), 3u);
    EXPECT_EQ(got.sections[0].records.size(), variable_map.size());
    for (const ObjectRecord& section : got.sections) {
        // Equal capacity and size mean that no unused elements are held. The loops go by reference
        // because a copied vector is normally allocated to fit and would hide spare room.
        EXPECT_EQ(section.records.capacity(), section.records.size());
        for (const VariableRecord& record : section.records) {
            EXPECT_EQ(record.values.capacity(), record.values.size()) << record.name;
        }
    }
}

TEST_P(ParserRead, AppendsAfterWhatTheListHolds) {
    std::vector<ObjectRecord> held(1);
    held[0].records.push_back({"PARAM_DATE", {1}});
    // The file's own sections are numbered from 0 whatever the list holds.
    const ReadOutcome got = read("[0]\nVOLUME,3\n[END]\n[1]\n[END]\n", std::move(held));
    EXPECT_TRUE(got.result);
    const std::vector<Section> expected = {{{"PARAM_DATE", {1}}}, {{"VOLUME", {3}}}, {}};
    // The held section comes first and unchanged, followed by the two from the input.
    EXPECT_EQ(contents(got.sections), expected);

    // A failure keeps what was held and the sections completed before it.
    std::vector<ObjectRecord> held_again(1);
    const ReadOutcome failed = read("[0]\n[END]\n[1]\nVOLUME,3\n", std::move(held_again));
    EXPECT_FALSE(failed.result);
    // The first empty section is the one that was held, the second is section 0 of the input.
    // Section 1 never reached its end line, so its VOLUME record is gone.
    EXPECT_EQ(contents(failed.sections), (std::vector<Section>{{}, {}}));
}

// With no names known, each record line is treated like free text: ignored, without a diagnostic
// and without failing the read. Headers and end lines do not depend on the map.
TEST_P(ParserRead, EmptyMapGivesSectionsWithoutRecords) {
    const VariableMap empty;
    const ReadOutcome got = read(kTwoSections, {}, empty);
    EXPECT_TRUE(got.result);
    EXPECT_EQ(contents(got.sections), (std::vector<Section>{{}, {}}));
    EXPECT_EQ(got.diagnostics, "");
}

TEST_P(ParserRead, LinesOfAnyLength) {
    // Far beyond any stdio buffer: a long free-text line, and a record whose five values
    // are spread across empty fields and padding.
    const std::string free_text(1 << 20, 'x');
    std::string record = "MBDRC_PRE_GAIN";
    for (int value = 1; value <= 5; ++value) {
        // Each round adds 100000 commas, 50000 blanks and one digit, so the line is about 750 KB
        // long. The empty fields must not count towards the five values, and the blanks are
        // skipped as leading white space.
        record += std::string(100000, ',') + std::string(50000, ' ') + std::to_string(value);
    }
    const ReadOutcome got = read("[0]\n" + free_text + "\n" + record + "\n[END]\n");
    EXPECT_TRUE(got.result);
    EXPECT_EQ(contents(got.sections),
              (std::vector<Section>{{{"MBDRC_PRE_GAIN", {1, 2, 3, 4, 5}}}}));
    EXPECT_EQ(got.diagnostics, diagnostic("MBDRC_PRE_GAIN", 5));
}

// The file source alone: paths that name no readable file.
class ParserReadFile : public testing::Test {
protected:
    void SetUp() override {
        rebuild_variable_map();
        char templ[] = "/tmp/parser_test.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        fds_before_ = open_fd_count();
    }
    void TearDown() override {
        EXPECT_EQ(open_fd_count(), fds_before_) << "a descriptor was left open";
        // Succeeds only on an empty directory, so a test that creates a file in it has to remove
        // that file itself.
        rmdir(dir_.c_str());
    }
    std::string dir_;
    int fds_before_ = 0;
};

TEST_F(ParserReadFile, MissingPathLeavesTheListUntouched) {
    std::vector<ObjectRecord> sections(1);
    sections[0].records.push_back({"VOLUME", {3}});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Parser::readFile(dir_ + "/missing.txt", variable_map, sections));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Unlike a failure partway through the input, a path that cannot be opened adds no sections,
    // and the held one is unchanged.
    EXPECT_EQ(contents(sections), (std::vector<Section>{{{"VOLUME", {3}}}}));
}

TEST_F(ParserReadFile, PathWithNulNamesNoFile) {
    // A valid file stands at the part before the NUL; it must not be read in its place.
    const std::string prefix = dir_ + "/params.txt";
    std::ofstream(prefix) << "[0]\nVOLUME,3\n[END]\n";
    std::vector<ObjectRecord> sections;
    // A std::string may hold a NUL, but the C file functions stop at it, so passing this path on
    // unchecked would open params.txt.
    EXPECT_FALSE(Parser::readFile(prefix + "\0.bak"s, variable_map, sections));
    EXPECT_TRUE(sections.empty());
    // Reading the same file by its proper name succeeds, which shows that the refusal above came
    // from the path and not from the content.
    EXPECT_TRUE(Parser::readFile(prefix, variable_map, sections));
    unlink(prefix.c_str());
}

TEST_F(ParserReadFile, FailedReadCountsAsEndOfFile) {
    // A directory opens but cannot be read: the end of the input, between sections.
    std::vector<ObjectRecord> sections;
    // On Linux a directory can be opened for reading, but read then fails with EISDIR. As no
    // section is open at that point, the result is true with an empty list, and TearDown checks
    // that the descriptor was closed.
    EXPECT_TRUE(Parser::readFile(dir_, variable_map, sections));
    EXPECT_TRUE(sections.empty());
}

// Builds the list directly instead of reading text, so tests can apply records the reader would
// have refused, such as ones with a wrong number of values. The section has index 0.
std::vector<ObjectRecord> one_section(std::vector<VariableRecord> records) {
    std::vector<ObjectRecord> sections(1);
    sections[0].records = std::move(records);
    return sections;
}

class ParserApply : public testing::Test {
protected:
    void SetUp() override { rebuild_variable_map(); }
    const uint8_t* defaults() const {
        return reinterpret_cast<const uint8_t*>(&default_param_block);
    }
};

// The index is tested at the size of the list, just beyond it and at the largest uint64_t, where a
// check that adds one to the index would wrap to 0.
TEST_F(ParserApply, IndexAtOrBeyondTheSectionsWritesNothing) {
    const auto sections = one_section({{"VOLUME", {3}}});
    for (uint64_t index : {uint64_t{1}, uint64_t{2}, UINT64_MAX}) {
        SCOPED_TRACE(index);
        uint8_t block[PARAM_BLOCK_SIZE];
        // A filler pattern shows any stray write, so the loop below also proves that the defaults
        // are not copied before the index is checked.
        memset(block, 0xAB, sizeof(block));
        EXPECT_FALSE(Parser::applyParseRecord(block, defaults(), PARAM_BLOCK_SIZE, variable_map,
                                              sections, index));
        for (uint8_t byte : block) ASSERT_EQ(byte, 0xAB);
    }
    uint8_t block[PARAM_BLOCK_SIZE] = {};
    // An empty list has no valid index, so even 0 is refused.
    EXPECT_FALSE(Parser::applyParseRecord(block, defaults(), PARAM_BLOCK_SIZE, variable_map, {}, 0));
}

TEST_F(ParserApply, NullDefaultsWriteOnlyTheSectionsWords) {
    const auto sections = one_section({{"VOLUME", {-7}}, {"DCB_FILT_B0", {1, 2}}});
    uint8_t block[PARAM_BLOCK_SIZE];
    memset(block, 0xAB, sizeof(block));
    // Null defaults are allowed and mean that nothing is copied first; words not named by a record
    // keep what the block held.
    EXPECT_TRUE(Parser::applyParseRecord(block, nullptr, PARAM_BLOCK_SIZE, variable_map,
                                         sections, 0));
    uint8_t expected[PARAM_BLOCK_SIZE];
    memset(expected, 0xAB, sizeof(expected));
    // As a 32-bit word -7 is 0xFFFFFFF9, so in little-endian order its first byte is 0xF9 and its
    // last 0xFF.
    const int32_t volume = -7, b0[2] = {1, 2};
    memcpy(expected + offsetof(ParamBlock, VOLUME), &volume, 4);
    memcpy(expected + offsetof(ParamBlock, DCB_FILT_B0), b0, 8);
    EXPECT_EQ(memcmp(block, expected, PARAM_BLOCK_SIZE), 0);
    // Little-endian words, whatever the values mean.
    EXPECT_EQ(block[offsetof(ParamBlock, VOLUME)], 0xF9);
    EXPECT_EQ(block[offsetof(ParamBlock, VOLUME) + 3], 0xFF);
}

TEST_F(ParserApply, DefaultsCopiedForTheGivenLength) {
    const auto sections = one_section({{"PARAM_DATE", {5}}});
    uint8_t block[PARAM_BLOCK_SIZE];
    memset(block, 0xAB, sizeof(block));
    // The length limits the copy of the defaults to the first 8 bytes, which are the two words
    // PARAM_VERSION and PARAM_DATE.
    EXPECT_TRUE(Parser::applyParseRecord(block, defaults(), 8, variable_map, sections, 0));
    EXPECT_EQ(word_at(block, 0), default_param_block.PARAM_VERSION);
    // The record value 5 stands here, so the defaults are copied before the records are written;
    // the other order would bring the default date back.
    EXPECT_EQ(word_at(block, 4), 5);
    for (size_t i = 8; i < PARAM_BLOCK_SIZE; ++i) ASSERT_EQ(block[i], 0xAB) << i;
}

// Records are written in list order and each overwrites what stood before. VERSION and
// PARAM_VERSION both map to the word at offset 0, so with 7 and 8 the result depends only on which
// name comes last.
TEST_F(ParserApply, LaterRecordsWin) {
    struct Case {
        const char* what;
        std::vector<VariableRecord> records;
        int32_t word_0;
        int32_t volume;
    };
    const Case kCases[] = {
        {"VERSION then PARAM_VERSION", {{"VERSION", {7}}, {"PARAM_VERSION", {8}}}, 8,
         default_param_block.VOLUME},
        {"PARAM_VERSION then VERSION", {{"PARAM_VERSION", {8}}, {"VERSION", {7}}}, 7,
         default_param_block.VOLUME},
        {"a name given twice", {{"VOLUME", {1}}, {"VOLUME", {2}}}, default_param_block.PARAM_VERSION,
         2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        uint8_t block[PARAM_BLOCK_SIZE] = {};
        EXPECT_TRUE(Parser::applyParseRecord(block, defaults(), PARAM_BLOCK_SIZE, variable_map,
                                             one_section(c.records), 0));
        EXPECT_EQ(word_at(block, 0), c.word_0);
        EXPECT_EQ(word_at(block, offsetof(ParamBlock, VOLUME)), c.volume);
    }
}

TEST_F(ParserApply, RecordListFormChecksAgainstTheMapGiven) {
    // Counts are checked again against the map of the application, not of the read.
    const std::vector<VariableRecord> records = {
        {"VOLUME", {1}}, {"DCB_FILT_B0", {1}}, {"volume", {2}}, {"CALIB_DCR", {3, 4}},
        {"PRO_GAIN_SWITCH", {5}}};
    // A copy, so that erasing the name leaves the global map complete.
    VariableMap map = variable_map;
    map.erase("PRO_GAIN_SWITCH");
    uint8_t block[PARAM_BLOCK_SIZE] = {};
    // The result is true although only VOLUME is written. One value for DCB_FILT_B0 and two for
    // CALIB_DCR do not match their counts, volume is an unknown name, and PRO_GAIN_SWITCH is
    // missing from this map; such records are skipped without stopping the rest.
    EXPECT_TRUE(Parser::applyParseRecord(block, map, records));
    uint8_t expected[PARAM_BLOCK_SIZE] = {};
    const int32_t volume = 1;
    memcpy(expected + offsetof(ParamBlock, VOLUME), &volume, 4);
    EXPECT_EQ(memcmp(block, expected, PARAM_BLOCK_SIZE), 0);

    // An empty map matches no record, so the call still returns true and the block keeps the
    // contents from the call before.
    EXPECT_TRUE(Parser::applyParseRecord(block, VariableMap{}, records));
    EXPECT_EQ(memcmp(block, expected, PARAM_BLOCK_SIZE), 0);
}

TEST_F(ParserApply, AllocatesNothing) {
    std::vector<VariableRecord> records;
    for (const auto& [name, mapping] : variable_map) {
        // One record for every name in the map, each with its full number of values, so each
        // mapping is exercised.
        records.push_back({name, std::vector<int32_t>(mapping.count, 1)});
    }
    const auto sections = one_section(records);
    uint8_t block[PARAM_BLOCK_SIZE] = {};
    // Taken after the records, the section list and the block are built, since building them
    // allocates. The checks up to the comparison allocate nothing as long as they pass.
    const size_t before = allocation_count;
    EXPECT_TRUE(Parser::applyParseRecord(block, defaults(), PARAM_BLOCK_SIZE, variable_map,
                                         sections, 0));
    EXPECT_TRUE(Parser::applyParseRecord(block, variable_map, records));
    EXPECT_EQ(allocation_count, before);
    // Offset 16 is the fifth word of this entry. Finding a 1 there shows that the calls really
    // wrote the records, so the unchanged count is not that of calls that did nothing.
    EXPECT_EQ(word_at(block, offsetof(ParamBlock, EXC_PK_FILTER_PARAM) + 16), 1);
}

}  // namespace
