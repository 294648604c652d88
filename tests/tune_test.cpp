// smartpa-tune: lint through the plug-in's own reader, decode and encode in the units of
// each encoding, diff, and the filter plot. The command-line cases run the built tool.
#include <expat.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "encoding.h"
#include "parse_events.h"
#include "parser.h"
#include "lint.h"
#include "model.h"
#include "param_block.h"
#include "plot.h"
#include "units.h"

namespace {

// The build defines SMARTPA_SOURCE_DIR as a string literal. It comes before kFixtures and kExample
// because constants of one file are initialised from top to bottom, and both are built from it.
const std::string kSource = SMARTPA_SOURCE_DIR;
const std::string kFixtures = kSource + "/tests/fixtures/tune/";
const std::string kExample = kSource + "/examples/tuning.txt";
// SMARTPA_TOOL_EMULATOR and the blank after it are joined as adjacent literals, so the macro has
// to be a string literal itself. The result is the start of a shell command line, which lets the
// emulator's part hold several words, split by the shell.
const std::string kTool = std::string(SMARTPA_TOOL_EMULATOR " ") + SMARTPA_TUNE_PATH;

// A file that cannot be opened comes back as an empty string, with no failure recorded here, so a
// comparison with "" does not tell a missing file from an empty one. Binary mode keeps carriage
// returns and a missing last line feed, on which the byte comparisons of the set tests rest.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A line feed ends a line and does not open another: "a\nb\n" and "a\nb" both give two lines, and
// "" gives none. Empty lines in the middle are kept, and so is a carriage return before the feed.
// Tests that count lines rely on the first rule.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t feed = text.find('\n', start);
        // With no further line feed, feed is npos and the length becomes huge; substr cuts it at
        // the end of the text, so the last line needs no case of its own.
        lines.push_back(text.substr(start, feed - start));
        if (feed == std::string::npos) break;
        start = feed + 1;
    }
    return lines;
}

