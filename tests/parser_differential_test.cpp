// The module's reader against the reference reader (tests/reference/), on the fuzz corpora
// and on generated files: the same result, the same sections, the same bytes on the
// diagnostic stream, and for the tools' inspecting read the same events.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "parse_events.h"
#include "reference_reader.h"
#include "sig_craft.h"
#include "smartpa_param.h"

namespace {

using ObjectRecord = Parser::ObjectRecord;
using VariableMap = Parser::VariableMap;

// Renders the accepted records as text, so that two readers can be compared with one string
// equality and a mismatch prints in readable form. A single section holding VOLUME with the value
// 5 becomes "[0]", then "VOLUME = 5". A section without records still prints its index, so the
// number of sections is compared too.
std::string describe(const std::vector<ObjectRecord>& sections) {
    std::ostringstream out;
    for (size_t s = 0; s < sections.size(); ++s) {
        out << "[" << s << "]\n";
        for (const auto& record : sections[s].records) {
            out << record.name << " =";
            for (int32_t value : record.values) out << " " << value;
            out << "\n";
        }
    }
    return out.str();
}

// Flattens an event while it is being delivered. The record and the mapping are pointers, so their
// contents are written out rather than their addresses, which could differ between two readers
// that behave alike.
std::string describe(const ParseEvent& e) {
    std::ostringstream out;
    out << static_cast<int>(e.kind) << " line " << e.line_number << " section " << e.section_index
        << " '" << e.line << "' name '" << e.name << "' field '" << e.field << "' #"
        << e.field_index << " value " << e.value << " counts " << e.expected_count << "/"
        << e.value_count << " header '" << e.header_text << "' " << e.header_in_range << " "
        << e.header_number << " shape " << e.has_header_shape << " record ";
    if (e.record == nullptr) {
        out << "none";
    } else {
        out << e.record->name;
        for (int32_t value : e.record->values) out << " " << value;
    }
    if (e.mapping != nullptr) out << " at " << e.mapping->offset << " count " << e.mapping->count;
    return out.str();
}

struct Outcome {
    bool result;
    std::string sections;
    std::string diagnostics;
};

// Runs one read with the diagnostic stream redirected. The braces of the return evaluate left to
// right, and the capture must end here: googletest allows one stderr capture at a time, so the
// next call could not start its own.
template <typename Read>
Outcome capture(Read read) {
    std::vector<ObjectRecord> sections;
    testing::internal::CaptureStderr();
    const bool result = read(sections);
    return {result, describe(sections), testing::internal::GetCapturedStderr()};
}

struct Inspection {
    bool result;
    std::string sections;
    std::vector<std::string> events;
};

template <typename Inspect>
Inspection inspection(Inspect inspect) {
    Inspection out;
    // The observer holds a reference to the local result, so it is valid only during the inspect
    // call below. Events are stored as text in arrival order.
    const ParseObserver observer = [&out](const ParseEvent& event) {
        out.events.push_back(describe(event));
    };
    std::vector<ObjectRecord> sections;
    out.result = inspect(sections, &observer);
    out.sections = describe(sections);
    return out;
}

class ParserDifferential : public testing::Test {
protected:
    void SetUp() override {
        // The tests and odd_map() read variable_map, so this has to come before any test body.
        rebuild_variable_map();
        dir_ = make_scratch_dir();
        path_ = dir_ + "/params.txt";
    }
    void TearDown() override { remove_tree(dir_); }

    // Whether the cases reached what matters: both results, and accepted records.
    size_t true_reads_ = 0;
    size_t false_reads_ = 0;
    size_t diagnostic_bytes_ = 0;