struct ToolRun {
    // A process that exits gives 0 to 255, so -1 cannot be mistaken for a status of the tool: it
    // stays when the command did not end by a normal exit.
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Owns one fresh directory for as long as the object lives. Paths built from path() are good only
// until then, so a test keeps its TempDir in scope past the last read of a file in it.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the name it chose over the six X's, so the template must be a writable
        // array and not a pointer to a literal.
        char templ[] = "/tmp/tune_test.XXXXXX";
        if (mkdtemp(templ) != nullptr) path_ = templ;
    }
    ~TempDir() {
        // An empty path_ means that no directory was made, so there is nothing to remove.
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Runs one command of the tool through the shell and gathers its status and both output streams by
// way of files. The arguments reach the shell as they are, so callers put single quotes around
// anything with blanks, brackets or semicolons. Standard input is redirected even when input is
// empty, so a command that reads it meets an end of file instead of waiting for a terminal.
ToolRun run_tool(const std::string& arguments, const std::string& input = "") {
    TempDir dir;
    const std::string out = dir.path() + "/out", err = dir.path() + "/err", in = dir.path() + "/in";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool starts to read it.
    std::ofstream(in, std::ios::binary) << input;
    ToolRun run;
    // system returns a wait status, not the exit code; the macros below take it apart.
    const int status =
        std::system((kTool + " " + arguments + " <" + in + " >" + out + " 2>" + err).c_str());
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Both files are read into strings here because the directory goes when dir leaves scope at
    // the return.
    run.out = read_file(out);
    run.err = read_file(err);
    return run;
}

// Searches the table in order for the exact name. It returns a reference, so there must be an
// entry even when the name is unknown: the failure is recorded and the first entry stands in,
// which lets the test run on to its report.
const VariableTableEntry& entry_named(const std::string& name) {
    for (const VariableTableEntry& entry : variable_table) {
        if (entry.name == name) return entry;
    }
    ADD_FAILURE() << "no variable " << name;
    return variable_table.front();
}

// Formats the variable out of the block's bytes, in the units that decode prints. The block must
// hold a whole parameter block, as build_mode_block leaves it.
std::string decoded(const std::string& name, const ModeBlock& block) {
    return format_variable(entry_named(name), block.bytes.data());
}

// An empty section 0 sets nothing, so the block built from it holds the defaults alone. The check
// is an EXPECT because ASSERT returns without a value and cannot stand in a function that returns
// a block.
ModeBlock defaults_block() {
    ModeBlock block;
    std::string error;
    EXPECT_TRUE(build_mode_block("[0]\n[END]\n", 0, &block, &error)) << error;
    return block;
}

// ---------------------------------------------------------------------------------------
// lint

struct Expected {
    // Lines count from 1, as the tool prints them.
    uint64_t line;
    // A fragment that must occur somewhere in the message, not the whole of it; the rest of the
    // wording is free to change.
    std::string says;
};

struct FixtureCase {
    std::string file;
    // In the cases below 0 means a clean file, 1 that something is passed over, and 6 that the
    // read fails.
    int exit_code;
    std::vector<Expected> messages;  // every message, in order
};

// Runs the built tool on each fixture and compares its standard output line by line, so both the
// lint and the way the tool prints and grades it are covered. The number of messages must agree as
// well: a message too many fails as much as one that is missing.
TEST(TuneLint, FixturesThroughTheTool) {
    const FixtureCase kCases[] = {
        {"clean.txt", 0, {}},
        {"ignored.txt",
         1,
         {{2, "VOLUME is set again at line 7 of section 0: the later line wins"},
          {3, "unknown name 'VOLMUE' (did you mean VOLUME?)"},
          {4, "unknown name 'volume' (names are case-sensitive; did you mean VOLUME?)"},
          {5, "the name 'VOLUME ' holds a blank before the comma"},
          {6, "MBDRC_PRE_GAIN takes 5 values, got 4: the line is ignored"},
          {7, "field 1 of VOLUME, '0.5', is read as 0: the text after the number is ignored"},
          {7, "VOLUME is set again at line 10 of section 0"},
          {8, "field 1 of DCB_FILT_B0, 'abc', has no number and is passed over"},
          {9, "field 1 of MAX_TEMPERATURE, '99999999999', lies outside -2147483648 ... 4294967295"},
          {11, "PARAM_VERSION here and VERSION at line 12 of section 0 both set word 0: the later line wins"},
          {13, "unknown name 'receiver tuning': the line is ignored"},
          {17, "field 1 of EQ_NBANDS, '0x10', is read as 0: the text after the number is ignored "
               "(hexadecimal is not read"}}},
        {"between_sections.txt",
         6,
         {{4, "a record line outside any section (a header [1] missing, or an [END] too early?): the "
              "read fails; the plug-in keeps section 0 only, and lines 5 to 6 are not read"}}},
        {"out_of_order.txt",
         6,
         {{4, "sections out of order: the header '[2]' opens section 2 where section 1 is expected"}}},
        {"missing_end.txt",
         6,
         {{4, "section 0 (opened at line 1) has no [END] before this header line: the read fails; "
              "the plug-in keeps no section"}}},
        {"unterminated.txt",
         6,
         {{3, "section 1 has no [END]: the file ends inside it, at line 4: the read fails; the "
              "plug-in keeps section 0 only"}}},
        {"bracket.txt", 6, {{3, "a bracket in a body line: the read fails; the plug-in keeps no section"}}},
    };
    for (const FixtureCase& c : kCases) {
        SCOPED_TRACE(c.file);
        const std::string path = kFixtures + c.file;
        const ToolRun run = run_tool("lint " + path);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
        const std::vector<std::string> lines = lines_of(run.out);
        // The loop below takes c.messages by the index of the output line, so unequal counts have
        // to end the test here, before it reads past the end.
        ASSERT_EQ(lines.size(), c.messages.size()) << run.out;
        for (size_t i = 0; i < lines.size(); ++i) {
            // Messages open with the path as it was given on the command line, then the line
            // number, as compilers print them.
            const std::string prefix = path + ":" + std::to_string(c.messages[i].line) + ": ";
            // compare gives 0 when the line begins with exactly this prefix.
            EXPECT_EQ(lines[i].compare(0, prefix.size(), prefix), 0) << lines[i];
            EXPECT_NE(lines[i].find(c.messages[i].says), std::string::npos) << lines[i];
        }
    }
}

// Covers the two ends of lint: nothing to say, and no file to read.
TEST(TuneLint, TheExampleLoadsCleanAndAnUnreadableFileIsAnInputFault) {
    ToolRun run = run_tool("lint " + kExample);
    EXPECT_EQ(run.exit_code, 0) << run.out;
    // The summary of a clean file goes to the error stream, so standard output holds messages and
    // nothing else, and a script can take empty output as clean.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kExample + ": sections 0 to 2 load (39 records); nothing is passed over\n");

    run = run_tool("lint " + kFixtures + "no-such-file.txt");
    // A file that cannot be opened gives 3, apart from the 6 of a file that opens but whose read
    // fails.
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_NE(run.err.find("no-such-file.txt: No such file or directory"), std::string::npos) << run.err;
}

struct ReasonCase {
    const char* text;
    LintVerdict verdict;
    // In the order in which the report holds them, which the test compares index by index.
    std::vector<Expected> messages;
};

// Calls the lint directly on short texts, without the tool or files, so that each wording has a
// small input of its own. The verdict is that of the whole text: one fault of the read makes it
// kReadFails, whatever else is passed over.
TEST(TuneLint, Reasons) {
    using V = LintVerdict;
    // In the inputs \r and \xff are single bytes, while in the expected messages \\r and \\xff are
    // the escapes the lint prints for them. "VOLUME,,7," is clean because empty fields are skipped
    // without a word, which leaves the one value 7. "VOLUME,-2147483649" gives two messages on one
    // line: the number is one below the lowest word and is dropped, and VOLUME is then left with 0
    // values where it takes 1.
    const ReasonCase kCases[] = {
        {"", V::kIgnored, {{1, "no section at all: the plug-in will have no section for any mode"}}},
        {"\n\n", V::kIgnored, {{1, "no section at all"}}},
        // Lines ended by CR LF load as they are: the CR ends the last field or follows "]".
        {"[0]\r\nVOLUME,5\r\n[END]\r\n", V::kClean, {}},
        {"[0]\nVOLUME,1\n[END]\n[1]\nVOLUME,2\n[END]\n", V::kClean, {}},
        {"[0]\nVOLUME\r,5\n[END]\n", V::kIgnored,
         {{2, "the name 'VOLUME\\r' holds a carriage return before the comma: names are taken "
              "exactly, so it is not VOLUME: the line is ignored"}}},
        {"[0]\nVOLUME\t,5\n[END]\n", V::kIgnored, {{2, "holds a tab before the comma"}}},
        {"[0]\n VOLUME,5\n[END]\n", V::kIgnored, {{2, "the name ' VOLUME' holds a blank before it"}}},
        {"[0]\r\nVOLUME\r\n[END]\r\n", V::kIgnored,
         {{2, "no comma after the name VOLUME: a record line is NAME,value,..."}}},
        {"[0]\nVOLUME = 5\n[END]\n", V::kIgnored, {{2, "no comma after the name VOLUME"}}},
        {"[0]\n \n[END]\n", V::kIgnored, {{2, "a line of only a blank is not empty"}}},
        {"[0]\n# receiver\n[END]\n", V::kIgnored,
         {{2, "free text '# receiver' (the file has no comment syntax): the line is ignored"}}},
        {"[0]\nMBDRC_THRES,1\n[END]\n", V::kIgnored, {{2, "(did you mean MBDRC_THRES0?)"}}},
        {"[0]\nSPEAKER_PROTECTION,1\n[END]\n", V::kIgnored,
         {{2, "unknown name 'SPEAKER_PROTECTION': the line is ignored"}}},
        {"[0]\n,5\n[END]\n", V::kIgnored, {{2, "a record line without a name before its comma"}}},
        {"[0]\nVOLUME,5 6\n[END]\n", V::kIgnored, {{2, "(a comma missing between two values?)"}}},
        {"[0]\nVOLUME,-0x10\n[END]\n", V::kIgnored, {{2, "is read as 0: the text after the number is ignored (hexadecimal"}}},
        {"[0]\nVOLUME,-2147483649\n[END]\n", V::kIgnored,
         {{2, "'-2147483649', lies outside"}, {2, "VOLUME takes 1 value, got 0"}}},
        {"[0]\nVOLUME,,7,\n[END]\n", V::kClean, {}},
        {"[0]\n[END]\n\r\n[1]\n[END]\n", V::kReadFails,
         {{3, "a line of only a carriage return between sections is not empty: the read fails; "
              "the plug-in keeps section 0 only, and lines 4 to 5 are not read"}}},
        {"[0]\n[END]\n[END]\n", V::kReadFails,
         {{3, "an [END] outside any section: read as a header, it opens section 0 where section 1 is expected"}}},
        {"[0]\n[end]\n", V::kReadFails, {{2, "not an end line: '[end]'"}}},
        {"[0]\n [END]\n", V::kReadFails, {{2, "not an end line"}}},
        // Bytes that are not UTF-8 (a stray byte, a surrogate) are escaped; characters stay.
        {"r\xc3\xa9\xff\x01\xed\xa0\x80" "x\n[0]\n[END]\n", V::kReadFails,
         {{1, "text between sections: 'r\xc3\xa9\\xff\\x01\\xed\\xa0\\x80x': the read fails"}}},
        {"receiver\n[0]\n[END]\n", V::kReadFails,
         {{1, "text between sections: 'receiver': the read fails; the plug-in keeps no section"}}},
        {"[0]\n[END]\n[99999999999999999999]\n", V::kReadFails, {{3, "its number is beyond any section"}}},
        // Records of a section that is dropped later are still told: the line is at fault first.
        {"[0]\nVOLMUE,1\n", V::kReadFails,
         {{1, "section 0 has no [END]"}, {2, "did you mean VOLUME?"}}},
    };
    for (const ReasonCase& c : kCases) {
        // PrintToString shows control characters as escapes, so the trace of a failing case stays
        // on one line and tells a CR from a blank.
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        const LintReport report = lint_tuning_text(c.text);
        EXPECT_EQ(report.verdict, c.verdict);
        // Stops the test before the loop indexes a report that is shorter than expected.
        ASSERT_EQ(report.messages.size(), c.messages.size());
        for (size_t i = 0; i < c.messages.size(); ++i) {
            EXPECT_EQ(report.messages[i].line, c.messages[i].line) << report.messages[i].text;
            EXPECT_NE(report.messages[i].text.find(c.messages[i].says), std::string::npos)
                << report.messages[i].text;
        }
    }
}

// Compares the whole text, since a search for a fragment would not notice a hint added to it.
// '10x5' holds an x but does not begin with 0x, so it is read as 10 and the note on hexadecimal
// must stay away. EQ_NBANDS,12 brings no message: lint judges what loads, while the set command
// refuses the same 12 as an error of meaning.
TEST(TuneLint, HintsOnlyWhereTheyFit) {
    const LintReport report = lint_tuning_text("[0]\nVOLUME,10x5\nEQ_NBANDS,12\n[END]\n");
    ASSERT_EQ(report.messages.size(), 1u);
    EXPECT_EQ(report.messages[0].text,
              "field 1 of VOLUME, '10x5', is read as 10: the text after the number is ignored");
}

// Optimal string alignment over the whole matrix, for the banded one to be held against.
size_t full_edit_distance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i characters of a and the first j of b, so the
    // answer stands in the last cell. There is one row and one column more than characters, for
    // the empty prefixes.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) {
        for (size_t j = 0; j <= b.size(); ++j) {
            if (i == 0 || j == 0) {
                // One of the two prefixes is empty here, so the distance is the length of the
                // other, and i + j is that length because one of them is 0.
                d[i][j] = i + j;
                continue;
            }
            // The three ways to reach this cell: drop a character of a, insert one of b, or put
            // one for the other, which costs nothing when the two are equal, the comparison adding
            // 0 or 1.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // The last two characters of each prefix are the same pair, swapped. For VOLMUE and
            // VOLUME this holds at i = j = 5, where the cell becomes d[3][3] + 1 = 1; without this
            // step the same pair would cost two replacements.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// Fixes single values by hand first, then holds the capped distance against the full matrix over
// pairs of words.
TEST(TuneLint, NearestNameNeedsFewEdits) {
    EXPECT_EQ(edit_distance("VOLUME", "VOLUME", 3), 0u);
    EXPECT_EQ(edit_distance("VOLMUE", "VOLUME", 3), 1u);  // a swap of neighbours is one edit
    EXPECT_EQ(edit_distance("VOLUM", "VOLUME", 3), 1u);
    // This 2 is the true distance, two insertions within a cap of 3. The 2 on the next line is cap
    // + 1, which says no more than that the distance is above 1.
    EXPECT_EQ(edit_distance("", "T0", 3), 2u);
    EXPECT_EQ(edit_distance("", "T0", 1), 2u);  // beyond the cap: cap + 1
    // The search raises the name to upper case first, so case alone costs no edit.
    EXPECT_EQ(nearest_variable_name("eq_nbands"), "EQ_NBANDS");
    // SBDRC_THRES0 is the start of a variable's name that is two characters longer, and such a
    // cut-short name counts as distance 0. By edits alone MBDRC_THRES0, one replacement away,
    // would be nearer.
    EXPECT_EQ(nearest_variable_name("SBDRC_THRES0"), "SBDRC_THRES0_0");
    // A name of up to four characters may be one edit away. T0 is two edits from XY, so no name is
    // offered.
    EXPECT_EQ(nearest_variable_name("XY"), "");
    // MAX_TEMPERATURE is four insertions away, one more than a name of 11 characters is allowed,
    // and the rule for cut-short names does not help because the missing part stands in front.
    EXPECT_EQ(nearest_variable_name("TEMPERATURE"), "");
    // Within its band the distance is the whole matrix's, or cap + 1 beyond it.
    const std::string words[] = {"", "T0", "VOLMUE", "VOLUME", "MBDRC_THRES0", "MBDRC_THRES1",
                                 "SBDRC_THRES0_0", "ABCDEF", "BADCFE", "EQ_NBANDS", "QE_NBANDSX"};
    for (const std::string& a : words) {
        for (const std::string& b : words) {
            // The caps begin at 0, where the answer can tell no more than equal (0) or not equal
            // (1). ABCDEF and BADCFE are three swaps apart, so caps 0 to 2 give cap + 1 for them
            // and 3 to 5 give 3.
            for (size_t cap = 0; cap <= 5; ++cap) {
                SCOPED_TRACE(a + " / " + b + " within " + std::to_string(cap));
                EXPECT_EQ(edit_distance(a, b, cap), std::min(full_edit_distance(a, b), cap + 1));
            }
        }
    }
}

// What the search skips by length and by the characters' counts is never the nearest: one
// and two edits from every variable, against the whole matrix over the whole table.
TEST(TuneLint, NearestNameIsTheWholeTablesNearest) {
    // The plain form of the search: no skipping, the full matrix for every entry of the table. It
    // has to keep the same limits, the same rule for cut-short names and the same choice among
    // equals as nearest_variable_name; a change to one of these there needs the same change here.
    const auto nearest_by_matrix = [](const std::string& name) {
        std::string wanted = name;
        // The cast to unsigned char is needed because toupper is undefined for a negative char.
        for (char& c : wanted) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        // Starts one above the edits allowed, so that the strict comparison below accepts exactly
        // the limit: 1 edit for names up to 4 characters, 2 up to 10, 3 beyond. For the 6
        // characters of VOLMUE it starts at 3, and a distance of 2 still passes.
        size_t best_distance = (wanted.size() <= 4 ? 1 : wanted.size() <= 10 ? 2 : 3) + 1;
        std::string best;
        for (const VariableTableEntry& entry : variable_table) {
            // An entry that begins with the wanted name and goes on for one or two characters
            // counts as no distance at all: the name was merely cut short.
            const bool cut_short = entry.name.size() > wanted.size() && entry.name.size() <= wanted.size() + 2 &&
                                   entry.name.compare(0, wanted.size(), wanted) == 0;
            const size_t distance = cut_short ? 0 : full_edit_distance(wanted, entry.name);
            // Strictly less, so the first entry of the table wins among equals: MBDRC_THRES, cut
            // short from several names, gives MBDRC_THRES0 and not MBDRC_THRES1.
            if (distance < best_distance) {
                best_distance = distance;
                best = entry.name;
            }
        }
        return best;
    };
    size_t k = 0;
    for (const VariableTableEntry& entry : variable_table) {
        const std::string& name = entry.name;
        // The place of the edit moves on by one with each variable and wraps at the end of its
        // name. That spreads the edits over beginnings, middles and ends without trying every
        // place of every name.
        const size_t at = k++ % name.size();
        std::string changed = name, swapped = name, dropped = name, twice = name;
        // Q is replaced by X where it already stands there, so this is a real change for any name.
        changed[at] = changed[at] == 'Q' ? 'X' : 'Q';
        // At the last character there is no neighbour to swap with, and swapped stays the exact
        // name, which must then be its own nearest.
        if (at + 1 < name.size()) std::swap(swapped[at], swapped[at + 1]);
        dropped.erase(at, 1);
        // Two edits in one name, a replacement counted from the far end and an insertion at the
        // place itself. VOLUME with at = 1 becomes VOLU9E and then VZOLU9E. The replacement comes
        // first, while the indices are still those of the original name.
        twice[name.size() - 1 - at] = '9';
        twice.insert(at, "Z");
        // The replaced name in lower case, which must give the same answer as in upper case.
        std::string lower = changed;
        for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        for (const std::string& miss : {changed, swapped, dropped, twice, lower}) {
            SCOPED_TRACE(miss);
            EXPECT_EQ(nearest_variable_name(miss), nearest_by_matrix(miss));
        }
    }
}

// The search is bounded by the few edits a near name may be away: a name far longer than
// any variable's costs no comparison at all, and any other at most a band per variable.
TEST(TuneLint, NearestNameSearchIsBounded) {
    const std::string huge(100000, 'A');
    // Receives the number of matrix cells the search fills, which makes its cost a value to test
    // instead of a time to measure.
    uint64_t cells = 0;
    EXPECT_EQ(nearest_variable_name(huge, &cells), "");
    // The length alone rules out every variable, so not one cell is filled.
    EXPECT_EQ(cells, 0u);
    // Set back to 0 so that the second count is that of the second search alone.
    cells = 0;
    EXPECT_EQ(nearest_variable_name("VOLMUE", &cells), "VOLUME");
    EXPECT_GT(cells, 0u);
    // A band of 2 edits to either side of the diagonal is 2 * 2 + 1 = 5 cells wide, and there are
    // 6 characters to go through: at most 30 cells for each variable.
    EXPECT_LE(cells, variable_table.size() * (2 * 2 + 1) * 6);  // a cap of 2 edits for 6 characters

    // Lint and encode tell the huge name as unknown, with no near name.
    const LintReport report = lint_tuning_text("[0]\n" + huge + ",1\n[END]\n");
    ASSERT_EQ(report.messages.size(), 1u);
    // The whole name is repeated in the message, all 100000 characters of it, and no near name
    // follows.
    EXPECT_EQ(report.messages[0].text, "unknown name '" + huge + "': the line is ignored");
    std::string tuning;
    std::vector<std::string> errors;
    // The second argument is the name that messages give the input; it is not opened as a file.
    EXPECT_FALSE(encode_units(huge + " = 1\n", "units", &tuning, &errors));
    EXPECT_EQ(errors, std::vector<std::string>{"units:1: unknown name '" + huge + "'"});
}

// The observed reader is the plug-in's reader: same result, same sections, and no
// diagnostic lines of its own.
TEST(TuneLint, InspectingReadsAsThePluginReads) {
    const Parser::VariableMap& variable_map = model_variable_map();
    // An observer that does nothing still turns on the reporting of events, which is the path to
    // be compared; nullptr below takes the other.
    const ParseObserver ignore = [](const ParseEvent&) {};
    // Goes over whatever the directory holds, so a new fixture is covered here without being
    // named.
    for (const auto& file : std::filesystem::directory_iterator(kFixtures)) {
        SCOPED_TRACE(file.path().string());
        const std::string bytes = read_file(file.path());
        std::vector<Parser::ObjectRecord> read, inspected, unobserved;
        // readBuffer may print diagnostics. They are captured to keep them out of the test's
        // output and are thrown away unread.
        testing::internal::CaptureStderr();
        const bool read_result = Parser::readBuffer(bytes.data(), bytes.size(), variable_map, read);
        testing::internal::GetCapturedStderr();
        // This second capture spans both calls of inspectBuffer, so neither of them may print.
        testing::internal::CaptureStderr();
        const bool inspect_result =
            inspectBuffer(bytes.data(), bytes.size(), variable_map, inspected, &ignore);
        const bool unobserved_result =
            inspectBuffer(bytes.data(), bytes.size(), variable_map, unobserved, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(inspect_result, read_result);
        EXPECT_EQ(unobserved_result, read_result);
        // The loops below index all the lists by the sizes of read, so a difference in size has to
        // end the test first.
        ASSERT_EQ(inspected.size(), read.size());
        ASSERT_EQ(unobserved.size(), read.size());
        for (size_t s = 0; s < read.size(); ++s) {
            ASSERT_EQ(inspected[s].records.size(), read[s].records.size());
            for (size_t r = 0; r < read[s].records.size(); ++r) {
                EXPECT_EQ(inspected[s].records[r].name, read[s].records[r].name);
                EXPECT_EQ(inspected[s].records[r].values, read[s].records[r].values);
                EXPECT_EQ(unobserved[s].records[r].values, read[s].records[r].values);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// decode and encode

TEST(TuneDecode, DefaultsInTheirUnits) {
    const ModeBlock block = defaults_block();
    // 0.48 times 2^24 is 8053063.68, and would round up to 8053064. The default word is 8053063,
    // so decode must print 0.47999996, the decimal that rounds back to that very word. A version
    // and a date are read from the hexadecimal digits of their words.
    const std::pair<const char*, const char*> kCases[] = {
        {"MBDRC_THRES0", "-10 dB, -10 dB, -10 dB, -10 dB, -10 dB"},  // -27866353
        {"MBDRC_THRES1", "-60 dB, -60 dB, -60 dB, -60 dB, -60 dB"},
        {"SBDRC_THRES2_0", "-80 dB"},
        {"SBDRC_MAKEUP_0", "15 dB"},
        {"SIG_HOLD_TH", "1"},  // 16777216
        {"DELAY_EST_MIN_DELAY", "-1"},
        {"PLMT_RAMP_SPEED", "0.125"},
        {"EXC_RELEASE_RATE", "0.99"},
        {"SAFEGUARD_CLIP_THRES", "3.7"},
        {"TX_ACT_THRES", "0.01"},
        {"EXC_HOLD_TH", "0.47999996"},  // stored just below 0.48: the exact word comes back
        {"PARAM_DATE", "2019-06-18"},
        {"PARAM_VERSION", "0x01120768"},
        {"EQ_NBANDS", "10"},
        {"TONE_DET_RECOVERY_SMPLS", "48000"},
        {"EXC_LPF_PARAM_B0", "0.5"},
        {"EXC_LPF_PARAM_A1", "-0.9921875"},  // -16646144 and -1: one 64-bit value
        // Filter sections as the designs whose words they are, or as coefficients.
        {"PIL_LPF_FILT_PARAM", "flat"},
        {"EQ_BIQUAD_COEFF_5",
         "peak 6 kHz +1.5 dB Q 1; peak 8 kHz -2 dB Q 2; peak 10 kHz +1 dB Q 1.4; "
         "peak 12.5 kHz -1.5 dB Q 1.4; flat"},
        {"MBDRC_BIQUAD_COEFF_0",
         "lowpass 300 Hz Q 0.704689; highpass 300 Hz Q 0.7071067; lowpass 2 kHz Q 0.7071068; "
         "highpass 2 kHz Q 0.7071068; 0, 0, 0, 0, 0"},
    };
    for (const auto& [name, units] : kCases) {
        EXPECT_EQ(decoded(name, block), units) << name;
    }
    // The variables the section did not set carry no line comment; word 0 appears once.
    // A section over five one-word variables is named after them where it is a design.
    const std::string text = decode_text(block);
    // The design of a section spread over five variables stands on a line that begins with #,
    // after the last of the five. encode skips it as a comment, so the five values above it are
    // what counts.
    EXPECT_NE(text.find("SIG_FILT_PARAM_A2           = 0.8623486\n# SIG_FILT_PARAM_ = highpass 800 Hz Q 0.7071068\n"),
              std::string::npos);
    // PIL_FILT_PARAM_ is such a section too, but its defaults are not shown as a design, so it has
    // no line of this kind.
    EXPECT_EQ(text.find("# PIL_FILT_PARAM_"), std::string::npos);
    EXPECT_EQ(text.find("# line"), std::string::npos);
    EXPECT_NE(text.find("PARAM_VERSION               = 0x01120768\n"), std::string::npos);
    // VERSION and PARAM_VERSION name the same word; printing both would set it twice when the text
    // is encoded again.
    EXPECT_EQ(text.find("\nVERSION "), std::string::npos);
}

// Follows one mode from the file to its block: values of its section, defaults for the rest, and
// the error when there is no such section.
TEST(TuneDecode, BlockOfAModeIsTheDefaultsWithItsSection) {
    ModeBlock block;
    std::string error;
    ASSERT_TRUE(build_mode_block(read_file(kExample), 1, &block, &error)) << error;
    EXPECT_TRUE(block.read_complete);
    // Counts the sections kept from the whole file, not the number of the mode asked for.
    EXPECT_EQ(block.sections, 3u);
    EXPECT_EQ(decoded("VOLUME", block), "-6");
    EXPECT_EQ(decoded("MBDRC_THRES0", block), "-18 dB, -18 dB, -18 dB, -18 dB, -18 dB");
    EXPECT_EQ(decoded("EXC_HOLD_TH", block), "0.47999996");  // a default, untouched
    const std::string text = decode_text(block);
    // The comment gives the line of the record in the tuning file, counted from 1. A value left at
    // its default has no such comment.
    EXPECT_NE(text.find("VOLUME                      = -6  # line 19\n"), std::string::npos) << text;
    // Without device values: CALIB_DCR, T0 and CHIP_REV keep their defaults.
    EXPECT_EQ(word_at(block.bytes.data(), offsetof(ParamBlock, CALIB_DCR)), 0x01984400);
    EXPECT_EQ(word_at(block.bytes.data(), offsetof(ParamBlock, CHIP_REV)), 1);

    // The section numbers start at 0, so 3 is the first one that a file of three sections does not
    // have.
    EXPECT_FALSE(build_mode_block(read_file(kExample), 3, &block, &error));
    EXPECT_EQ(error, "no section 3 (the file has sections 0 to 2): the plug-in would apply no "
                     "defaults for this mode");
    // A failed read keeps the sections before it, as the plug-in does.
    ASSERT_TRUE(build_mode_block("[0]\nVOLUME,5\n[END]\n[1]\n", 0, &block, &error));
    // The call succeeds because section 0 was complete before the fault. read_complete is what
    // tells a caller that the file behind the block did not read to its end.
    EXPECT_FALSE(block.read_complete);
    EXPECT_EQ(word_at(block.bytes.data(), offsetof(ParamBlock, VOLUME)), 5);
    // Section 1 was opened but never ended, so it is not among the sections kept. The message
    // speaks of the failed read, unlike the one for a file that simply has fewer sections.
    EXPECT_FALSE(build_mode_block("[0]\nVOLUME,5\n[END]\n[1]\n", 1, &block, &error));
    EXPECT_NE(error.find("before its read fails"), std::string::npos) << error;
}

// One read serves lint and every mode's block: what each gives alone, line numbers included.
// A read told to make fewer messages counts the same: what each section passes over, the
// verdict and the fault that ends the read.
TEST(TuneDecode, OneReadGivesLintAndEveryBlock) {
    // Two files and two texts that fail: in the first text section 2 has no [END], in the second a
    // header [1] stands inside section 1. Both fail after complete sections, so there are blocks
    // to compare as well as a fault.
    for (const std::string& bytes : {read_file(kExample), read_file(kFixtures + "ignored.txt"),
                                     std::string("[0]\nVOLUME,5\nVOLMUE,1\n[END]\n[1]\nEQ_NBANDS,3\n[END]\n[2]\n"),
                                     std::string("[0]\nVOLUME,1\nVOLUME,2\n[END]\n[1]\nVOLUME,3,4\n[1]\n")}) {
        SCOPED_TRACE(bytes.substr(0, 40));
        const TuningRead read = read_tuning_text(bytes, LintDetail::kSuggestions);
        const LintReport alone = lint_tuning_text(bytes);
        EXPECT_EQ(read.lint.verdict, alone.verdict);
        ASSERT_EQ(read.lint.messages.size(), alone.messages.size());
        // Counts the ignored lines or values of each section from the messages themselves, to be
        // held against the counts that the read keeps on its own.
        std::vector<uint64_t> passed_over(alone.passed_over.size());
        std::vector<std::string> faults;
        for (size_t i = 0; i < alone.messages.size(); ++i) {
            const LintMessage& message = alone.messages[i];
            EXPECT_EQ(read.lint.messages[i].line, message.line);
            EXPECT_EQ(read.lint.messages[i].text, message.text);
            if (message.verdict == LintVerdict::kReadFails) faults.push_back(message.text);
            // A message that belongs to no section has a negative section number and must not be
            // used as an index.
            if (message.verdict == LintVerdict::kIgnored && message.section >= 0) {
                ASSERT_LT(static_cast<size_t>(message.section), passed_over.size());
                ++passed_over[static_cast<size_t>(message.section)];
            }
        }
        EXPECT_EQ(alone.passed_over, passed_over);
        // The two levels between none and all: kCounts keeps just the messages of the fault that
        // ends the read, kMessages keeps all of them but leaves out the search for a near name.
        for (const LintDetail detail : {LintDetail::kCounts, LintDetail::kMessages}) {
            SCOPED_TRACE(static_cast<int>(detail));
            const LintReport fewer = read_tuning_text(bytes, detail).lint;
            EXPECT_EQ(fewer.verdict, alone.verdict);
            EXPECT_EQ(fewer.passed_over, passed_over);
            // Sections and records are counted whatever the detail, so a caller who needs the
            // numbers alone can ask for the cheaper read.
            EXPECT_EQ(fewer.sections, alone.sections);
            EXPECT_EQ(fewer.records, alone.records);
            std::vector<std::string> texts;
            for (const LintMessage& message : fewer.messages) texts.push_back(message.text);
            if (detail == LintDetail::kCounts) {
                EXPECT_EQ(texts, faults);
                continue;
            }
            // Every message, at its line; only an unknown name's nearest known name is left out.
            ASSERT_EQ(fewer.messages.size(), alone.messages.size());
            for (size_t i = 0; i < alone.messages.size(); ++i) {
                EXPECT_EQ(fewer.messages[i].line, alone.messages[i].line);
                // Without the search the wording differs where a near name was told, so for those
                // messages the test asks just that the hint is gone. All others must be equal to
                // the letter.
                if (alone.messages[i].text.find("(did you mean") == std::string::npos) {
                    EXPECT_EQ(fewer.messages[i].text, alone.messages[i].text);
                } else {
                    EXPECT_EQ(fewer.messages[i].text.find("did you mean"), std::string::npos) << fewer.messages[i].text;
                }
            }
        }
        EXPECT_EQ(read_tuning_text(bytes, LintDetail::kNone).lint.messages.size(), 0u);
        // Goes one past the last section kept, so that the refusal and its message are compared as
        // well as the blocks.
        for (uint64_t mode = 0; mode <= read.sections.size(); ++mode) {
            SCOPED_TRACE(mode);
            // Fresh blocks for each mode: when both calls refuse, what is compared is not left
            // over from the mode before.
            ModeBlock once, separately;
            std::string once_error, separate_error;
            EXPECT_EQ(mode_block_of(read, mode, &once, &once_error),
                      build_mode_block(bytes, mode, &separately, &separate_error));
            EXPECT_EQ(once_error, separate_error);
            EXPECT_EQ(once.bytes, separately.bytes);
            EXPECT_EQ(once.line_of_offset, separately.line_of_offset);
            EXPECT_EQ(once.read_complete, separately.read_complete);
            EXPECT_EQ(once.sections, separately.sections);
        }
    }
}

// Each text in units has its exact tuning lines beside it, so the words, the separators and the
// final line feed are all fixed.
TEST(TuneEncode, ValuesInUnitsBecomeWords) {
    // A fraction is multiplied by 2^24 and rounded: -10 gives -167772160, and 1e-2 gives
    // 167772.16, written as 167772. A level may leave out dB. A date puts its decimal digits into
    // hexadecimal places: 2026-12-15 is 0x20261215, which is 539365909. A pair is one 64-bit
    // number with its low word first: 256 is 2^32 and gives 0,1, and a small negative number has
    // -1 as its high word. An unsigned 4294967295 is written as the signed word -1.
    const std::pair<const char*, const char*> kCases[] = {
        {"VOLUME = -10", "VOLUME,-167772160\n"},
        {"VOLUME = 0.5", "VOLUME,8388608\n"},
        {"SIG_HOLD_TH = 1.0", "SIG_HOLD_TH,16777216\n"},
        {"SAFEGUARD_CLIP_THRES = 3.7", "SAFEGUARD_CLIP_THRES,62075699\n"},
        {"TX_ACT_THRES = 1e-2", "TX_ACT_THRES,167772\n"},
        // Halves go to the even neighbour, as the default filter sections were rounded.
        {"VOLUME = 0.0000000298023223876953125", "VOLUME,0\n"},    // 0.5 / 2^24
        {"VOLUME = 0.0000000894069671630859375", "VOLUME,2\n"},    // 1.5 / 2^24
        {"SBDRC_THRES0_0 = -10 dB", "SBDRC_THRES0_0,-27866353\n"},
        {"SBDRC_MAKEUP_0 = 15dB", "SBDRC_MAKEUP_0,41799529\n"},
        {"SBDRC_THRES1_0 = -60", "SBDRC_THRES1_0,-167198116\n"},
        {"EQ_NBANDS = 5", "EQ_NBANDS,5\n"},
        {"FLAGS = 0x8", "FLAGS,8\n"},
        {"FLAGS = 4294967295", "FLAGS,-1\n"},
        {"PARAM_DATE = 2026-12-15", "PARAM_DATE,539365909\n"},
        {"PARAM_DATE = 2024-02-29", "PARAM_DATE,539230761\n"},
        {"PARAM_VERSION = 0x01120768", "PARAM_VERSION,17958760\n"},
        {"DCB_FILT_A1 = -0.99582", "DCB_FILT_A1,-16707087,-1\n"},
        {"DC_TERM_FILT_B0 = 256", "DC_TERM_FILT_B0,0,1\n"},  // 2^32 in the pair
        {"EXC_PK_FILTER_PARAM = 1, 0, 0; -0.5, 0.25", "EXC_PK_FILTER_PARAM,16777216,0,0,-8388608,4194304\n"},
        // Designs: the words the defaults hold for them.
        {"EXC_PK_FILTER_PARAM = peak 1000 Hz +2 dB Q 1.4",
         "EXC_PK_FILTER_PARAM,16950499,-31940344,15265457,-31940344,15438740\n"},
        // A section over five one-word variables, by their prefix.
        {"SIG_FILT_PARAM_ = highpass 800 Hz Q 0.7071068",
         "SIG_FILT_PARAM_B0,15579722\nSIG_FILT_PARAM_B1,-31159443\nSIG_FILT_PARAM_B2,15579722\n"
         "SIG_FILT_PARAM_A1,-31073862\nSIG_FILT_PARAM_A2,14467809\n"},
        {"PIL_FILT_PARAM_ = 0.5, 0, 0, 0, -0.25",
         "PIL_FILT_PARAM_B0,8388608\nPIL_FILT_PARAM_B1,0\nPIL_FILT_PARAM_B2,0\nPIL_FILT_PARAM_A1,0\n"
         "PIL_FILT_PARAM_A2,-4194304\n"},
        {"EQ_BIQUAD_COEFF_5 = peak 12.5 kHz -1.5 dB Q 1.4, 1, 0, 0, 0, 0; flat; highpass 100 Hz Q 0.7; flat",
         "EQ_BIQUAD_COEFF_5,16032662,1580509,8132982,1580509,7388429,16777216,0,0,0,0,16777216,0,0,0,0,"
         "16621095,-33242190,16621095,-33240766,16466398,16777216,0,0,0,0\n"},
        {"# a comment\n\nVOLUME = -6  # receiver\n", "VOLUME,-100663296\n"},
        // A byte-order mark opens the file as the plug-in and lint take it.
        {"\xEF\xBB\xBF[0]\nVOLUME = 0\n[END]\n\n[1]  # receiver\nVOLUME = -6\n[end]\n",
         "[0]\nVOLUME,0\n[END]\n[1]\nVOLUME,-100663296\n[END]\n"},
        {"\xEF\xBB\xBFVOLUME = 0", "VOLUME,0\n"},
    };
    for (const auto& [units, tuning] : kCases) {
        SCOPED_TRACE(units);
        std::string out;
        std::vector<std::string> errors;
        EXPECT_TRUE(encode_units(units, "u.txt", &out, &errors));
        EXPECT_EQ(errors, std::vector<std::string>{});
        EXPECT_EQ(out, tuning);
    }
}

// Each text has one fault, and the expected string is the beginning of its message, up to where
// the wording matters.
TEST(TuneEncode, FaultsNameTheirLine) {
    const std::pair<const char*, const char*> kCases[] = {
        {"VOLMUE = 1", "u.txt:1: unknown name 'VOLMUE' (did you mean VOLUME?)"},
        {"\nMBDRC_MAKEUP = 6 dB", "u.txt:2: MBDRC_MAKEUP takes 5 values (level), got 1"},
        {"VOLUME = 128", "u.txt:1: VOLUME value 1: '128' is not a decimal from -128 to 127.99999994"},
        {"VOLUME = -6 dB", "u.txt:1: VOLUME value 1: dB is for levels; this variable is fraction"},
        {"VOLUME = 0x10", "u.txt:1: VOLUME value 1: '0x10' is not a decimal from -128 to 127.99999994"},
        {"VOLUME = nan", "u.txt:1: VOLUME value 1: 'nan' is not a decimal"},
        {"EQ_NBANDS = 2.5", "u.txt:1: EQ_NBANDS value 1: '2.5' is not a whole number"},
        {"FLAGS = 4294967296", "u.txt:1: FLAGS value 1: '4294967296' is not a whole number"},
        {"PARAM_DATE = 2023-02-29", "u.txt:1: PARAM_DATE value 1: '2023-02-29' is not a date"},
        {"SBDRC_THRES0_0 = 800 dB", "u.txt:1: SBDRC_THRES0_0 value 1: '800 dB' is not a level"},
        {"HP_FILTER_B0 = 1, 0, 0, 0,", "u.txt:1: HP_FILTER_B0 value 5: '' is not a decimal"},
        {"HP_FILTER_B0 = 1, 0, 0, 0, 0, 0", "u.txt:1: HP_FILTER_B0 takes 1 section (filter), each a "
                                            "design or five coefficients b0, b1, b2, a1, a2; got 1 "
                                            "section and 1 coefficient"},
        {"EQ_BIQUAD_COEFF_0 = flat; flat", "u.txt:1: EQ_BIQUAD_COEFF_0 takes 5 sections (filter), each "
                                           "a design or five coefficients b0, b1, b2, a1, a2; got 2 sections"},
        {"EXC_PK_FILTER_PARAM = 1, 0, flat", "u.txt:1: EXC_PK_FILTER_PARAM value 3: a design stands for "
                                             "a whole section, but it follows 2 coefficients of the "
                                             "section before it"},
        {"EQ_BIQUAD_COEFF_0 = flat; peak 24 kHz +2 dB Q 1; flat; flat; flat",
         "u.txt:1: EQ_BIQUAD_COEFF_0 value 2: frequency 24000 Hz is at or above the Nyquist frequency"},
        {"HP_FILTER_B0 = lowpass 1 Hz Q 10000", "u.txt:1: HP_FILTER_B0 value 1: unstable once rounded"},
        {"HP_FILTER_B0 = peak 1 kHz Q 1", "u.txt:1: HP_FILTER_B0 value 1: peak needs F Hz G dB Q q"},
        {"HP_FILTER_B0 = hipass 1 kHz Q 1", "u.txt:1: HP_FILTER_B0 value 1: \"hipass\" is not a filter type"},
        {"SIG_DECI_FILT_ = flat; flat", "u.txt:1: SIG_DECI_FILT_ takes 1 section (filter)"},
        {"SIG_DECI_FILT = flat", "u.txt:1: unknown name 'SIG_DECI_FILT'"},
        {"VOLUME 5", "u.txt:1: expected NAME = VALUE, ...: 'VOLUME 5'"},
    };
    for (const auto& [units, fault] : kCases) {
        SCOPED_TRACE(units);
        // A value that encode would never write, so that any change to the output shows, also a
        // clearing of it.
        std::string out = "untouched";
        std::vector<std::string> errors;
        // A correct line follows the faulty one. It must neither add a second message nor be
        // written by itself: one fault keeps back the whole output.
        EXPECT_FALSE(encode_units(std::string(units) + "\nVOLUME = 0\n", "u.txt", &out, &errors));
        EXPECT_EQ(out, "untouched");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].compare(0, strlen(fault), fault), 0) << errors[0];
    }
}

// A file with sections is checked as the plug-in will read what encode writes: each
// fault is told at its line, and nothing is written.
TEST(TuneEncode, ChecksTheStructureOfSections) {
    // Sections have to run 0, 1, 2 without a gap, since the plug-in's reader fails on any other
    // order. A section without [END] at the end of the file is told at the line that opened it.
    // The last case has two faults: encode goes on after the first and reports both in the order
    // of their lines.
    const std::pair<const char*, std::vector<std::string>> kCases[] = {
        {"VOLUME = 0\n[0]\n[END]\n", {"u.txt:1: a record outside any section"}},
        {"[0]\n[END]\nVOLUME = 0\n[1]\n[END]\n", {"u.txt:3: a record outside any section"}},
        {"[1]\n[END]\n", {"u.txt:1: sections out of order: [1] where section 0 is expected"}},
        {"[0]\n[END]\n[2]\n[END]\n", {"u.txt:3: sections out of order: [2] where section 1 is expected"}},
        {"[0]\n[END]\n[0]\n[END]\n", {"u.txt:3: section 0 again: it was opened at line 1"}},
        {"[0]\nVOLUME = 0\n[1]\n[END]\n", {"u.txt:3: section 0 (opened at line 1) has no [END] before this header"}},
        {"[0]\nVOLUME = 0\n", {"u.txt:1: section 0 has no [END]"}},
        {"[0]\n[END]\n[END]\n", {"u.txt:3: an [END] outside any section"}},
        {"[x]\n", {"u.txt:1: '[x]' is neither a section header [N] nor [END]"}},
        {"[0]\nVOLMUE = 0\n[END]\n[2]\n[END]\n",
         {"u.txt:2: unknown name 'VOLMUE'", "u.txt:4: sections out of order"}},
    };
    for (const auto& [units, faults] : kCases) {
        SCOPED_TRACE(units);
        std::string out = "untouched";
        std::vector<std::string> errors;
        EXPECT_FALSE(encode_units(units, "u.txt", &out, &errors));
        EXPECT_EQ(out, "untouched");
        // Stops before the loop reads a message that is not there.
        ASSERT_EQ(errors.size(), faults.size()) << testing::PrintToString(errors);
        for (size_t i = 0; i < faults.size(); ++i) {
            EXPECT_EQ(errors[i].compare(0, faults[i].size(), faults[i]), 0) << errors[i];
        }
    }
}

// decode prints what encode reads: every mode of the example, and the defaults, come
// back word for word.
TEST(TuneEncode, DecodeThenEncodeGivesTheSameBlock) {
    const std::string example = read_file(kExample);
    // 538509872 is 0x20190230, a 30th of February. It cannot be printed as a date that encode
    // would accept, so decode has to give it in another form that comes back as the same word.
    const std::pair<std::string, uint64_t> kSources[] = {
        {"[0]\n[END]\n", 0}, {example, 0}, {example, 1}, {example, 2},
        // 0x20190230: date digits, but no day of the calendar
        {"[0]\nPARAM_DATE,538509872\n[END]\n", 0}};
    for (const auto& [bytes, mode] : kSources) {
        SCOPED_TRACE(mode);
        ModeBlock original, again;
        std::string error, tuning;
        ASSERT_TRUE(build_mode_block(bytes, mode, &original, &error)) << error;
        std::vector<std::string> errors;
        // The text goes in as decode prints it, with its comments and padding, so this also shows
        // that encode reads past them.
        ASSERT_TRUE(encode_units(decode_text(original), "decoded", &tuning, &errors))
            << testing::PrintToString(errors);
        // decode_text prints one block without a header, so its encoding is bare records, which
        // need a section around them before the reader takes them.
        const std::string file = "[0]\n" + tuning + "[END]\n";
        EXPECT_EQ(lint_tuning_text(file).verdict, LintVerdict::kClean);
        ASSERT_TRUE(build_mode_block(file, 0, &again, &error)) << error;
        EXPECT_EQ(diff_text(original, again), "");
        // The difference in units is checked first because it names the variable at fault; the
        // comparison of bytes then covers the whole block, whatever the text shows.
        EXPECT_TRUE(original.bytes == again.bytes);
    }
}

// The other direction: units that a person would write must come back as written. 0.97 is stored
// as 16273900, which divided by 2^24 is about 0.97000003, and yet decode has to print the short
// 0.97, because that encodes to the same word. Designs have to be recognised from their rounded
// coefficients in the same way.
TEST(TuneEncode, EncodeThenDecodeGivesTheSameUnits) {
    const std::string units =
        "VOLUME = -10\nSIG_HOLD_TH = 0.5\nMBDRC_THRES0 = -12 dB, -10 dB, -3 dB, 0 dB, 6 dB\n"
        "PARAM_DATE = 2026-12-15\nDCB_FILT_B0 = 0.99\nHP_FILTER_B0 = 0.97, -1.94, 0.97, -1.93, 0.94\n"
        "EQ_BIQUAD_COEFF_0 = lowshelf 120 Hz +3 dB slope 1; notch 50 Hz Q 8; flat; 0.5, 0.25, 0, 0, 0; "
        "gain -6 dB\n";
    std::string tuning, error;
    std::vector<std::string> errors;
    ASSERT_TRUE(encode_units(units, "u", &tuning, &errors));
    ModeBlock block;
    ASSERT_TRUE(build_mode_block("[0]\n" + tuning + "[END]\n", 0, &block, &error)) << error;
    EXPECT_EQ(decoded("VOLUME", block), "-10");
    EXPECT_EQ(decoded("SIG_HOLD_TH", block), "0.5");
    EXPECT_EQ(decoded("MBDRC_THRES0", block), "-12 dB, -10 dB, -3 dB, 0 dB, 6 dB");
    EXPECT_EQ(decoded("PARAM_DATE", block), "2026-12-15");
    EXPECT_EQ(decoded("DCB_FILT_B0", block), "0.99");
    EXPECT_EQ(decoded("HP_FILTER_B0", block), "0.97, -1.94, 0.97, -1.93, 0.94");
    EXPECT_EQ(decoded("EQ_BIQUAD_COEFF_0", block),
              "lowshelf 120 Hz +3 dB slope 1; notch 50 Hz Q 8; flat; 0.5, 0.25, 0, 0, 0; gain -6 dB");
}

// The encodings come from the list of variables, as the table does: each name of the
// table has exactly one row, in the table's order, and no row names anything else.
TEST(TuneEncodings, OneRowForEachVariable) {
    const std::vector<VariableEncoding>& rows = variable_encodings();
    ASSERT_EQ(rows.size(), variable_table.size());
    std::map<std::string, int> rows_of_name;
    // Counting by name shows a row that occurs twice, which the comparison of the two sizes alone
    // would miss if another row were absent.
    for (const VariableEncoding& row : rows) ++rows_of_name[row.name];
    for (size_t i = 0; i < variable_table.size(); ++i) {
        SCOPED_TRACE(variable_table[i].name);
        // Looking up a missing name adds it with a count of 0, which fails here. So after the loop
        // the map holds every name of the table, and a greater size below can come only from a row
        // that names something else.
        EXPECT_EQ(rows_of_name[variable_table[i].name], 1);
        // Both lists keep one order, so an index into one serves for the other.
        EXPECT_EQ(rows[i].name, variable_table[i].name);
    }
    EXPECT_EQ(rows_of_name.size(), variable_table.size());

    // A name is looked up as the plug-in looks it up: exactly, and only the table's.
    const std::pair<const char*, bool> kNames[] = {
        {"VERSION", true}, {"PARAM_DATE", true}, {"VOLUME", true}, {"SIG_DECI_FILT2_A2", true},
        {"volume", false}, {"VOLUME ", false}, {"", false}, {"SIG_FILT_PARAM_", false}, {"unnamed_284", false},
    };
    for (const auto& [name, known] : kNames) {
        SCOPED_TRACE(name);
        // Any value would do here; after a failed lookup it must still be kDate, which shows that
        // the function writes its result on success alone.
        Encoding encoding = Encoding::kDate;  // a lookup that fails leaves it as it was
        EXPECT_EQ(find_encoding(name, &encoding), known);
        if (known) {
            const auto entry = std::find_if(variable_table.begin(), variable_table.end(),
                                            [&](const VariableTableEntry& e) { return e.name == name; });
            ASSERT_NE(entry, variable_table.end());
            EXPECT_EQ(encoding, encoding_of(*entry));
        } else {
            EXPECT_EQ(encoding, Encoding::kDate);
        }
    }
    // Left without a value: the ASSERTs below end the test if a lookup fails, before it would be
    // read.
    Encoding encoding;
    ASSERT_TRUE(find_encoding("VERSION", &encoding));
    EXPECT_EQ(encoding, Encoding::kVersion);
    ASSERT_TRUE(find_encoding("VOLUME", &encoding));
    EXPECT_EQ(encoding, Encoding::kFraction);
}

// The encodings follow the defaults: levels are whole decibels, pairs sign-extend, the
// counts of filter variables hold whole sections, integers are small.
TEST(TuneEncodings, AgreeWithTheDefaults) {
    const ModeBlock block = defaults_block();
    for (const VariableTableEntry& entry : variable_table) {
        SCOPED_TRACE(entry.name);
        const uint64_t count = entry.mapping.count;
        for (uint64_t k = 0; k < count; ++k) {
            // The offset is in bytes and k counts 32-bit words, hence the factor 4.
            const int32_t word = word_at(block.bytes.data(), entry.mapping.offset + 4 * k);
            switch (encoding_of(entry)) {
                case Encoding::kLog2Level: {
                    const double db = decibels_of_log2_level(word);
                    // One step of the word is 6.02 dB / 2^24, about 3.6e-7 dB, so rounding moves a
                    // whole decibel by half of that at most, well within 1e-6. A fraction listed
                    // as a level by mistake would hardly land so near.
                    EXPECT_NEAR(db, std::round(db), 1e-6);
                    break;
                }
                case Encoding::kPair64:
                    if (k % 2 == 1) {
                        // The odd words are the high halves. For a number that fits the low word
                        // they hold nothing but its sign: -1 after a negative low word, 0 after
                        // any other, as in -16646144, -1.
                        EXPECT_EQ(word, word_at(block.bytes.data(), entry.mapping.offset + 4 * (k - 1)) < 0 ? -1 : 0);
                    }
                    break;
                // A section is five coefficients, so a count such as 25 is five whole sections,
                // and any remainder would mean that the variable is no filter.
                case Encoding::kFilterSection: EXPECT_EQ(count % 5, 0u); break;
                // A fraction taken for an integer shows here: 1.0 is the word 16777216, far above
                // this bound, while a count such as 48000 passes.
                case Encoding::kInteger: EXPECT_LT(std::abs(word), 65536); break;
                default: break;
            }
        }
    }

    // 4 five-word sections, 20 in the 25-word arrays, 5 spread over one-word variables.
    const std::vector<FilterSectionPlace> places = filter_section_places();
    ASSERT_EQ(places.size(), 29u);
    int bands = 0, mbdrc = 0;
    for (const FilterSectionPlace& place : places) {
        // A section that belongs to no equaliser band has a negative number here. The bands have
        // to come in rising order from 0, which the counter checks as it goes.
        if (place.equaliser_band >= 0) {
            EXPECT_EQ(place.equaliser_band, bands++);
        }
        // The same rule for the ten sections of the two MBDRC arrays, counted apart from the
        // equaliser's.
        if (place.mbdrc_section >= 0) {
            EXPECT_EQ(place.mbdrc_section, mbdrc++);
        }
    }
    EXPECT_EQ(bands, 10);
    EXPECT_EQ(mbdrc, 10);
    // A section spread over five variables has as its label the prefix that their names share, the
    // same one that encode accepts.
    const auto split = std::find_if(places.begin(), places.end(),
                                    [](const FilterSectionPlace& p) { return p.label == "SIG_DECI_FILT2_"; });
    ASSERT_NE(split, places.end());
    // The five offsets run b0, b1, b2, a1, a2 whatever the order of the variables in the block, so
    // indices 3 and 4 must be A1 and A2. Code that reads the words through the place relies on it.
    EXPECT_EQ(split->offsets[0], offsetof(ParamBlock, SIG_DECI_FILT2_B0));
    EXPECT_EQ(split->offsets[3], offsetof(ParamBlock, SIG_DECI_FILT2_A1));
    EXPECT_EQ(split->offsets[4], offsetof(ParamBlock, SIG_DECI_FILT2_A2));
}

// ---------------------------------------------------------------------------------------
// diff, plot and the command line

TEST(TuneDiff, PrintsOnlyWhatDiffers) {
    ToolRun run = run_tool("diff " + kExample + " --mode 0 --mode 1");
    EXPECT_EQ(run.exit_code, 1) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "--- " + kExample + " mode 0");
    EXPECT_EQ(lines[1], "+++ " + kExample + " mode 1");
    // The minus sign marks the value of the mode named first, the plus sign that of the second, as
    // in a unified diff.
    EXPECT_EQ(lines[2], "-VOLUME = 0");
    EXPECT_EQ(lines[3], "+VOLUME = -6");
    EXPECT_NE(run.out.find("-MBDRC_MAKEUP = 12 dB, 12 dB, 12 dB, 12 dB, 12 dB\n"
                           "+MBDRC_MAKEUP = 6 dB, 6 dB, 6 dB, 6 dB, 6 dB\n"),
              std::string::npos);
    // Both sections set the same date and EQ_NBANDS; the defaults are alike too.
    EXPECT_EQ(run.out.find("PARAM_DATE"), std::string::npos);
    EXPECT_EQ(run.out.find("EQ_NBANDS"), std::string::npos);
    EXPECT_EQ(run.out.find("MBDRC_THRES1"), std::string::npos);
    // Two heading lines and a pair for each of the nine variables that differ make 20.
    EXPECT_EQ(lines.size(), 2 + 2 * 9u) << run.out;

    run = run_tool("diff " + kExample + " " + kExample + " --mode 2");
    EXPECT_EQ(run.exit_code, 0);
    // Without a difference not even the two headings are printed.
    EXPECT_EQ(run.out, "");
    run = run_tool("diff " + kExample + " --mode 0 --mode 7");
    EXPECT_EQ(run.exit_code, 7);
    EXPECT_NE(run.err.find("no section 7"), std::string::npos) << run.err;
}

// Without a file name encode reads standard input, and "-" asks for the same. A fault leaves
// standard output empty, so a redirected file never holds half a result.
TEST(TuneEncode, ThroughTheTool) {
    ToolRun run = run_tool("encode", "VOLUME = -10\nMBDRC_THRES0 = -10 dB, -10, -10, -10, -10\n");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "VOLUME,-167772160\nMBDRC_THRES0,-27866353,-27866353,-27866353,-27866353,-27866353\n");
    run = run_tool("encode -", "VOLUME = x\n");
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_EQ(run.out, "");
    // Standard input has no path, so messages call it <stdin>.
    EXPECT_EQ(run.err, "<stdin>:1: VOLUME value 1: 'x' is not a decimal from -128 to 127.99999994\n");
}

// decode -o, then encode, then lint: the tuning file loads clean with no hand work, and
// modes 0 to N keep their blocks word for word.
TEST(TuneEncode, DecodedUnitsEncodeToAFileThatLoads) {
    TempDir dir;
    const std::string units = dir.path() + "/units.txt", tuning = dir.path() + "/tuning.txt";
    const std::string example = read_file(kExample);
    // Mode 0 has one section in its output, mode 2 has three.
    for (const uint64_t mode : {0u, 2u}) {
        SCOPED_TRACE(mode);
        const std::string m = std::to_string(mode);
        ToolRun run = run_tool("decode " + kExample + " --mode " + m + " -o " + units);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::vector<std::string> lines = lines_of(read_file(units));
        // decode --mode N writes sections 0 to N and not N alone, because the reader expects a
        // file to begin at section 0 and to leave none out. For mode 2 that makes three [END]
        // lines. The cast gives both sides of the comparison a signed type.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "[END]"), static_cast<long>(mode + 1));
        EXPECT_NE(std::find(lines.begin(), lines.end(), "[" + m + "]"), lines.end());
        run = run_tool("encode " + units + " -o " + tuning);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        run = run_tool("lint " + tuning);
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        for (uint64_t k = 0; k <= mode; ++k) {
            ModeBlock before, after;
            std::string error;
            ASSERT_TRUE(build_mode_block(example, k, &before, &error)) << error;
            ASSERT_TRUE(build_mode_block(read_file(tuning), k, &after, &error)) << error;
            EXPECT_EQ(after.bytes, before.bytes) << "mode " << k;
            // The sections after the mode asked for are not in the new file.
            EXPECT_EQ(after.sections, mode + 1);
        }
    }
}

// decode without --mode keeps the whole file: encode of it gives every mode's block back;
// with --mode N it says which sections it leaves out.
// A block names the lines of its own section's records, whether the read kept the places
// of every section's records or of that section's alone; of another's, it names none.
TEST(TuneDecode, EachBlockNamesTheLinesOfItsOwnSection) {
    const std::string bytes = "[0]\nVOLUME,1\nEQ_NBANDS,2\n[END]\n[1]\n[END]\n[2]\nVOLUME,2\n[END]\n";
    const uint64_t volume = offsetof(ParamBlock, VOLUME), bands = offsetof(ParamBlock, EQ_NBANDS);
    const std::map<uint64_t, uint64_t> kLines[] = {{{volume, 2}, {bands, 3}}, {}, {{volume, 8}}};
    for (uint64_t mode = 0; mode < 3; ++mode) {
        // The third choice is the section after this one, and for the last mode section 0: a read
        // that kept the places of the wrong section. The block must then name no lines at all,
        // rather than those of the other section.
        for (const uint64_t places_of : {kEverySection, mode, (mode + 1) % 3}) {
            SCOPED_TRACE(std::to_string(mode) + " from the places of " + std::to_string(places_of));
            ModeBlock block;
            std::string error;
            ASSERT_TRUE(mode_block_of(read_tuning_text(bytes, LintDetail::kNone, places_of), mode, &block, &error));
            // A named empty map, so that both arms of the conditional below have the same type.
            const std::map<uint64_t, uint64_t> none;
            EXPECT_EQ(block.line_of_offset, places_of == (mode + 1) % 3 ? none : kLines[mode]);
        }
    }
}

// The units of every section are each block's own decode, though the text of a variable
// that stays the same is kept from the section before: here a section over five one-word
// variables stops being a design when only its B0 changes, and is one again after.
TEST(TuneDecode, EverySectionReadsAsEachBlockDecodedAlone) {
    // 16777216 is 1.0, which does not fit the other four coefficients of the default high-pass, so
    // section 1 is no design while sections 0 and 2 are.
    const std::string split = "[0]\n[END]\n[1]\nSIG_FILT_PARAM_B0,16777216\n[END]\n[2]\nVOLUME,1\n[END]\n";
    for (const std::string& bytes : {read_file(kExample), read_file(kFixtures + "ignored.txt"), split}) {
        SCOPED_TRACE(bytes.substr(0, 40));
        const TuningRead read = read_tuning_text(bytes, LintDetail::kNone);
        // The heading is passed to every_section_units_text as well and must come out first,
        // unchanged.
        std::string expected = "# heading\n";
        // Builds the expected text the slow way, one block decoded for each section, with no text
        // kept from one to the next.
        for (uint64_t k = 0; k < read.sections.size(); ++k) {
            ModeBlock block;
            std::string error;
            ASSERT_TRUE(mode_block_of(read, k, &block, &error)) << error;
            expected += "[" + std::to_string(k) + "]\n" + decode_text(block) + "[END]\n";
        }
        EXPECT_EQ(every_section_units_text(read, "# heading\n"), expected);
    }
    const std::string units = every_section_units_text(read_tuning_text(split, LintDetail::kNone), "");
    size_t designs = 0;
    for (size_t at = units.find("# SIG_FILT_PARAM_ = "); at != std::string::npos; at = units.find("# SIG_FILT_PARAM_ = ", at + 1)) {
        ++designs;
    }
    // One for section 0 and one for section 2. Text kept wrongly from the section before would
    // show in this count, as a line in section 1 or as one missing in section 2.
    EXPECT_EQ(designs, 2u) << units;
}

// Takes whole files through decode, encode and back, then checks what decode says on the error
// stream: nothing for a clean file taken whole, a note for what is left out or passed over, and a
// warning for a read that fails.
TEST(TuneDecode, WithoutAModeEverySectionComesBack) {
    TempDir dir;
    const std::string units = dir.path() + "/units.txt", tuning = dir.path() + "/tuning.txt";
    const std::string four = dir.path() + "/four.txt";
    // A fourth section follows the three of the example, so that the number of sections is not the
    // same in both sources.
    std::ofstream(four) << read_file(kExample) << "[3]\nVOLUME,-16777216\nEQ_NBANDS,2\n[END]\n";
    for (const std::string& source : {kExample, four}) {
        SCOPED_TRACE(source);
        ToolRun run = run_tool("decode " + source + " -o " + units);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        run = run_tool("encode " + units + " -o " + tuning);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::string original = read_file(source);
        ModeBlock before, after;
        std::string error;
        // The blocks of mode 0 serve to learn the number of sections. The loop below then fills
        // before and after again; its bound stays the same because sections counts those of the
        // whole file, whichever mode is built.
        ASSERT_TRUE(build_mode_block(original, 0, &before, &error)) << error;
        ASSERT_TRUE(build_mode_block(read_file(tuning), 0, &after, &error)) << error;
        ASSERT_EQ(after.sections, before.sections);
        for (uint64_t k = 0; k < before.sections; ++k) {
            ASSERT_TRUE(build_mode_block(original, k, &before, &error)) << error;
            ASSERT_TRUE(build_mode_block(read_file(tuning), k, &after, &error)) << error;
            EXPECT_EQ(after.bytes, before.bytes) << "mode " << k;
        }
    }
    const ToolRun run = run_tool("decode " + four + " --mode 1 -o " + units);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("holds sections 0 to 1 of " + four + " and leaves out sections 2 to 3"), std::string::npos)
        << run.err;
    // Section 3 is the last one, so --mode 3 leaves nothing out and there is nothing to tell.
    EXPECT_EQ(run_tool("decode " + four + " --mode 3 -o " + units).err, "");
    // Each section's note counts what that section alone passes over.
    const std::string ignored = kFixtures + "ignored.txt";
    const std::string lists = " that the plug-in passes over; smartpa-tune lint " + ignored + " lists them\n";
    EXPECT_EQ(run_tool("decode " + ignored).err,
              "smartpa-tune: note: section 0 of " + ignored + " has 11 lines or values" + lists +
                  "smartpa-tune: note: section 1 of " + ignored + " has 1 line or value" + lists);
    // A read that fails: the sections before the fault, as the plug-in keeps them, and a warning.
    const ToolRun cut = run_tool("decode " + kFixtures + "unterminated.txt");
    // The status is 0 although the read fails, because section 0 was complete and is printed.
    EXPECT_EQ(cut.exit_code, 0);
    EXPECT_NE(cut.err.find("warning: the read of"), std::string::npos) << cut.err;
    EXPECT_NE(cut.out.find("[0]\n"), std::string::npos);
    std::ofstream(four) << "VOLUME,0\n[0]\n[END]\n";
    // Here the fault comes before the first section, so nothing is kept and decode has nothing to
    // print: status 6.
    EXPECT_EQ(run_tool("decode " + four).exit_code, 6);
    std::ofstream(four) << "\n";
    // An empty line is no fault of the read, but the file has no section either, which gives 7,
    // the status of a missing section.
    EXPECT_EQ(run_tool("decode " + four).exit_code, 7);
}

// set changes the lines of the values it sets and no other byte, and refuses what is
// not a value or brings an error, leaving the file as it was.
TEST(TuneSet, ChangesOnlyTheLinesOfItsValues) {
    TempDir dir;
    const std::string path = dir.path() + "/tuning.txt";
    const std::string example = read_file(kExample);
    // Without a line feed at the end, which set keeps so.
    std::ofstream(path, std::ios::binary) << example.substr(0, example.size() - 1);
    const std::string before = read_file(path);
    // VOLUME is given twice and the last value wins. MAX_TEMPERATURE has the value 80 in the
    // section already, so the message below does not name it and its line stays.
    // EXC_PK_FILTER_PARAM has no line in section 1 and needs a new one.
    ToolRun run = run_tool("set " + path + " --mode 1 'VOLUME = -7' 'MAX_TEMPERATURE = 80' "
                           "'EXC_PK_FILTER_PARAM = peak 300 Hz -6 dB Q 2' 'VOLUME = -8'");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("set VOLUME, EXC_PK_FILTER_PARAM"), std::string::npos) << run.out;
    // A changed file needs a new signature, and the tool prints the command for it with the path
    // filled in.
    EXPECT_NE(run.out.find("smartpa-sign sign --user-key USER.pem --cert USER.cert " + path), std::string::npos);
    const std::string after = read_file(path);
    std::vector<std::string> old_lines = lines_of(before), new_lines = lines_of(after);
    // One line more, that of the added variable; VOLUME was replaced where it stood.
    ASSERT_EQ(new_lines.size(), old_lines.size() + 1);
    EXPECT_NE(after.back(), '\n');
    // -100663296 is -6 * 2^24, the VOLUME of section 1, so the search passes by the VOLUME of
    // section 0.
    const size_t volume = std::find(old_lines.begin(), old_lines.end(), "VOLUME,-100663296") - old_lines.begin();
    // The search starts at the VOLUME line; from the top it would find the [END] of section 0.
    const size_t end_of_1 = std::find(old_lines.begin() + volume, old_lines.end(), "[END]") - old_lines.begin();
    for (size_t i = 0; i < new_lines.size(); ++i) {
        // A line that is added goes directly before the [END] of its section. Up to there new and
        // old lines have the same index, and after it each old line has moved down by one, hence i
        // - 1. -134217728 is -8 * 2^24.
        const std::string& want = i == volume       ? "VOLUME,-134217728"
                                  : i < end_of_1    ? old_lines[i]
                                  : i == end_of_1   ? new_lines[i]  // the added line
                                                    : old_lines[i - 1];
        EXPECT_EQ(new_lines[i], want) << "line " << i + 1;
    }
    EXPECT_EQ(new_lines[end_of_1].rfind("EXC_PK_FILTER_PARAM,", 0), 0u) << new_lines[end_of_1];

    // Apart from the refusals there are two edits of status 0 that change nothing. An edit can be
    // refused for its name, its units, its meaning, or for what it makes of a section together
    // with coefficients that it does not mention.
    const std::pair<std::string, int> kRefused[] = {
        {"--mode 1 'VOLMUE = 1'", 3},                          // not a variable
        {"--mode 1 'VOLUME = -6 dB'", 3},                      // not its units
        {"--mode 1 'EQ_NBANDS = 12'", 3},                      // an error of meaning
        {"--mode 1 'SIG_FILT_PARAM_A2 = 1'", 3},               // unstable with the other four
        {"--mode 7 'VOLUME = 0'", 7},                          // no such section
        {"--mode 1 'VOLUME = -8'", 0},                         // as it is: nothing to change
        {"--mode 1 'VOLUME = -5' 'VOLUME = -8'", 0},           // the last value wins, and it is as it is
    };
    for (const auto& [arguments, status] : kRefused) {
        SCOPED_TRACE(arguments);
        run = run_tool("set " + path + " " + arguments);
        EXPECT_EQ(run.exit_code, status) << run.err;
        // Checked after each case, so a write by one of them cannot be hidden by the next.
        EXPECT_EQ(read_file(path), after);
    }
    EXPECT_NE(run_tool("set " + path + " --mode 1 'VOLMUE = 1'").err.find("did you mean VOLUME?"), std::string::npos);

    // Lines that end in CR LF, which the plug-in reads, keep their CR, replaced or added.
    std::ofstream(path, std::ios::binary) << "[0]\r\nVOLUME,0\r\n[END]\r\n";
    run = run_tool("set " + path + " --mode 0 'VOLUME = -1' 'TONE_DET_MU = 300'");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The replaced line and the added one both end in CR LF like their neighbours. -1 becomes
    // -16777216, while TONE_DET_MU is a plain integer and stays 300.
    EXPECT_EQ(read_file(path), "[0]\r\nVOLUME,-16777216\r\nTONE_DET_MU,300\r\n[END]\r\n");
}

// The variable's line of decode --mode N, without its comment.
std::string decoded_value(const std::string& path, int mode, const std::string& name) {
    const ToolRun run = run_tool("decode " + path + " --mode " + std::to_string(mode));
    for (const std::string& line : lines_of(run.out)) {
        // The blank after the name keeps a longer name with the same beginning from matching, and
        // comment lines begin with # and do not match either.
        if (line.rfind(name + " ", 0) != 0) continue;
        // Names are padded to a column, so the value is found by its " = ", and 3 is the length of
        // that.
        const std::string value = line.substr(line.find(" = ") + 3);
        // Two blanks and # begin the note of the line number. Without one, find gives npos and the
        // whole value is kept.
        return value.substr(0, value.find("  #"));
    }
    return "";
}

// NAME[K] sets value K alone, the others of the line as they are, as the findings name it.
TEST(TuneSet, OneValueOfAVariableByItsIndex) {
    TempDir dir;
    const std::string path = dir.path() + "/tuning.txt";
    struct Case {
        // All the edits of a case go into one call of set, so two indices of one variable have to
        // add up in a single line.
        std::vector<const char*> edits;
        const char* name;
        const char* value;  // the whole variable after
    };
    const Case kCases[] = {
        {{"EQ_BIQUAD_COEFF_0[3] = peak 1 kHz +2 dB Q 1"}, "EQ_BIQUAD_COEFF_0",
         "lowpass 8 kHz Q 0.7; highpass 300 Hz Q 0.7; peak 1 kHz +2 dB Q 1; peak 1 kHz +2 dB Q 1; peak 3.4 kHz -3 dB Q 2"},
        {{"EQ_BIQUAD_COEFF_5[4] = 0.5, 0.25, 0, 0, 0"}, "EQ_BIQUAD_COEFF_5",
         "peak 6 kHz +1.5 dB Q 1; peak 8 kHz -2 dB Q 2; peak 10 kHz +1 dB Q 1.4; peak 12.5 kHz -1.5 dB Q 1.4; 0.5, 0.25, 0, 0, 0"},
        {{"MBDRC_THRES0[2] = -12 dB"}, "MBDRC_THRES0", "-18 dB, -18 dB, -12 dB, -18 dB, -18 dB"},
        {{"MBDRC_THRES0[0] = -10 dB", "MBDRC_THRES0[4] = -6 dB"}, "MBDRC_THRES0", "-10 dB, -18 dB, -18 dB, -18 dB, -6 dB"},
        {{"VOLUME[0] = -3"}, "VOLUME", "-3"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.edits[0]);
        // Every case starts from the example again, so no edit is judged on top of an earlier one.
        std::ofstream(path, std::ios::binary) << read_file(kExample);
        std::string args;
        // The single quotes keep the shell from splitting at blanks and semicolons or taking the
        // brackets as a pattern.
        for (const char* edit : c.edits) args += std::string(" '") + edit + "'";
        const ToolRun run = run_tool("set " + path + " --mode 1" + args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(decoded_value(path, 1, c.name), c.value);
    }
    // K counts values from 0, in the variable's units and not in words: a filter variable of 25
    // words has sections 0 to 4, and DCB_FILT_B0, whose two words are one 64-bit number, has index
    // 0 alone. One index takes one value or one section, so a list after it is refused.
    const std::pair<const char*, const char*> kRefused[] = {
        {"EQ_BIQUAD_COEFF_0[5] = flat", "EQ_BIQUAD_COEFF_0[5]: EQ_BIQUAD_COEFF_0 holds sections 0 to 4"},
        {"MBDRC_THRES0[5] = 0 dB", "MBDRC_THRES0 holds values 0 to 4"},
        {"VOLUME[1] = 0", "VOLUME holds one value, VOLUME[0]"},
        {"DCB_FILT_B0[1] = 0", "DCB_FILT_B0 holds one value, DCB_FILT_B0[0]"},
        {"EQ_BIQUAD_COEFF_0[3] = flat; flat", "EQ_BIQUAD_COEFF_0[3] takes one section"},
        {"MBDRC_THRES0[1] = -1 dB, -2 dB", "MBDRC_THRES0[1] takes one value"},
        {"MBDRC_THRES0[x] = 0", "is not NAME or NAME[K]"},
        {"VOLMUE[0] = 0", "unknown variable 'VOLMUE' (did you mean VOLUME?)"},
    };
    std::ofstream(path, std::ios::binary) << read_file(kExample);
    for (const auto& [edit, says] : kRefused) {
        SCOPED_TRACE(edit);
        const ToolRun run = run_tool("set " + path + " --mode 1 '" + edit + "'");
        EXPECT_EQ(run.exit_code, 3) << run.err;
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
        EXPECT_EQ(read_file(path), read_file(kExample));
    }
}

// An edit that brings an error is written only with --allow-errors; an error the section
// had before is told, and no edit is held to it.
TEST(TuneSet, AnErrorBroughtIsWrittenOnlyWithConsent) {
    TempDir dir;
    const std::string path = dir.path() + "/tuning.txt";
    std::ofstream(path, std::ios::binary) << read_file(kExample);
    // With a1 = 0 and a2 = 1.5 the poles lie at plus and minus 1.22i, the square root of 1.5 from
    // the origin. That is outside the unit circle, so the section is unstable. As section 1 it
    // takes the place of the example's high-pass.
    const std::string unstable = "'EQ_BIQUAD_COEFF_0[1] = 1, 0, 0, 0, 1.5'";
    ToolRun run = run_tool("set " + path + " --mode 1 " + unstable);
    EXPECT_EQ(run.exit_code, 3);
    // The finding names the line where the edited record stands in the file, and the section and
    // index in the form that set accepts.
    EXPECT_NE(run.err.find(path + ":26: error: section 1, EQ_BIQUAD_COEFF_0[1]: its poles"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("is left as it was: the edit brings an error of the rules of meaning: section 1, "
                           "EQ_BIQUAD_COEFF_0[1] (unstable-section) (above); mend it, or give --allow-errors"),
              std::string::npos)
        << run.err;
    // The judgement comes before the write: a refused edit leaves each byte as it was.
    EXPECT_EQ(read_file(path), read_file(kExample));
    run = run_tool("set " + path + " --mode 1 --allow-errors " + unstable);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("written with --allow-errors"), std::string::npos) << run.err;
    // Section 1 was the only high-pass of this variable, so the word is gone once the coefficients
    // are written.
    EXPECT_EQ(decoded_value(path, 1, "EQ_BIQUAD_COEFF_0").find("highpass"), std::string::npos);
    // The error is the file's now: another edit is told it, and written.
    run = run_tool("set " + path + " --mode 1 'VOLUME = -2'");
    // An edit is held to the errors it brings, not to those it finds. Otherwise one bad section
    // would block all further work on the file.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find(path + ":26: error: section 1, EQ_BIQUAD_COEFF_0[1]"), std::string::npos) << run.err;
    EXPECT_EQ(decoded_value(path, 1, "VOLUME"), "-2");
}

// The section's gain at 0 Hz is (b0 + b1 + b2) / (1 + a1 + a2), at half the sampling rate
// (b0 - b1 + b2) / (1 - a1 + a2).
TEST(TunePlot, SectionResponsesAtTheEnds) {
    const ModeBlock block = defaults_block();
    std::map<std::string, Biquad> sections;
    for (const FilterSectionPlace& place : filter_section_places()) {
        // The words of a section are gathered through its place, so those spread over five
        // variables are handled like those in one array. The labels serve as keys for the cases
        // below.
        sections[place.label] = biquad_of(section_words_at(block.bytes.data(), place));
    }
    const double nyquist = kBlockSampleRate / 2;
    struct Case {
        const char* label;
        double frequency;
        // The expected gain in decibels; -INFINITY stands for a null.
        double db;
    };
    // Chosen where the gain is known without computing it: a low-pass passes 0 Hz and a high-pass
    // half the sampling rate with gain 1, a peak has its own gain at its centre frequency, and it
    // leaves both ends alone.
    const Case kCases[] = {
        {"EQ_BIQUAD_COEFF_0 section 0", 0, 0.0},        // the low-pass section
        {"MBDRC_BIQUAD_COEFF_0 section 0", 0, 0.0},     // crossover low-pass
        {"MBDRC_BIQUAD_COEFF_0 section 2", 0, 0.0},
        {"EQ_BIQUAD_COEFF_0 section 1", nyquist, 0.0},  // the high-pass section
        {"MBDRC_BIQUAD_COEFF_0 section 1", nyquist, 0.0},
        {"EQ_BIQUAD_COEFF_0 section 2", 0, 0.0},        // peaking: unity at both ends
        {"EQ_BIQUAD_COEFF_0 section 2", nyquist, 0.0},
        {"EQ_BIQUAD_COEFF_5 section 9", 0, 0.0},        // 1, 0, 0, 0, 0 passes all
        {"EQ_BIQUAD_COEFF_5 section 9", 1000, 0.0},
        {"EQ_BIQUAD_COEFF_0 section 3", 1000, 2.0},     // peaking 1 kHz, +2 dB
        {"EQ_BIQUAD_COEFF_0 section 2", 250, -3.0},     // peaking 250 Hz, -3 dB
        // Two zeros at z = -1: nothing passes at half the sampling rate.
        {"EQ_BIQUAD_COEFF_0 section 0", nyquist, -INFINITY},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.label) + " at " + std::to_string(c.frequency));
        ASSERT_EQ(sections.count(c.label), 1u);
        const Biquad& s = sections[c.label];
        const double db = section_db(s, c.frequency);
        if (std::isinf(c.db)) {
            // Arithmetic in doubles need not reach a true zero, so anything below -100 dB counts
            // as the null.
            EXPECT_LT(db, -100);
        } else if (c.db == 0 && (c.frequency == 0 || c.frequency == nyquist)) {
            // Unity to within three units of 2^24 between the sums of numerator and
            // denominator coefficients, whatever the denominator's sum.
            const double sign = c.frequency == 0 ? 1 : -1;
            // At 0 Hz z is 1 and at half the sampling rate it is -1, so only the sign of a1
            // changes between the two sums.
            const double denominator = 1 + sign * s.a1 + s.a2;
            // The tolerance grows as the denominator shrinks. With a sum of 0.01, three units of
            // 2^24 are a part of 1.8e-5, which allows 0.00016 dB; a fixed bound would be too
            // strict for sections at low frequencies or too loose for the others.
            EXPECT_NEAR(db, 0, 20 * std::log10(1 + 3 / kFractionScale / std::abs(denominator)));
        } else {
            EXPECT_NEAR(db, c.db, c.db == 0 ? 1e-9 : 0.01);  // the designer's gain
        }
    }
    // A known gain that is not unity: b0 = 0.5 alone.
    EXPECT_NEAR(section_db({0.5, 0, 0, 0, 0}, 0), -6.0206, 1e-4);
    // 12000 Hz is a quarter of the sampling rate, where one sample of delay turns the phase by 90
    // degrees. The two halves add to 0.5 - 0.5i, of magnitude 0.7071, which is -3.0103 dB.
    EXPECT_NEAR(section_db({0.5, 0.5, 0, 0, 0}, 12000), -3.0103, 1e-4);
    const Biquad low = sections["EQ_BIQUAD_COEFF_0 section 0"];
    // Holds the general formula at 0 Hz against the simple quotient of the sums, on a section with
    // all its coefficients in use.
    EXPECT_NEAR(section_db(low, 0),
                20 * std::log10((low.b0 + low.b1 + low.b2) / (1 + low.a1 + low.a2)), 1e-9);
}

// The elements of an XML document as expat reads it, in document order, each with its
// attributes and the text directly inside it. False, with expat's reason, when the
// document is not well formed.
struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;
    // Text inside a child belongs to the child and is not repeated here.
    std::string text;
};

// On a fault it returns false with the reason and the line; elements then holds what was read up
// to there. It appends and does not clear, so the caller passes an empty list.
bool parse_xml(const std::string& xml, std::vector<Element>* elements, std::string* why) {
    // expat takes plain function pointers, so the handlers below cannot capture anything. What
    // they share travels through the user-data pointer, and reader must outlive the parse.
    struct Reader {
        std::vector<Element>* elements;
        // Indices and not pointers, because elements grows while its parents are still open and a
        // reallocation would leave pointers dangling.
        std::vector<size_t> open;  // indices of the elements being read
    } reader{elements, {}};
    // The parser is freed by XML_ParserFree on both ways out of the function.
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                        XML_ParserFree);
    XML_SetUserData(parser.get(), &reader);
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            auto* r = static_cast<Reader*>(data);
            Element element{name, {}, {}};
            // expat passes names and values in turn, ended by a null pointer, hence the step of 2.
            for (size_t i = 0; attributes[i] != nullptr; i += 2) element.attributes[attributes[i]] = attributes[i + 1];
            // Taken before the element is appended, so the size is the index that the element is
            // about to get.
            r->open.push_back(r->elements->size());
            r->elements->push_back(element);
        },
        [](void* data, const XML_Char*) { static_cast<Reader*>(data)->open.pop_back(); });
    XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* text, int length) {
        auto* r = static_cast<Reader*>(data);
        // expat may hand over one run of text in several pieces, at an entity for instance, so
        // they are appended. The innermost open element gets them.
        if (!r->open.empty()) (*r->elements)[r->open.back()].text.append(text, static_cast<size_t>(length));
    });
    // The final 1 says that this is the whole document, so an element left open is an error too
    // and not a wait for more.
    if (XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), 1) != XML_STATUS_OK) {
        *why = std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + " at line " +
               std::to_string(XML_GetCurrentLineNumber(parser.get()));
        return false;
    }
    return true;
}