    // Puts the same bytes through the buffer read, the file read and the inspecting read of both
    // readers. The comparisons are EXPECTs, so one difference does not hide the others for the
    // same input.
    void expect_same(const std::string& bytes, const VariableMap& map) {
        const char* data = bytes.data();
        const size_t size = bytes.size();
        const Outcome buffer =
            capture([&](auto& s) { return Parser::readBuffer(data, size, map, s); });
        const Outcome reference =
            capture([&](auto& s) { return reference_reader::read_buffer(data, size, map, s); });
        EXPECT_EQ(buffer.result, reference.result);
        EXPECT_EQ(buffer.sections, reference.sections);
        EXPECT_EQ(buffer.diagnostics, reference.diagnostics);
        // The conditional yields the counter itself, so exactly one of the two goes up per call,
        // by the reference's verdict on the buffer.
        ++(reference.result ? true_reads_ : false_reads_);
        diagnostic_bytes_ += reference.diagnostics.size();

        // The one scratch file is overwritten on each call. A failed write leaves only this
        // helper, and the calling test carries on with its next input.
        ASSERT_TRUE(write_bytes(path_, bytes));
        const Outcome file = capture([&](auto& s) { return Parser::readFile(path_, map, s); });
        const Outcome reference_file =
            capture([&](auto& s) { return reference_reader::read_file(path_, map, s); });
        EXPECT_EQ(file.result, reference_file.result);
        EXPECT_EQ(file.sections, reference_file.sections);
        EXPECT_EQ(file.diagnostics, reference_file.diagnostics);

        const Inspection inspected = inspection(
            [&](auto& s, const ParseObserver* o) { return inspectBuffer(data, size, map, s, o); });
        const Inspection reference_inspected = inspection([&](auto& s, const ParseObserver* o) {
            return reference_reader::inspect_buffer(data, size, map, s, o);
        });
        EXPECT_EQ(inspected.result, reference_inspected.result);
        EXPECT_EQ(inspected.sections, reference_inspected.sections);
        // The event lists are compared in order, so a missing, extra or swapped event fails even
        // when the sections agree.
        EXPECT_EQ(inspected.events, reference_inspected.events);
        // An unobserved inspection writes nothing.
        const Outcome unobserved =
            capture([&](auto& s) { return inspectBuffer(data, size, map, s, nullptr); });
        // The expected values come from the plain buffer read, which ties inspection to reading:
        // same verdict and same records, and only the diagnostics are absent.
        EXPECT_EQ(unobserved.result, reference.result);
        EXPECT_EQ(unobserved.sections, reference.sections);
        EXPECT_EQ(unobserved.diagnostics, "");
    }

    std::string dir_;
    std::string path_;
};

TEST_F(ParserDifferential, FuzzCorpora) {
    size_t files = 0;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(SMARTPA_SOURCE_DIR "/fuzz/corpus")) {
        // The recursive iterator also yields the directories themselves.
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().string());
        expect_same(read_bytes(entry.path()), variable_map);
        ++files;
    }
    // Without this an empty corpus directory would pass with nothing compared.
    ASSERT_GT(files, 0u) << "no corpus found";
}

// A map beside the table's: a variable wider than any of the table's, a name longer than
// any, an empty name, and a few of the table's own.
VariableMap odd_map() {
    VariableMap map;
    // The 40 has its counterpart in kCounts of generated_file(), so that some WIDE lines can carry
    // the right number of values.
    map["WIDE"] = {40, 0};
    map[std::string(200, 'L')] = {2, 0};
    map[""] = {1, 0};
    for (const char* name : {"VOLUME", "DCB_FILT_B0", "MBDRC_PRE_GAIN"}) {
        // at() throws for a name the table lacks, where operator[] would quietly add an empty
        // entry.
        map[name] = variable_map.at(name);
    }
    return map;
}