// Parses the drawn file as XML and counts its curves by their class, so the test does not depend
// on coordinates or the order of attributes.
TEST(TunePlot, OneCurvePerSectionInWellFormedSvg) {
    TempDir dir;
    // The defaults: 20 sections that are neither all zeros nor flat, and flat sections in
    // two panels. A mode of the example whose equaliser uses 5 of its 10 bands: the other
    // 5 are outside the cascade, 4 of them drawn dashed and the flat one apart.
    struct Case {
        std::string arguments;
        int sections, dashed;
        // With the brackets of the tags around it, this matches the whole text of a legend, so a
        // clip mark after it would fail.
        const char* band_3;
    };
    const Case kCases[] = {{kFixtures + "clean.txt --mode 1", 20, 0, ">band 3: peak 1 kHz +2 dB Q 1.4<"},
                           {kExample + " --mode 1", 20, 4, ">band 3: peak 2.5 kHz -1.5 dB Q 1.4<"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.arguments);
        const std::string svg_path = dir.path() + "/plot.svg";
        const ToolRun run = run_tool("plot " + c.arguments + " -o " + svg_path);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        std::vector<Element> elements;
        std::string why;
        const std::string svg = read_file(svg_path);
        ASSERT_TRUE(parse_xml(svg, &elements, &why)) << why;
        // A well-formed document has a root, so front() exists here.
        EXPECT_EQ(elements.front().name, "svg");
        int section_paths = 0, cascade_paths = 0, flat_paths = 0, dashed = 0;
        for (const Element& e : elements) {
            if (e.name != "path") continue;
            // at throws when the attribute is missing, which fails the test: every path of the
            // drawing has to carry a class.
            const std::string& kind = e.attributes.at("class");
            section_paths += kind == "section";
            cascade_paths += kind == "cascade";
            flat_paths += kind == "flat";
            // Dashes mark the equaliser bands beyond EQ_NBANDS, which are drawn but are no part of
            // the cascade.
            dashed += kind == "section" && e.attributes.count("stroke-dasharray") > 0;
        }
        EXPECT_EQ(section_paths, c.sections);
        EXPECT_EQ(cascade_paths, 1);
        // One shared line in each of the two panels that have flat sections, however many of those
        // there are.
        EXPECT_EQ(flat_paths, 2);
        EXPECT_EQ(dashed, c.dashed);
        EXPECT_NE(svg.find(c.band_3), std::string::npos);
    }
}