// Files built mostly as tuning files are, with every kind of line the format knows
// dropped in at random: wrong counts and names, odd fields, bad headers, brackets,
// carriage returns, NUL bytes, missing end lines.
std::string generated_file(std::mt19937& random) {
    auto chance = [&](int percent) {
        return std::uniform_int_distribution<int>(0, 99)(random) < percent;
    };
    auto pick = [&](const std::vector<std::string>& from) {
        // The list must not be empty, since size() - 1 would wrap around.
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
    };
    // The explicit length 7 keeps the NUL inside the name; without it the string would stop at
    // "VOL".
    const std::vector<std::string> names = {
        "VOLUME", "DCB_FILT_B0", "MBDRC_PRE_GAIN", "PARAM_DATE", "EXC_PK_FILTER_PARAM",
        "WIDE", std::string(200, 'L'), "", "volume", " VOLUME", "VOLUME ", "UNKNOWN_NAME",
        "VOLUME\r", std::string("VOL\0UME", 7), "receiver tuning"};
    // The large numbers sit on both sides of the 32-bit limits, such as -2147483648 and
    // -2147483649. An octal escape ends after three digits, so the entry of length 3 is '5', NUL,
    // '9'.
    const std::vector<std::string> fields = {
        "5", "-7", "+3", " 12", "\t4", "0x10", "3.9", "abc", "", "4294967295", "4294967296",
        "-2147483648", "-2147483649", "99999999999999999999", "12abc", "- 5", "+-5", "7\r",
        std::string("5\0009", 3), "16777216", "-16777216"};
    const std::vector<std::string> odd_lines = {
        "", "", "\r", " ", "\t", "free text", "note [x]", "a]b", "[", "]", "[END]", "[end]",
        " [END]", "[END", "[END] done", "[0]", "[1]", "x[2]y", "[]", std::string("\0\0", 2)};

    std::string text;
    const int sections = std::uniform_int_distribution<int>(0, 6)(random);
    for (int index = 0; index < sections; ++index) {
        if (chance(15)) text += pick(odd_lines) + "\n";
        if (chance(10)) {
            // The long number is 2^64 + 1, which a 64-bit counter that wraps would read as 1. The
            // first choice is simply one too high for its place.
            text += pick({"[" + std::to_string(index + 1) + "]", "[+" + std::to_string(index) + "]",
                          "[ " + std::to_string(index) + " ]", "[]", "[END]", "1]", "][",
                          "[-0]", "[18446744073709551617]", "x[" + std::to_string(index) + "]]"});
        } else {
            text += "[" + std::to_string(index) + "]";
        }
        text += chance(10) ? "\r\n" : "\n";
        const int lines = std::uniform_int_distribution<int>(0, 12)(random);
        for (int l = 0; l < lines; ++l) {
            if (chance(8)) {
                text += pick(odd_lines) + "\n";
                continue;
            }
            std::string line = pick(names);
            // Often the count of one of the names (VOLUME, DCB_FILT_B0, MBDRC_PRE_GAIN,
            // EXC_PK_FILTER_PARAM, WIDE), so that many lines are accepted.
            const int kCounts[] = {1, 2, 5, 25, 40};
            const int count = chance(50) ? kCounts[std::uniform_int_distribution<int>(0, 4)(random)]
                                         : std::uniform_int_distribution<int>(0, 6)(random);
            for (int f = 0; f < count; ++f) {
                line += ",";
                // The generator gives 32 unsigned bits, and the cast spreads them over negative
                // and positive values alike.
                line += chance(92) ? std::to_string(static_cast<int32_t>(random())) : pick(fields);
            }
            // A trailing comma adds an empty last field, so a line with the right count now has
            // one too many.
            if (chance(10)) line += ",";
            if (chance(5)) line += "\r";
            text += line + "\n";
        }
        if (!chance(5)) {
            text += pick({"[END]", "[END]", "[END]", "[END]\r", "[END] mode done"}) + "\n";
        }
        if (chance(20)) text += "\n";
    }
    // Every piece added above ends in a line feed, so this removes just that; the empty check is
    // needed because pop_back() on an empty string is undefined.
    if (!text.empty() && chance(10)) text.pop_back();  // a last line without its line feed
    return text;
}

TEST_F(ParserDifferential, GeneratedFiles) {
    // The fixed seed repeats the same files on every run with one standard library; the
    // distributions may draw differently in another.
    std::mt19937 random(20261224);
    const VariableMap odd = odd_map();
    const VariableMap empty;
    for (int i = 0; i < 300; ++i) {
        const std::string bytes = generated_file(random);
        // The bytes are printed escaped, so a failing file can be rebuilt from the message.
        SCOPED_TRACE("file " + std::to_string(i) + ": " + testing::PrintToString(bytes));
        expect_same(bytes, variable_map);
        expect_same(bytes, odd);
        // Every tenth file also meets a map with no names, which makes 300 + 300 + 30 = 630
        // comparisons.
        if (i % 10 == 0) expect_same(bytes, empty);
    }
    // These floors guard the generator: if a change to it made nearly all files fail, or nearly
    // all pass, the readers would still agree and the test would prove little.
    EXPECT_GT(true_reads_, 50u);
    EXPECT_GT(false_reads_, 50u);
    EXPECT_GT(diagnostic_bytes_, 10000u);
}

}  // namespace