// Each band's legend names its design, flat bands share one line of their own, and a
// curve that leaves the range is marked where it leaves and in its legend.
TEST(TunePlot, LegendsNameDesignsFlatApartClippedMarked) {
    std::string tuning, error;
    std::vector<std::string> errors;
    ASSERT_TRUE(encode_units("EQ_NBANDS = 4\nEQ_BIQUAD_COEFF_0 = peak 1 kHz +2 dB Q 1.4; notch 100 Hz Q 4; "
                             "flat; 0.5, 0.25, 0, 0, 0; 0, 0, 0, 0, 0\nEQ_BIQUAD_COEFF_5 = flat; flat; flat; "
                             "flat; lowshelf 200 Hz +12 dB slope 1\n",
                             "u", &tuning, &errors))
        << testing::PrintToString(errors);
    ModeBlock block;
    ASSERT_TRUE(build_mode_block("[0]\n" + tuning + "[END]\n", 0, &block, &error)) << error;
    // The triangles that point down and up, as the plot puts them after a legend whose curve
    // leaves the range on that side.
    const std::string kBelow = "\u25BC", kAbove = "\u25B2";
    struct Case {
        bool fixed;
        std::vector<std::string> legends;  // among the legend's texts
        int notch_marks;                   // clip marks that follow the notch's curve
    };
    // In the fixed range band 0 reaches +2 dB and band 9 +12 dB, both above 1. Band 3, with 0.5
    // and 0.25, has gain 0.75 or -2.5 dB at 0 Hz and 0.25 or -12 dB at half the sampling rate, so
    // it falls out below -3.
    const Case kCases[] = {
        // The range follows the curves: of the bands only the notch's -infinity leaves it.
        {false,
         {"band 0: peak 1 kHz +2 dB Q 1.4", "band 1: notch 100 Hz Q 4 " + kBelow, "band 3: coefficients",
          "band 9: lowshelf 200 Hz +12 dB slope 1", "flat, 0 dB: band 2, band 5, band 6, band 7, band 8"},
         1},
        {true,
         {"band 0: peak 1 kHz +2 dB Q 1.4 " + kAbove, "band 9: lowshelf 200 Hz +12 dB slope 1 " + kAbove,
          "band 3: coefficients " + kBelow, "band 1: notch 100 Hz Q 4 " + kBelow},
         1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.fixed);
        PlotOptions options;
        options.fixed_range = c.fixed;
        // Set in both cases, but meant to count only where fixed_range is true: the first case
        // expects legends for the full height of its curves.
        options.db_low = -3;
        options.db_high = 1;
        const std::string svg = plot_svg(block.bytes.data(), options);
        std::vector<Element> elements;
        std::string why;
        ASSERT_TRUE(parse_xml(svg, &elements, &why)) << why;
        std::set<std::string> legends, notes;
        int flat_paths = 0, notch_marks = 0;
        // An index past the end means that the notch's curve is not being read: no i is greater,
        // so no mark is counted until its title is found.
        size_t notch = elements.size();
        for (size_t i = 0; i < elements.size(); ++i) {
            const Element& e = elements[i];
            const auto kind = e.attributes.find("class");
            const std::string of = kind == e.attributes.end() ? "" : kind->second;
            if (of == "legend") legends.insert(e.text);
            if (of == "note") notes.insert(e.text);
            flat_paths += of == "flat";
            if (e.name == "title" && e.text.rfind("band 1: notch", 0) == 0) notch = i;
            // A curve's marks come after its path and title, before its legend's line.
            if (i > notch && e.name == "line") notch = elements.size();
            notch_marks += i > notch && of == "clip-mark";
        }
        // The set holds whole texts, so a legend with an arrow too many or too few does not match.
        for (const std::string& legend : c.legends) EXPECT_EQ(legends.count(legend), 1u) << legend;
        EXPECT_EQ(notch_marks, c.notch_marks);
        EXPECT_EQ(flat_paths, 2);  // the equaliser's, and the other sections' defaults
        // A band of zeros has no gain that could be drawn in decibels, so it is told in a note and
        // gets neither a curve nor a place in the flat line.
        EXPECT_EQ(notes.count("band 4: all zeros, no curve"), 1u);
        EXPECT_EQ(notes.count(kAbove + " " + kBelow + ": leaves the range above or below (marked at the edge)"), 1u);
    }
}

// Draws a section of zeros and a title with characters that have a meaning in XML.
TEST(TunePlot, AllZeroSectionsAreListedAndTitlesEscaped) {
    ModeBlock block;
    std::string error;
    ASSERT_TRUE(build_mode_block("[0]\nEXC_PK_FILTER_PARAM,0,0,0,0,0\nEQ_NBANDS,3\n[END]\n", 0, &block, &error));
    PlotOptions options;
    // Unescaped, the ampersand or the opening bracket would make the document ill-formed and the
    // parse below would fail.
    options.title = "R&D <receiver> \"loud\"";
    const std::string svg = plot_svg(block.bytes.data(), options);
    std::vector<Element> elements;
    std::string why;
    ASSERT_TRUE(parse_xml(svg, &elements, &why)) << why;
    int sections = 0;
    for (const Element& e : elements) sections += e.name == "path" && e.attributes.at("class") == "section";
    EXPECT_EQ(sections, 20);
    EXPECT_NE(svg.find("EXC_PK_FILTER_PARAM: all zeros, no curve"), std::string::npos);
    // The title reads back as written, whatever characters it holds.
    const auto title = std::find_if(elements.begin(), elements.end(), [&](const Element& e) {
        return e.text.find("R&D") != std::string::npos;
    });
    ASSERT_NE(title, elements.end());
    // expat undoes the escapes, so equality shows that each character was escaped once, neither
    // left bare nor escaped twice.
    EXPECT_EQ(title->text, options.title);
    // EQ_NBANDS is 3, so the cascade takes in the first three bands, numbered from 0.
    EXPECT_NE(svg.find("cascade of sections 0 to 2"), std::string::npos);
}

// A fixed range is drawn only when every coordinate is a number: its span neither
// overflows nor is too small beside its ends; whatever is drawn holds no inf or nan.
TEST(TunePlot, ARangeIsDrawnOnlyWithFiniteCoordinates) {
    struct Case { double low, high; const char* fault; };
    // The largest double is about 1.797e308: a span of 1.7e308 still fits, while -1e308 to 1e308
    // would be 2e308 and overflows. 1e-300 can be drawn next to 0. One step of a double next to
    // -1e300 cannot, though it is far larger, because no tick fits between the two ends.
    const Case kCases[] = {
        {-3, 1, ""},
        {-1.7e308, 0, ""},
        {0, 1e-300, ""},
        {1, 1, "LOW is not below HIGH"},
        {-1e308, 1e308, "HIGH - LOW overflows"},
        {0, 1e-320, "HIGH - LOW is too small to draw"},
        {-1e300, std::nextafter(-1e300, 0.0), "HIGH - LOW is too small to draw"},  // the axis would never step
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.low) + ":" + std::to_string(c.high));
        // An empty string means that the range can be drawn.
        EXPECT_EQ(db_range_fault(c.low, c.high), c.fault);
        if (*c.fault != '\0') continue;
        PlotOptions options;
        options.fixed_range = true;
        options.db_low = c.low;
        options.db_high = c.high;
        // The unnamed block lives to the end of this statement, so its bytes are there for the
        // whole of the drawing.
        const std::string svg = plot_svg(defaults_block().bytes.data(), options);
        // The search covers the whole document, so no label of the plot may contain these letters
        // either.
        EXPECT_EQ(svg.find("nan"), std::string::npos);
        EXPECT_EQ(svg.find("inf"), std::string::npos);
    }
}

// However wide a fixed range, each panel's dB axis keeps a readable number of ticks, the
// range's top among them.
TEST(TunePlot, AWideFixedRangeKeepsItsTicksFew) {
    PlotOptions options;
    options.fixed_range = true;
    options.db_low = -1e6;
    options.db_high = 0;
    const std::string svg = plot_svg(model_defaults(), options);
    std::vector<Element> elements;
    std::string why;
    ASSERT_TRUE(parse_xml(svg, &elements, &why)) << why;
    std::vector<std::string> ticks;
    for (const Element& e : elements) {
        const auto kind = e.attributes.find("class");
        if (kind != e.attributes.end() && kind->second == "ytick") ticks.push_back(e.text);
    }
    // Three panels, each with 2 to 21 ticks on its dB axis.
    EXPECT_GE(ticks.size(), 3 * 2u);
    EXPECT_LE(ticks.size(), 3 * 21u);
    // 0 is the top of the range here and must be labelled once in each panel.
    EXPECT_EQ(std::count(ticks.begin(), ticks.end(), "0"), 3);
}

// Checks how the tool judges its arguments: help gives 0 on standard output, and wrong use gives 2
// with the usage on the error stream.
TEST(TuneCommandLine, HelpForEachCommandAndUsageErrors) {
    for (const char* command : {"lint", "decode", "diff", "plot", "encode", "set", "table"}) {
        SCOPED_TRACE(command);
        const ToolRun run = run_tool(std::string(command) + " --help");
        EXPECT_EQ(run.exit_code, 0);
        // The usage line is the very first thing printed, and it names the command that was asked
        // about.
        EXPECT_EQ(run.out.rfind(std::string("usage: smartpa-tune ") + command, 0), 0u) << run.out;
    }
    EXPECT_EQ(run_tool("--help").exit_code, 0);
    // Each entry has one thing wrong, such as a missing operand, an option given too often or a
    // number out of range. The file x need not exist: wrong use is told with status 2 before a
    // file is opened, which would give 3.
    for (const char* wrong : {"", "frobnicate", "lint", "decode x --mode 1 --mode 2", "set x --mode 0",
                              "set x 'VOLUME = 0'", "set x --mode 0 VOLUME", "lint x --boost-budget -3",
                              "decode x --mode 256", "plot x --mode 0", "plot x --mode 0 -o x.svg --db-range=-inf:0",
                              "plot x --mode 0 -o x.svg --db-range=-1e308:1e308",
                              "lint a b", "diff x --mode 1"}) {
        SCOPED_TRACE(wrong);
        const ToolRun run = run_tool(wrong);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_NE(run.err.find("usage: smartpa-tune"), std::string::npos) << run.err;
    }
    // A span beyond a double would put every coordinate at -nan.
    EXPECT_NE(run_tool("plot x --mode 0 -o x.svg --db-range=-1e308:1e308").err.find("cannot be drawn: HIGH - LOW overflows"),
              std::string::npos);
    const ToolRun table = run_tool("table");
    EXPECT_EQ(table.exit_code, 0);
    EXPECT_NE(table.out.find("\nMBDRC_THRES0                  1220     5  level     -10 dB, -10 dB"),
              std::string::npos)
        << table.out;
    // One heading line and one row for each variable, so a name that shares its word with another
    // has a row of its own.
    EXPECT_EQ(lines_of(table.out).size(), 1 + variable_table.size());
}

}  // namespace
