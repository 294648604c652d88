// smartpa-tune studio: the requests the page makes, answered on a file, and the server's
// rules over a real loopback socket (token, Host, body size, malformed requests).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "edit.h"
#include "filter_design.h"
#include "param_block.h"
#include "sig_craft.h"
#include "signing.h"
#include "studio_api.h"
#include "studio_framing.h"
#include "studio_groups.h"
#include "studio_journal.h"
#include "studio_signing.h"
#include "studio_server.h"
#include "tuning_words.h"
#include "units.h"

namespace {

using json = nlohmann::json;

// Mode 0 keeps the defaults but for VOLUME; mode 1 sets the equaliser, and reads
// MAX_TEMPERATURE's "80.5" as 80 (a lint finding on a line that sets a variable).
const char kTuning[] =
    "[0]\n"
    "VOLUME,0\n"
    "[END]\n"
    "\n"
    "[1]\n"
    "VOLUME,-100663296\n"
    "MAX_TEMPERATURE,80.5\n"
    "EQ_NBANDS,5\n"
    "EQ_BIQUAD_COEFF_0,2591333,5182665,2591333,-10365331,3953445,16313280,-32626560,16313280,"
    "-32613978,15861926,17016002,-31438712,14693993,-31438712,14932779,16481234,-28239451,"
    "13340873,-28239451,13044891,16221528,-26851060,13527528,-26851060,12971840\n"
    "[END]\n";

// Reads in binary mode so that comparisons are byte for byte. A file that can't be opened gives an
// empty string and no error, so a missing file shows up as a mismatch against the expected text.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bare names of what lies directly in dir, folders included, as a set, so the order in which the
// directory is read doesn't matter. Comparing the whole set is how the tests catch a stray backup,
// temporary file or journal.
std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// Gives each test its own scratch folder with kTuning in tuning.txt. Requests made through this
// fixture call the answering function directly, with no socket. The fixtures that start a server
// derive from it and work on the same path_.
class StudioFile : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the name it picks over the X's, so this must be a writable array and not
        // a pointer to a literal.
        char templ[] = "/tmp/studio_test.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        path_ = dir_ + "/tuning.txt";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file. The first request therefore reads the whole text.
        std::ofstream(path_, std::ios::binary) << kTuning;
        // The journal of unsaved edits goes to the scratch folder, never the user's cache.
        setenv("XDG_CACHE_HOME", (dir_ + "/cache").c_str(), 1);
    }
    // Removes the backup, signature, links and cache folder along with the tuning file, so a test
    // needn't clean up what it made in dir_.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Hands over the path and one request, with no session object between calls. A test can
    // therefore change the file between two requests and see how the next answer takes it.
    StudioReply ask(const std::string& method, const std::string& path, const std::string& body = "",
                    std::map<std::string, std::string> query = {}) {
        return studio_answer(path_, {method, path, std::move(query), body});
    }
    // For requests that must succeed. The status check is not fatal, because gtest's ASSERT macros
    // can't be used in a function that returns a value. After an error status the body is still
    // parsed, and it is printed with the failure.
    json ask_json(const std::string& method, const std::string& path, const std::string& body = "",
                  std::map<std::string, std::string> query = {}) {
        const StudioReply reply = ask(method, path, body, std::move(query));
        EXPECT_EQ(reply.status, 200) << reply.body;
        return json::parse(reply.body);
    }
    // Asks for the file's revision anew at each call. A save must carry the current one, so tests
    // call this inside the body they build. Tests of a stale revision call it once, keep the
    // result and then change the file.
    std::string revision() { return ask_json("GET", "api/file")["revision"]; }

    std::string dir_, path_;
};

// Searches the groups in order and returns a pointer into mode, not a copy. The pointer holds only
// while that JSON value is alive and unchanged, so callers keep the reply in a named variable. The
// result is nullptr when no group has the name.
const json* variable_in(const json& mode, const std::string& name) {
    for (const json& group : mode["groups"]) {
        for (const json& variable : group["variables"]) {
            if (variable["name"] == name) return &variable;
        }
    }
    return nullptr;
}

// The page's groups are the list's: each variable in the group its row names, in the
// table's order, the groups in the page's order; VERSION, word 0 again, in none.
TEST_F(StudioFile, ModeGroupsEveryVariableAsItsRowSaysWithItsLineAndFindings) {
    // One list per group, indexed by the numeric value of StudioGroup. The variable table is then
    // expanded with a macro that pushes each row's name on the list of its group, which keeps the
    // table's order within a group.
    std::vector<std::vector<std::string>> rows_of_group(kStudioGroupCount);
#define SMARTPA_VARIABLE(name, count, encoding, group, ...) \
    rows_of_group[static_cast<size_t>(StudioGroup::group)].push_back(#name);
#include "param_variables.def"
    json expected = json::array();
    // Walks the groups in the order of the enum and skips the empty ones, since the reply is
    // expected to leave out a group with no variables.
    for (int g = 0; g < kStudioGroupCount; ++g) {
        if (rows_of_group[g].empty()) continue;
        const char* name = studio_group_name(static_cast<StudioGroup>(g));
        expected.push_back({{"name", name}, {"variables", rows_of_group[g]}});
    }
    const json mode = ask_json("GET", "api/mode", "", {{"n", "1"}});
    // Cuts the reply down to the shape of expected, group names and variable names alone. JSON
    // arrays compare in order, so a variable in the right group but at the wrong place fails too.
    json shown = json::array();
    for (const json& group : mode["groups"]) {
        json names = json::array();
        for (const json& variable : group["variables"]) names.push_back(variable["name"]);
        shown.push_back({{"name", group["name"]}, {"variables", names}});
    }
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(mode["groups"][0]["name"], "Equaliser");
    // A few rows read by hand: the expected answer above expands the table as the code
    // does, so a wrong column or a wrong name for a group would pass it.
    const auto group_showing = [&shown](const std::string& variable) -> std::string {
        for (const json& group : shown) {
            for (const json& name : group["variables"]) {
                if (name == variable) return group["name"];
            }
        }
        // An empty string means that no group shows the variable, which is what the VERSION row
        // below expects.
        return "";
    };
    const std::pair<const char*, const char*> kKnown[] = {
        {"EQ_BIQUAD_COEFF_5", "Equaliser"},
        {"MBDRC_THRES0", "MBDRC"},
        {"SBDRC_THRES0_0", "SBDRC"},
        {"PLMT_LIMIT_DCR", "Power limiter"},
        {"VOLUME", "Gain and volume"},
        {"MAX_TEMPERATURE", "Temperature protection"},
        {"MAX_EXC", "Excursion protection"},
        {"PARAM_VERSION", "Identity and monitoring"},
        {"VERSION", ""},
    };
    for (const auto& [variable, group] : kKnown) EXPECT_EQ(group_showing(variable), group) << variable;

    const json& temperature = *variable_in(mode, "MAX_TEMPERATURE");
    EXPECT_EQ(temperature["value"], "80");
    EXPECT_EQ(temperature["line"], 7);
    ASSERT_EQ(temperature["findings"].size(), 1u);
    EXPECT_NE(temperature["findings"][0].get<std::string>().find("'80.5', is read as 80"), std::string::npos);
    EXPECT_FALSE(variable_in(mode, "CALIB_DCR")->contains("line"));  // a default

    const json& bands = *variable_in(mode, "EQ_BIQUAD_COEFF_5");
    // A coefficient variable holds five sections of five words, and the number in its name is its
    // first section. EQ_BIQUAD_COEFF_5 thus covers sections 5 to 9, and its entry 4 is section 9.
    EXPECT_EQ(bands["first_section"], 5);
    EXPECT_EQ(bands["sections"].size(), 5u);
    EXPECT_EQ(bands["sections"][4], "flat");

    const json file = ask_json("GET", "api/file");
    EXPECT_EQ(file["modes"], 2);
    // What the page's design fields are, type by type.
    std::map<std::string, json> types;
    for (const json& type : file["design_types"]) types[type["type"]] = type;
    // Keyed by name, so a type listed twice would be counted once and bring the count below ten.
    EXPECT_EQ(types.size(), 10u);
    EXPECT_EQ(types["peak"], (json{{"type", "peak"}, {"frequency", true}, {"gain", true}, {"q", true}, {"slope", false}}));
    EXPECT_EQ(types["lowshelf"]["slope"], true);
    EXPECT_EQ(types["notch"]["gain"], false);
    EXPECT_EQ(types["flat"]["frequency"], false);
    EXPECT_EQ(types["gain"], (json{{"type", "gain"}, {"frequency", false}, {"gain", true}, {"q", false}, {"slope", false}}));
    EXPECT_EQ(file["verdict"], "passed over");
    ASSERT_EQ(file["findings"].size(), 1u);
    EXPECT_EQ(file["findings"][0]["line"], 7);
    EXPECT_EQ(file["findings"][0]["source"], "MAX_TEMPERATURE,80.5");
}

TEST_F(StudioFile, CurvesFollowTheBlock) {
    const json mode = ask_json("GET", "api/mode", "", {{"n", "1"}});
    const json& eq = mode["curves"]["equaliser"];
    // EQ_NBANDS is 5 in mode 1, so bands 0 to 4 are in use. The other five still come with the
    // reply, marked as not in use.
    EXPECT_EQ(eq["bands_in_use"], 5);
    ASSERT_EQ(eq["bands"].size(), 10u);
    EXPECT_TRUE(eq["bands"][9]["flat"]);  // 1, 0, 0, 0, 0 by default
    EXPECT_FALSE(eq["bands"][5]["in_use"]);
    // Band 0 of mode 1 is a low-pass section: 0 dB at 20 Hz, far below at 24 kHz.
    EXPECT_NEAR(eq["bands"][0]["db"].front().get<double>(), 0.0, 0.05);
    // Words are in steps of 1/16777216. The numerator words add up to 10365331 and the
    // denominator's, 16777216 - 10365331 + 3953445, to 10365330, so the gain at zero frequency is
    // one. With alternating signs the numerator comes to 1, which is why the level falls so far at
    // the top end.
    EXPECT_LT(eq["bands"][0]["db"].back().get<double>(), -40.0);
    // A section that is exactly a design is named by it, and its fields given.
    EXPECT_EQ(eq["bands"][2]["label"], "band 2: peak 1 kHz +2 dB Q 1");
    // The designs list runs parallel to the variable's sections, so entry 2 describes band 2. Its
    // numbers must be exactly those in the label above, and an entry is null where the section is
    // no recognised design.
    const json& design = (*variable_in(mode, "EQ_BIQUAD_COEFF_0"))["designs"][2];
    EXPECT_EQ(design["type"], "peak");
    EXPECT_EQ(design["frequency"], 1000.0);
    EXPECT_EQ(design["gain"], 2.0);
    EXPECT_EQ(design["q"], 1.0);
    for (const json& none : (*variable_in(mode, "MBDRC_BIQUAD_COEFF_5"))["designs"]) EXPECT_TRUE(none.is_null());
    EXPECT_EQ(mode["curves"]["mbdrc"]["sections"][9]["label"], "section 9");
    // A section whose coefficients are all zero passes nothing, and that has no finite level in
    // dB. It is flagged as zero with an empty curve, so a reader of the reply must check the flag
    // before indexing db.
    const json zero = mode["curves"]["mbdrc"]["sections"][9];
    EXPECT_TRUE(zero["zero"]);
    EXPECT_TRUE(zero["db"].empty());

    // Doubling b0, b1 and b2 of band 2 raises its curve and the cascade by 6.02 dB.
    std::string sections = (*variable_in(mode, "EQ_BIQUAD_COEFF_0"))["value"];
    // The curves before the edit, kept to be subtracted point by point from those of the preview.
    const json before = mode["curves"]["equaliser"];
    const json bands = (*variable_in(mode, "EQ_BIQUAD_COEFF_0"))["sections"];
    std::string edited;
    // Writes the variable's text again from its five sections, joined by semicolons. Four of them
    // go back exactly as the reply gave them, so that band 2 is the only difference.
    for (size_t k = 0; k < bands.size(); ++k) {
        std::string section = bands[k];
        if (k == 2) {
            // The band reads as its design; its coefficients are what the design encodes.
            FilterDesign design;
            SectionWords words;
            std::string message;
            // The encoding runs only if the parsing succeeded, and message then holds the reason
            // of whichever step failed.
            ASSERT_TRUE(parse_design(section, &design, &message) && design_words(design, &words, &message))
                << section << ": " << message;
            // Going through the encoded words gives the coefficients the file really holds,
            // rounding included, and not the ideal ones of the design.
            const Biquad c = biquad_of(words);
            char text[200];
            // The numerator alone is doubled. a1 and a2 stay, so the poles don't move and the
            // whole curve rises evenly by 20 log10(2) = 6.02 dB. Nine decimals are finer than one
            // word step, about 0.00000006, so the text loses nothing that matters.
            snprintf(text, sizeof(text), "%.9f, %.9f, %.9f, %.9f, %.9f", 2 * c.b0, 2 * c.b1, 2 * c.b2, c.a1, c.a2);
            section = text;
        }
        edited += (k ? "; " : "") + section;
    }
    const std::string file_before = read_file(path_);
    // A preview carries the mode and the edits but no revision, since it has no write to protect.
    const json preview = ask_json("POST", "api/preview",
                                  json{{"mode", 1}, {"edits", {{"EQ_BIQUAD_COEFF_0", edited}}}}.dump());
    EXPECT_EQ(preview["changed"], json::array({"EQ_BIQUAD_COEFF_0"}));
    const json& after = preview["curves"]["equaliser"];
    // Every 40th point is enough, because the shift is the same at all frequencies. The cascade
    // must rise with band 2, while band 1 must be equal exactly, as nothing of it was edited.
    for (size_t i = 0; i < after["cascade"].size(); i += 40) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(after["bands"][2]["db"][i].get<double>() - before["bands"][2]["db"][i].get<double>(), 6.02, 0.02);
        EXPECT_NEAR(after["cascade"][i].get<double>() - before["cascade"][i].get<double>(), 6.02, 0.02);
        EXPECT_EQ(after["bands"][1]["db"][i], before["bands"][1]["db"][i]);
    }
    EXPECT_EQ(read_file(path_), file_before);  // a preview writes nothing
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"tuning.txt"});
}

TEST_F(StudioFile, SaveReplacesOrAddsRecordLinesAndKeepsThePreviousFile) {
    const std::string before = read_file(path_);
    // The three edits cover the three cases of a save: a variable with a line of its own, one that
    // the section doesn't set, and one whose new value is the value it already has.
    const json reply = ask_json("POST", "api/save",
                                json{{"mode", 1}, {"revision", revision()},
                                     {"edits", {{"VOLUME", "-3"}, {"MBDRC_MAKEUP", "6 dB, 6 dB, 6 dB, 6 dB, 6 dB"},
                                                {"EQ_NBANDS", "5"}}}}.dump());
    EXPECT_TRUE(reply["saved"]);
    // The list holds the variables whose value really changed, not the ones sent. It is compared
    // as an array, so its order counts as well.
    EXPECT_EQ(reply["changed"], json::array({"MBDRC_MAKEUP", "VOLUME"}));  // EQ_NBANDS was 5
    const std::string after = read_file(path_);
    EXPECT_EQ(read_file(path_ + "~"), before);
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{"tuning.txt", "tuning.txt~"}));
    // VOLUME's line is replaced where it was; MBDRC_MAKEUP, set nowhere, goes before [END].
    std::string expected = before;
    // -3 dB is -3 x 16777216 = -50331648. The search text includes the old number, so it finds
    // mode 1's line and passes over VOLUME,0 in mode 0.
    expected.replace(expected.find("VOLUME,-100663296"), strlen("VOLUME,-100663296"), "VOLUME,-50331648");
    // The last [END] in the text is the one that closes section 1, so the insertion lands at the
    // end of the section that was edited.
    expected.insert(expected.rfind("[END]"), "MBDRC_MAKEUP,16719812,16719812,16719812,16719812,16719812\n");
    EXPECT_EQ(after, expected);
    // The reply carries the revision of the file as it was just written, so a client can save
    // again without asking for the file first.
    EXPECT_EQ(reply["revision"], revision());

    // Every other word of both modes is as it was.
    for (const uint64_t mode : {0, 1}) {
        // Both texts are built into blocks and compared variable by variable in their printed
        // form, so a failure names the variable and the mode.
        const ModeBlock old_block = block_of(before, mode), new_block = block_of(after, mode);
        for (const VariableTableEntry& entry : variable_table) {
            // The two edited variables are exempt in mode 1 alone. In mode 0 they are compared
            // like the rest, which would catch a save that wrote to the wrong section.
            const bool edited = mode == 1 && (entry.name == "VOLUME" || entry.name == "MBDRC_MAKEUP");
            if (edited) continue;
            EXPECT_EQ(format_variable(entry, old_block.bytes.data()), format_variable(entry, new_block.bytes.data()))
                << entry.name << " in mode " << mode;
        }
    }

    // The same values again change nothing, and write nothing.
    std::filesystem::remove(path_ + "~");
    // The backup was removed just before, so if this save wrote anything, a new tuning.txt~ would
    // show in the folder. VOLUME is already at -3, so the reply must say that nothing was saved.
    const json again = ask_json("POST", "api/save",
                                json{{"mode", 1}, {"revision", revision()}, {"edits", {{"VOLUME", "-3"}}}}.dump());
    EXPECT_FALSE(again["saved"]);
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"tuning.txt"});
}

TEST_F(StudioFile, SaveIntoAFileWhoseLastLineHasNoLineFeed) {
    // Replaces the fixture's text with one that stops right after [END].
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << "[0]\nVOLUME,0\n[END]";
    const json reply = ask_json("POST", "api/save",
                                json{{"mode", 0}, {"revision", revision()},
                                     {"edits", {{"VOLUME", "-1"}, {"MAX_TEMPERATURE", "80"}}}}.dump());
    EXPECT_TRUE(reply["saved"]);
    // The added line gets a line feed of its own and goes before [END]. The end of the file stays
    // as it was, with no line feed added there. -1 dB is -16777216.
    EXPECT_EQ(read_file(path_), "[0]\nVOLUME,-16777216\nMAX_TEMPERATURE,80\n[END]");
}

TEST_F(StudioFile, BadRequestsAre400WithAMessageAndChangeNothing) {
    const std::string rev = revision();
    // Builds a body with a good mode and revision, so that the edits are the one thing that can be
    // refused. rev stays valid through the whole table because no case may write.
    auto save = [&](const json& edits) {
        return json{{"mode", 1}, {"revision", rev}, {"edits", edits}}.dump();
    };
    // says is a fragment that the error text must contain. variable is the name that the reply
    // must blame, or an empty string when the fault lies in the request as a whole.
    struct Case {
        const char* what;
        std::string body;
        const char* says;
        const char* variable;
    };
    const Case kCases[] = {
        {"not JSON", "{\"mode\": 1,", "not a JSON object", ""},
        {"an array", "[1]", "not a JSON object", ""},
        {"no mode", json{{"revision", rev}, {"edits", json::object()}}.dump(), "mode must be", ""},
        {"a negative mode", json{{"mode", -1}, {"revision", rev}}.dump(), "mode must be", ""},
        {"no such section", json{{"mode", 7}, {"revision", rev}, {"edits", {{"VOLUME", "1"}}}}.dump(),
         "no section 7", ""},
        {"no revision", json{{"mode", 1}, {"edits", {{"VOLUME", "1"}}}}.dump(), "revision must be", ""},
        {"edits not an object", save(json::array({"VOLUME"})), "edits must be an object", ""},
        {"an unknown name", save({{"VOLMUE", "1"}}), "unknown variable 'VOLMUE' (did you mean VOLUME?)", "VOLMUE"},
        {"a number, not a string", save({{"VOLUME", 1}}), "a value is a string", "VOLUME"},
        {"too few values", save({{"MBDRC_MAKEUP", "6 dB"}}), "MBDRC_MAKEUP takes 5 values", "MBDRC_MAKEUP"},
        {"not in its units", save({{"VOLUME", "loud"}}), "'loud' is not a decimal", "VOLUME"},
        // A second line would set a second variable.
        {"a line feed", save({{"VOLUME", "-3\nMAX_TEMPERATURE = 200"}}), "a value is one line", "VOLUME"},
        {"a comment", save({{"VOLUME", "-3 # quieter"}}), "without control characters or '#'", "VOLUME"},
        {"one bad edit among good ones", save({{"VOLUME", "-3"}, {"MAX_TEMPERATURE", "hot"}}), "'hot'",
         "MAX_TEMPERATURE"},
        // Once a segmentation fault: the parsed body was copied recursively.
        {"brackets 100,000 deep", "{\"mode\": 1, \"revision\": \"" + rev + "\", \"edits\": " +
             std::string(100000, '[') + std::string(100000, ']') + "}",
         "nests deeper than 8 levels", ""},
    };
    const std::string before = read_file(path_);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        for (const char* request : {"api/save", "api/preview"}) {
            SCOPED_TRACE(request);
            // A preview needs no revision, so the case whose message starts with that word can't
            // fail there and is skipped. The other cases must be refused by both requests in the
            // same way.
            if (std::string(request) == "api/preview" && std::string(c.says).find("revision") == 0) continue;
            const StudioReply reply = ask("POST", request, c.body);
            EXPECT_EQ(reply.status, 400);
            const json body = json::parse(reply.body);
            EXPECT_NE(body["error"].get<std::string>().find(c.says), std::string::npos) << body["error"];
            // value() supplies the empty string when the reply has no such key, which matches the
            // cases that blame no variable.
            EXPECT_EQ(body.value("variable", ""), c.variable);
        }
    }
    // An empty number, a text that is no number, and 2, which is one past the last section of a
    // file that has 0 and 1.
    for (const auto& [n, says] : {std::pair{"", "n must be"}, {"x", "n must be"}, {"2", "no section 2"}}) {
        const StudioReply reply = ask("GET", "api/mode", "", {{"n", n}});
        EXPECT_EQ(reply.status, 400) << n;
        EXPECT_NE(reply.body.find(says), std::string::npos) << reply.body;
    }
    // A diff needs both sides, and this one gives a without b. The two lines after it are 404 and
    // not 400: one names no known request, the other asks by GET for what is answered on POST.
    EXPECT_EQ(ask("GET", "api/diff", "", {{"a", "0"}}).status, 400);
    EXPECT_EQ(ask("GET", "api/nothing").status, 404);
    EXPECT_EQ(ask("GET", "api/save").status, 404);
    EXPECT_EQ(read_file(path_), before);
    // Checked once after all the cases: one that had saved would have left a backup behind, even
    // if a later one had put the text back.
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"tuning.txt"});
}

TEST_F(StudioFile, SaveAfterTheFileChangedIs409) {
    const std::string rev = revision();
    std::ofstream(path_, std::ios::app) << "\n";  // another editor's change
    const std::string changed = read_file(path_);
    const StudioReply reply =
        ask("POST", "api/save", json{{"mode", 1}, {"revision", rev}, {"edits", {{"VOLUME", "-3"}}}}.dump());
    EXPECT_EQ(reply.status, 409);
    EXPECT_NE(reply.body.find("changed on disk"), std::string::npos);
    // The other editor's text must stand, and the folder must hold no backup either: the stale
    // revision is refused before anything is written.
    EXPECT_EQ(read_file(path_), changed);
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"tuning.txt"});
}

// Save writes edits that bring an error only with the consent smartpa-tune set asks for,
// "allow-errors": without it a 422 names each error and the consent, and nothing is written.
TEST_F(StudioFile, ASaveThatBringsAnErrorNeedsConsent) {
    const std::string before = read_file(path_);
    // With a2 = 1.5 and a1 = 0 the poles have a magnitude of sqrt(1.5), about 1.22, which is
    // outside the unit circle. The harmless VOLUME edit goes along to show that a refusal holds
    // back the whole set.
    const json edits = {{"EXC_PK_FILTER_PARAM", "1, 0, 0, 0, 1.5"}, {"VOLUME", "-3"}};
    // Asks for the revision at each call and then merges extra over the body. The same edits can
    // thus be sent with the consent missing, false, of the wrong type, or given.
    const auto save = [&](const json& extra) {
        json body = {{"mode", 1}, {"revision", revision()}, {"edits", edits}};
        body.update(extra);
        return ask("POST", "api/save", body.dump());
    };
    StudioReply reply = save(json::object());
    ASSERT_EQ(reply.status, 422) << reply.body;
    json refused = json::parse(reply.body);
    EXPECT_EQ(refused["consent"], "allow-errors");
    ASSERT_EQ(refused["errors"].size(), 1u);
    EXPECT_EQ(refused["errors"][0].get<std::string>().rfind(path_ + ":10: error: section 1, EXC_PK_FILTER_PARAM: its poles", 0),
              0u)
        << refused["errors"][0];
    EXPECT_NE(refused["error"].get<std::string>().find("section 1, EXC_PK_FILTER_PARAM (unstable-section)"),
              std::string::npos);
    // A false consent counts as none and gives the same 422. A consent that is not a boolean is a
    // malformed request, hence the 400 that follows.
    reply = save({{"allow-errors", false}});
    EXPECT_EQ(reply.status, 422) << reply.body;
    EXPECT_EQ(save({{"allow-errors", "yes"}}).status, 400);
    EXPECT_EQ(read_file(path_), before);
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"tuning.txt"});

    reply = save({{"allow-errors", true}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(json::parse(reply.body)["saved"]);
    // The value is stored as given once consent is there: 1.5 x 16777216 = 25165824.
    EXPECT_NE(read_file(path_).find("EXC_PK_FILTER_PARAM,16777216,0,0,0,25165824\n"), std::string::npos);
    // The error is the file's now: another edit needs no consent for it.
    reply = ask("POST", "api/save", json{{"mode", 1}, {"revision", revision()}, {"edits", {{"VOLUME", "-4"}}}}.dump());
    EXPECT_EQ(reply.status, 200) << reply.body;
}

TEST_F(StudioFile, AnOutsideEditDuringTheSaveIs409AndKept) {
    // The text that the callback writes over the file in the middle of the save. The revision in
    // the request was read before that, so the request itself is up to date when it arrives.
    const std::string outside = std::string(kTuning) + "# another editor's line\n";
    int calls = 0;
    const StudioReply reply = studio_answer(
        path_, {"POST", "api/save", {}, json{{"mode", 1}, {"revision", revision()}, {"edits", {{"VOLUME", "-3"}}}}.dump()},
        RuleOptions(), [&] {
            ++calls;
            std::ofstream(path_, std::ios::binary | std::ios::trunc) << outside;
        });
    // Shows that the callback ran, and ran once. Without this check a save refused for another
    // reason could pass for the one under test.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(reply.status, 409) << reply.body;
    EXPECT_NE(reply.body.find("changed on disk"), std::string::npos) << reply.body;
    EXPECT_EQ(read_file(path_), outside);
    // The backup is there because the save had already got that far when it noticed the change. It
    // gave up before replacing the file, and it took its temporary file away.
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{"tuning.txt", "tuning.txt~"}));  // no temporary file
}

TEST_F(StudioFile, SaveWritesThroughALinkAndRemovesLeftoversOfKilledSaves) {
    const std::string target = dir_ + "/real.txt";
    std::filesystem::rename(path_, target);
    // A relative link, resolved from the folder it stands in.
    std::filesystem::create_symlink("real.txt", path_);
    // What a save killed before its rename left: its writer is gone and holds no lock.
    const pid_t gone = fork();
    // The child leaves by _exit, which runs no exit handlers and flushes no buffers copied from
    // the test program.
    if (gone == 0) _exit(0);
    // Waiting also reaps the child. Until then its process number would still be in use, and the
    // leftover named after it could pass for that of a running save.
    waitpid(gone, nullptr, 0);
    // Named after the file the link points to, not after the link. That is the name whose
    // leftovers the save has to look for.
    const std::string leftover = "real.txt.tmp." + std::to_string(gone) + ".AbC123";
    std::ofstream(dir_ + "/" + leftover) << "half a file";

    const json reply = ask_json("POST", "api/save",
                                json{{"mode", 1}, {"revision", revision()}, {"edits", {{"VOLUME", "-3"}}}}.dump());
    EXPECT_TRUE(reply["saved"]);
    EXPECT_TRUE(std::filesystem::is_symlink(path_));
    EXPECT_NE(read_file(target).find("VOLUME,-50331648"), std::string::npos);
    // The backup takes the name of the path the user gave, tuning.txt~, while the new text goes to
    // real.txt. The leftover is gone, and so is the save's own temporary file.
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{"tuning.txt", "tuning.txt~", "real.txt"}));
}

// FILE~ is no path the user gave: a link there is replaced by the backup, its target untouched.
TEST_F(StudioFile, SaveReplacesALinkAsFileTildeAndLeavesItsTargetAlone) {
    const std::string unrelated = dir_ + "/notes.txt";
    ASSERT_TRUE(write_bytes(unrelated, "someone's notes\n"));
    std::filesystem::create_symlink("notes.txt", path_ + "~");
    const json reply = ask_json("POST", "api/save",
                                json{{"mode", 1}, {"revision", revision()}, {"edits", {{"VOLUME", "-3"}}}}.dump());
    EXPECT_TRUE(reply["saved"]);
    EXPECT_EQ(read_file(unrelated), "someone's notes\n");
    EXPECT_FALSE(std::filesystem::is_symlink(path_ + "~"));
    // The backup is now a regular file with the text from before the save. Writing through the
    // link would have put that text into notes.txt.
    EXPECT_EQ(read_file(path_ + "~"), kTuning);
}

TEST_F(StudioFile, TheSignatureStateIsTheVerifyCheck) {
    const auto state = [&] { return ask_json("GET", "api/file")["signature"]["state"]; };
    EXPECT_EQ(state(), "unsigned");
    // From here the state follows the pair of files: signed text verifies, a save alters the text
    // and leaves the .sig behind, and a .sig cut to five bytes can't be read as a signature at
    // all.
    ASSERT_TRUE(write_signed_file(path_, kTuning));
    EXPECT_EQ(state(), "verified");
    ask_json("POST", "api/save", json{{"mode", 1}, {"revision", revision()}, {"edits", {{"VOLUME", "-3"}}}}.dump());
    EXPECT_EQ(state(), "changed");
    std::ofstream(path_ + ".sig", std::ios::binary | std::ios::trunc) << "short";
    EXPECT_EQ(state(), "refused");
}

// Signing from the page: smartpa-sign sign's own code, with the scope of the .sig it replaces.
TEST_F(StudioFile, SignSignsTheFileThePageShowsWithTheScopeItIsGiven) {
    // The development key pair from the source tree, named by path. An empty StudioSigning stands
    // for a studio started without keys.
    const StudioSigning keys{SMARTPA_SOURCE_DIR "/keys/dev/user_private.pem", SMARTPA_SOURCE_DIR "/keys/dev/user.cert"};
    const auto sign = [&](const StudioSigning& signing, const json& body) {
        return studio_signing_answer(path_, signing, {"POST", "api/sign", {}, body.dump()}, RuleOptions{});
    };
    // What the page would offer for a signing. query carries the scope typed on the page; with an
    // empty query the scope comes from the signature beside the file, if there is one.
    const auto signing_of = [&](const StudioSigning& signing, std::map<std::string, std::string> query = {}) {
        const StudioReply reply =
            studio_signing_answer(path_, signing, {"GET", "api/signing", std::move(query), ""}, RuleOptions{});
        EXPECT_EQ(reply.status, 200) << reply.body;
        return json::parse(reply.body);
    };

    // Without keys: the command to run by hand, its placeholders named, and no signing.
    const json by_hand = signing_of(StudioSigning());
    EXPECT_FALSE(by_hand["keys"]);
    EXPECT_EQ(by_hand["command"], "smartpa-sign sign --user-key USER.pem --cert USER.cert " + path_);
    EXPECT_EQ(by_hand["placeholders"], json({"USER.pem", "USER.cert"}));
    EXPECT_NE(by_hand["note"].get<std::string>().find("stand for your user key"), std::string::npos);
    // Without keys the page may show the command, but a request to sign is refused outright, even
    // with the right revision.
    EXPECT_EQ(sign(StudioSigning(), {{"revision", revision()}}).status, 403);

    // With keys: signed, and the file verifies as smartpa-sign verify checks it.
    EXPECT_EQ(sign(keys, {{"revision", "0000000000000000"}}).status, 409);
    // The stale revision is refused before anything is signed, so no .sig appears. A user thus
    // can't sign a text other than the one the page shows.
    EXPECT_FALSE(std::filesystem::exists(path_ + ".sig"));
    const StudioReply signed_reply = sign(keys, {{"revision", revision()}, {"product", "alpha"}, {"security-version", 3}});
    ASSERT_EQ(signed_reply.status, 200) << signed_reply.body;
    EXPECT_EQ(ask_json("GET", "api/file")["signature"]["state"], "verified");
    // Read back from the .sig on disk, so this checks what was written and not what the reply
    // claims.
    const SigScope scope = signature_scope(path_ + ".sig");
    EXPECT_TRUE(scope.scoped);
    EXPECT_STREQ(scope.product, "alpha");
    EXPECT_EQ(scope.security_version, 3u);

    // The next signing starts from the scope of the .sig it replaces; the page may raise it.
    const json next = signing_of(keys);
    EXPECT_TRUE(next["keys"]);
    EXPECT_EQ(next["placeholders"], json::array());
    // The query named no scope, so alpha and 3 can only come from the .sig written above.
    EXPECT_EQ(next["scope"], json({{"product", "alpha"}, {"security-version", 3}}));
    EXPECT_EQ(next["command"], "smartpa-sign sign --user-key " + keys.user_key + " --cert " + keys.cert +
                                   " --product alpha --security-version 3 " + path_);
    const json raised = signing_of(keys, {{"product", "alpha"}, {"security-version", "4"}});
    EXPECT_EQ(raised["security-version"], 4);
    // The space after the 4 makes this match the whole number and not the beginning of a longer
    // one.
    EXPECT_NE(raised["command"].get<std::string>().find("--security-version 4 "), std::string::npos);

    struct Case {
        const char* what;
        json body;
        int status;
    };
    // The largest 32-bit number is 4294967295, so 4294967296 is the first that doesn't fit. The
    // last case is well formed, hence 422 and not 400: release 2 would go below the 3 that the
    // present signature holds.
    const Case kCases[] = {
        {"a product no signature holds", {{"revision", revision()}, {"product", "two words"}}, 400},
        {"a version past 32 bits", {{"revision", revision()}, {"security-version", 4294967296}}, 400},
        {"no revision", {{"product", "alpha"}}, 400},
        {"a release below FILE.sig's", {{"revision", revision()}, {"product", "alpha"}, {"security-version", 2}}, 422},
    };
    // Every refusal from here to the end of the test must leave this signature as it is, byte for
    // byte.
    const std::string before = read_bytes(path_ + ".sig");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sign(keys, c.body).status, c.status);
    }
    // The release gate: an unstable section is not signed.
    ask_json("POST", "api/save",
             json{{"mode", 1}, {"revision", revision()}, {"allow-errors", true},
                  {"edits", {{"EQ_BIQUAD_COEFF_0[0]", "0, 0, 0, 0, 2"}}}}.dump());
    // The save before this needed consent for its error. The file may hold an unstable section,
    // but a signature for it is refused, with the errors listed in the reply.
    const StudioReply gated = sign(keys, {{"revision", revision()}});
    EXPECT_EQ(gated.status, 422) << gated.body;
    EXPECT_FALSE(json::parse(gated.body)["errors"].empty()) << gated.body;
    EXPECT_EQ(read_bytes(path_ + ".sig"), before);
}

// Unsaved edits outlive the studio: the next one on the same file, by any path to it, offers
// them back until they are saved or declined; kept in the user's cache folder, closed to others.
TEST_F(StudioFile, TheJournalOffersEditsBackAfterARestartUntilSavedOrDeclined) {
    // Returns what the journal would offer: an object holding the edits, or null when it has none.
    const auto kept_by = [](const StudioJournal& journal) {
        const StudioReply reply = studio_journal_answer(journal, {"GET", "api/journal", {}, ""});
        EXPECT_EQ(reply.status, 200) << reply.body;
        return json::parse(reply.body)["kept"];
    };
    const json edits = {{"VOLUME", "-3"}};
    // The values that the page had read when the edits were made. They are stored beside the edits
    // and must come back unchanged.
    const json read = {{"VOLUME", "-6"}};
    const std::string body = json{{"mode", 1}, {"revision", revision()}, {"edits", edits}, {"read", read}}.dump();
    {
        // The inner block ends the life of this journal object before the next one is made. What
        // the second one knows can therefore only come from the disk.
        const StudioJournal first = studio_journal_of(path_);
        EXPECT_TRUE(kept_by(first).is_null());
        const StudioReply reply = studio_journal_answer(first, {"POST", "api/journal", {}, body});
        ASSERT_EQ(reply.status, 200) << reply.body;
    }
    // A restart, through a link to the file.
    std::filesystem::create_symlink("tuning.txt", dir_ + "/link.txt");
    // Opened by the link's path. It must lead to the same journal as the file's own path, or a
    // user who starts the studio by another name would lose the edits.
    const StudioJournal second = studio_journal_of(dir_ + "/link.txt");
    const json kept = kept_by(second);
    ASSERT_TRUE(kept.is_object());
    EXPECT_EQ(kept["mode"], 1);
    EXPECT_EQ(kept["revision"], revision());
    EXPECT_EQ(kept["edits"], edits);
    EXPECT_EQ(kept["read"], read);

    // The journal has put nothing beside the tuning file; cache is in this folder only because
    // SetUp pointed the cache there.
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{"tuning.txt", "link.txt", "cache"}));
    struct stat status;
    for (const std::string& folder : {dir_ + "/cache/smartpa-tune", dir_ + "/cache/smartpa-tune/studio"}) {
        ASSERT_EQ(lstat(folder.c_str(), &status), 0);
        // The mask keeps the permission bits alone: the folders are open to their owner and nobody
        // else, and the journal file below is 0600.
        EXPECT_EQ(status.st_mode & 0777, 0700u) << folder;
    }
    ASSERT_EQ(lstat(second.path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // One file, although the journal was opened by two paths.
    EXPECT_EQ(names_in(dir_ + "/cache/smartpa-tune/studio").size(), 1u);

    // Bodies that are not edits keep nothing.
    for (const std::string& bad : {std::string("{\"mode\":1,\"revision\":\"x\",\"edits\":{\"VOLUME\":3}}"),
                                   std::string("{\"mode\":1,\"edits\":{}}"), std::string("[]")}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(studio_journal_answer(second, {"POST", "api/journal", {}, bad}).status, 400);
    }
    // A refused body must not disturb what was kept before it.
    EXPECT_EQ(kept_by(second)["edits"], edits);

    // A journal damaged by hand offers nothing, and is replaced by the next edits kept.
    const std::string kept_text = read_bytes(second.path);
    // Valid JSON with the wrong types, JSON that is no object, and half of a real journal, as a
    // write cut short might leave it. Each must read like an empty journal, with a status of 200,
    // so that a damaged file doesn't stop the studio.
    for (const std::string& damaged : {std::string("{\"file\": 7, \"kept\": {}}"), std::string("[1]"),
                                       kept_text.substr(0, kept_text.size() / 2)}) {
        SCOPED_TRACE(damaged);
        ASSERT_TRUE(write_bytes(second.path, damaged));
        EXPECT_TRUE(kept_by(second).is_null());
    }
    ASSERT_EQ(studio_journal_answer(second, {"POST", "api/journal", {}, body}).status, 200);
    EXPECT_EQ(kept_by(second)["edits"], edits);

    // Declined: an empty set of edits drops them.
    const std::string none = json{{"mode", 1}, {"revision", revision()}, {"edits", json::object()}}.dump();
    EXPECT_EQ(studio_journal_answer(second, {"POST", "api/journal", {}, none}).status, 200);
    EXPECT_TRUE(kept_by(second).is_null());
    // Declining removes the journal file itself and doesn't merely empty it.
    EXPECT_TRUE(names_in(dir_ + "/cache/smartpa-tune/studio").empty());
}

// A preview and a save judge the block the edit gives from its one read of the file: the
// very block, lines and all, that the edited file builds when read again.
TEST_F(StudioFile, TheBlockAnEditGivesIsTheOneTheEditedFileBuilds) {
    // A suffix such as [2] names one section of a coefficient variable, counted from 0 within that
    // variable: EQ_BIQUAD_COEFF_5[1] is section 6.
    const std::vector<std::vector<ValueEdit>> kEdits = {
        {{"VOLUME", "-3"}},                                            // a line replaced
        {{"CALIB_DCR", "7"}, {"MAX_TEMPERATURE", "90"}},               // one added, one replaced
        {{"EQ_BIQUAD_COEFF_0[2]", "peak 1 kHz +2 dB Q 1.4"}},          // one section of a line
        {{"EQ_BIQUAD_COEFF_5[1]", "flat"}, {"RAMP_SPEED", "0.5"}},  // added, after the others
        {{"VOLUME", "-6"}},                                            // as it was: no change
    };
    for (const auto& edits : kEdits) {
        SCOPED_TRACE(edits.front().name);
        std::string edited;
        std::vector<std::string> changed;
        EditFault fault;
        ModeBlock before, after;
        // One call gives the edited text, the names that changed and the blocks before and after.
        // The block after the edit is worked out without building the edited text again, so it
        // could drift from it; the comparison below guards against that.
        ASSERT_TRUE(edit_section(kTuning, 1, edits, &edited, &changed, &fault, &before, &after)) << fault.message;
        const ModeBlock reread = block_of(edited, 1);
        EXPECT_EQ(after.bytes, reread.bytes);
        // Messages take their line numbers from this table, so equal bytes are not enough. An
        // added record moves [END] down by a line, and end_line must follow.
        EXPECT_EQ(after.line_of_offset, reread.line_of_offset);
        EXPECT_EQ(after.end_line, reread.end_line);
        EXPECT_EQ(before.bytes, block_of(kTuning, 1).bytes);
    }
}

TEST_F(StudioFile, DiffListsTheVariablesThatDiffer) {
    const json diff = ask_json("GET", "api/diff", "", {{"a", "0"}, {"b", "1"}});
    std::vector<std::string> names;
    for (const json& d : diff["differences"]) names.push_back(d["name"]);
    // Compared in order. MAX_TEMPERATURE is listed although mode 0 has no line for it: the diff
    // compares the values in effect, defaults included, and not the lines of the file.
    EXPECT_EQ(names, (std::vector<std::string>{"VOLUME", "MAX_TEMPERATURE", "EQ_NBANDS", "EQ_BIQUAD_COEFF_0"}));
    EXPECT_EQ(diff["differences"][0]["a"], "0");
    // -100663296 / 16777216 = -6, shown in the variable's units and not as the stored word.
    EXPECT_EQ(diff["differences"][0]["b"], "-6");
    EXPECT_TRUE(ask_json("GET", "api/diff", "", {{"a", "1"}, {"b", "1"}})["differences"].empty());
}

// ---------------------------------------------------------------------------------------
// Where a request ends, before any parser sees it

TEST(StudioFraming, FindsTheEndOfEachRequestAndRefusesAtTheFirstBytePastABound) {
    using State = RequestFrame::State;
    const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
    const std::string post = "POST / HTTP/1.1\r\nHost: h\r\n";
    const std::string by_length = post + "Content-Length: 5\r\n\r\nhello";
    // Exactly the 16 bytes that the framers below allow, with the header name in lower case, as
    // header names don't depend on case.
    const std::string at_limit = post + "content-length: 16\r\n\r\n" + std::string(16, 'x');
    const std::string chunks = post + "Transfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
    // Chunk sizes are hexadecimal, so A is ten bytes. 5 + 10 = 15 stays within the limit of 16,
    // and neither the extension x=y nor the trailer line counts as body.
    const std::string trailer =
        post + "Transfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\nA\r\n0123456789\r\n0\r\nT: 1\r\n\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        State state;
        size_t size_or_status;  // kComplete: size; kRefused: status
    };
    // Where more bytes follow a whole request, the size must stop at the end of the first one, as
    // the rest belongs to the next. At the limit, 16 bytes of chunks are still open to an end,
    // while a further chunk of one byte makes 17 and is refused from its size line, before its
    // data comes.
    const Case kCases[] = {
        {"a head", get, State::kComplete, get.size()},
        {"a head and the next request", get + get, State::kComplete, get.size()},
        {"half a head", get.substr(0, get.size() - 1), State::kIncomplete, 0},
        {"a body by length", by_length + get, State::kComplete, by_length.size()},
        {"half a body", post + "Content-Length: 5\r\n\r\nhel", State::kIncomplete, 0},
        {"a body at the limit", at_limit, State::kComplete, at_limit.size()},
        {"a length past the limit", post + "Content-Length: 17\r\n\r\n", State::kRefused, 413},
        {"a length that is no number", post + "Content-Length: 1e3\r\n\r\n", State::kRefused, 400},
        {"a negative length", post + "Content-Length: -1\r\n\r\n", State::kRefused, 400},
        {"two lengths", post + "Content-Length: 1\r\nContent-Length: 1\r\n\r\nx", State::kRefused, 400},
        {"a length and chunks", post + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", State::kRefused,
         400},
        {"another coding", post + "Transfer-Encoding: gzip, chunked\r\n\r\n", State::kRefused, 501},
        {"chunks", chunks + get, State::kComplete, chunks.size()},
        {"chunks with an extension and a trailer", trailer + get, State::kComplete, trailer.size()},
        {"chunks up to the limit, left open", post + "Transfer-Encoding: chunked\r\n\r\n10\r\n" + std::string(16, 'x') +
         "\r\n", State::kIncomplete, 0},
        {"a chunk past the limit", post + "Transfer-Encoding: chunked\r\n\r\n10\r\n" + std::string(16, 'x') +
         "\r\n1\r\n", State::kRefused, 413},
        {"a chunk that could never arrive", post + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFF\r\n",
         State::kRefused, 413},
        {"a chunk size that is no number", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", State::kRefused, 400},
        {"a chunk longer than its size", post + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n", State::kRefused,
         400},
        {"a head past its bound", post + "X: " + std::string(kStudioMaxHead, 'x'), State::kRefused, 431},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // A fresh framer for each case, as one framer belongs to one request and may remember how
        // far it has looked.
        RequestFramer framer(16);
        const RequestFrame frame = framer.next(c.bytes);
        EXPECT_EQ(frame.state, c.state) << frame.message;
        // size has a meaning only for a complete request, and status and message only for a
        // refused one, so each is checked in its own state.
        if (c.state == State::kComplete) {
            EXPECT_EQ(frame.size, c.size_or_status);
        }
        if (c.state == State::kRefused) {
            EXPECT_EQ(frame.status, static_cast<int>(c.size_or_status));
            EXPECT_EQ(frame.message.compare(0, 9, "refused: "), 0) << frame.message;
        }
    }

    // A byte at a time: the same end, found at the last byte; "100 Continue" asked once the head is whole.
    const std::string slow = post + "Expect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
    RequestFramer framer(16);
    // The same framer sees a growing prefix: each call passes all the bytes so far and not just
    // the new one. That is how a caller must feed it, with a buffer that it appends to.
    for (size_t n = 1; n <= slow.size(); ++n) {
        const RequestFrame frame = framer.next(std::string_view(slow).substr(0, n));
        ASSERT_EQ(frame.state, n == slow.size() ? State::kComplete : State::kIncomplete) << n;
        // The head ends four bytes after the start of its blank line. From there until the body is
        // whole, each answer must ask for "100 Continue"; before that the header may not have
        // arrived yet.
        const bool head_whole = n >= slow.find("\r\n\r\n") + 4;
        if (frame.state == State::kIncomplete) {
            EXPECT_EQ(frame.expects_continue, head_whole) << n;
        } else {
            EXPECT_EQ(frame.size, slow.size());
        }
    }
}

// ---------------------------------------------------------------------------------------
// The server, over a loopback socket

struct Exchange {
    // Stays 0 when there was no connection or no status line, which matches no status that a test
    // expects.
    int status = 0;
    std::string head;
    std::string body;
};

// Sends request as it is and reads the whole answer: the requests the rules are about
// (no Host, two Hosts, a wrong one) are ones an HTTP client library will not write.
Exchange http_exchange(int port, const std::string& request) {
    Exchange result;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return result;
    }
    // send may take only a part, so the loop goes on from where it stopped. MSG_NOSIGNAL turns a
    // write to a closed connection into an error return; otherwise SIGPIPE would end the whole
    // test program.
    for (size_t sent = 0; sent < request.size();) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may close early on a body it refuses
        sent += static_cast<size_t>(n);
    }
    std::string answer;
    char chunk[4096];
    // Reads until the server closes. The last request sent must therefore carry "Connection:
    // close" or be one after which the server hangs up, or the call waits for as long as the
    // server keeps the connection.
    for (ssize_t n; (n = recv(fd, chunk, sizeof(chunk), 0)) > 0;) answer.append(chunk, static_cast<size_t>(n));
    close(fd);
    // Without a blank line the whole answer counts as head and the body is empty.
    const size_t end = answer.find("\r\n\r\n");
    result.head = answer.substr(0, end);
    result.body = end == std::string::npos ? "" : answer.substr(end + 4);
    sscanf(answer.c_str(), "HTTP/1.%*d %d", &result.status);
    return result;
}

// The same scratch file with a real server in front of it, run by a thread of the test program.
// Tests can thus check the answer over the socket and the file on disk side by side.
class StudioServing : public StudioFile {
protected:
    void SetUp() override {
        StudioFile::SetUp();
        std::string error;
        // Port 0 lets the kernel choose a free one, so tests running side by side don't collide.
        // The real number is read back from the server.
        server_ = studio_bind(path_, 0, &error);
        ASSERT_TRUE(server_) << error;
        port_ = studio_port(*server_);
        const std::string url = studio_url(*server_);
        const std::string prefix = "http://127.0.0.1:" + std::to_string(port_) + "/";
        ASSERT_EQ(url.compare(0, prefix.size(), prefix), 0) << url;
        token_ = url.substr(prefix.size(), url.size() - prefix.size() - 1);
        serving_ = std::thread([this] { studio_serve(server_.get()); });
    }
    // The order matters: the stop makes studio_serve return, the join waits for that, and only
    // then is the folder removed, when no request can be using it.
    void TearDown() override {
        studio_stop(server_.get());
        serving_.join();
        StudioFile::TearDown();
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    // Leaves the Host header to the caller, so that a test can send none, two or a wrong one. The
    // closing header is what lets http_exchange see the end of the answer.
    std::string get(const std::string& target, const std::string& headers) {
        return "GET " + target + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n";
    }
    // A request that is right in everything but perhaps its target: the proper Host, the JSON type
    // and a matching length.
    std::string post(const std::string& target, const std::string& body) {
        return "POST " + target + " HTTP/1.1\r\nHost: " + host() + "\r\nContent-Type: application/json\r\n"
               "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

    StudioServerPtr server_;
    int port_ = 0;
    std::string token_;
    std::thread serving_;
};

TEST_F(StudioServing, OnlyTheTokenAndTheLoopbackHostAreAnswered) {
    const std::string good_host = "Host: " + host() + "\r\n";
    // The right length and one character off. The replacement depends on the character that is
    // there, so the result differs from the token whatever the token is.
    std::string wrong_token = token_;
    wrong_token[0] = wrong_token[0] == 'a' ? 'b' : 'a';
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const Case kCases[] = {
        {"the printed address", get("/" + token_ + "/api/file", good_host), 200},
        {"the page", get("/" + token_ + "/", good_host), 200},
        {"no token", get("/api/file", good_host), 403},
        {"no token, the root", get("/", good_host), 403},
        {"a wrong token", get("/" + wrong_token + "/api/file", good_host), 403},
        {"a part of the token", get("/" + token_.substr(0, 31) + "/api/file", good_host), 403},
        {"the token in the query", get("/api/file?token=" + token_, good_host), 403},
        // What a person types, and what an ssh tunnel to the port sends.
        {"localhost", get("/" + token_ + "/api/file", "Host: localhost:" + std::to_string(port_) + "\r\n"), 200},
        {"[::1]", get("/" + token_ + "/api/file", "Host: [::1]:" + std::to_string(port_) + "\r\n"), 200},
        {"localhost, another port",
         get("/" + token_ + "/api/file", "Host: localhost:" + std::to_string(port_ + 1) + "\r\n"), 403},
        {"a name ending in localhost",
         get("/" + token_ + "/api/file", "Host: evil.localhost.example:" + std::to_string(port_) + "\r\n"), 403},
        {"another port", get("/" + token_ + "/api/file", "Host: 127.0.0.1:" + std::to_string(port_ + 1) + "\r\n"), 403},
        {"a rebound name", get("/" + token_ + "/api/file", "Host: studio.example:" + std::to_string(port_) + "\r\n"), 403},
        {"no port", get("/" + token_ + "/api/file", "Host: 127.0.0.1\r\n"), 403},
        {"no Host", "GET /" + token_ + "/api/file HTTP/1.0\r\n\r\n", 403},
        {"two Hosts", get("/" + token_ + "/api/file", good_host + "Host: studio.example\r\n"), 403},
        {"no such page", get("/" + token_ + "/secret.txt", good_host), 404},
        {"a path out of the page", get("/" + token_ + "/../tuning.txt", good_host), 404},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const Exchange answer = http_exchange(port_, c.request);
        EXPECT_EQ(answer.status, c.status) << answer.head << "\n" << answer.body;
        if (c.status == 403) {
            EXPECT_NE(answer.body.find("refused"), std::string::npos) << answer.body;
        }
    }
    // A save without the token writes nothing.
    const std::string before = read_file(path_);
    // The body is a good one, so the two refusals can only be due to the token. The same bytes
    // under the right token then succeed, which also shows that the first two left the revision as
    // it was.
    const std::string body = json{{"mode", 1}, {"revision", revision()}, {"edits", {{"VOLUME", "-3"}}}}.dump();
    EXPECT_EQ(http_exchange(port_, post("/api/save", body)).status, 403);
    EXPECT_EQ(http_exchange(port_, post("/" + wrong_token + "/api/save", body)).status, 403);
    EXPECT_EQ(read_file(path_), before);
    EXPECT_EQ(http_exchange(port_, post("/" + token_ + "/api/save", body)).status, 200);
    EXPECT_NE(read_file(path_), before);
}

TEST_F(StudioServing, BodiesAboveTheLimitAndMalformedBodiesChangeNothing) {
    const std::string before = read_file(path_);
    const std::string rev = revision();
    // The value alone is as long as the limit, so the names and brackets around it put the body
    // over.
    const std::string big = json{{"mode", 1}, {"revision", rev},
                                 {"edits", {{"VOLUME", std::string(kStudioMaxBody, '1')}}}}.dump();
    const Exchange refused = http_exchange(port_, post("/" + token_ + "/api/save", big));
    EXPECT_EQ(refused.status, 413) << refused.head;
    // The limit is told in bytes: 262144 = 256 x 1024.
    EXPECT_NE(refused.body.find("262144 bytes at most"), std::string::npos) << refused.body;
    const Exchange malformed = http_exchange(port_, post("/" + token_ + "/api/save", "{\"mode\":1,\"edits\":"));
    EXPECT_EQ(malformed.status, 400);
    EXPECT_NE(malformed.body.find("not a JSON object"), std::string::npos) << malformed.body;
    EXPECT_EQ(read_file(path_), before);
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"tuning.txt"});
}

TEST_F(StudioServing, ARequestThatChangesAnythingIsJsonFromTheStudiosOwnPage) {
    const std::string before = read_file(path_);
    const std::string body = json{{"mode", 1}, {"revision", revision()}, {"edits", {{"VOLUME", "-3"}}}}.dump();
    // The token, Host, length and body are right in every case, so the headers under test decide.
    // Each refusal leaves the revision valid for the next case.
    const auto save = [&](const std::string& headers) {
        return "POST /" + token_ + "/api/save HTTP/1.1\r\nHost: " + host() + "\r\n" + headers +
               "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    };
    const std::string json_type = "Content-Type: application/json\r\n";
    struct Case {
        const char* what;
        std::string headers;
        int status;
    };
    // The origin is judged before the type: the text/plain form from another site gets 403, while
    // the same type from the studio's own origin gets 415. A missing Origin is no ground for
    // refusal in itself, as the 415 without any Content-Type shows.
    const Case kCases[] = {
        // What a form of another site's page sends (the body is the same JSON text).
        {"a text/plain form", "Content-Type: text/plain\r\nOrigin: http://studio.example\r\n", 403},
        {"text/plain from the studio's own origin", "Content-Type: text/plain\r\nOrigin: http://" + host() + "\r\n", 415},
        {"no Content-Type", "", 415},
        {"a form", "Content-Type: application/x-www-form-urlencoded\r\n", 415},
        {"JSON from another origin", json_type + "Origin: http://studio.example\r\n", 403},
        {"JSON from another port", json_type + "Origin: http://127.0.0.1:" + std::to_string(port_ + 1) + "\r\n", 403},
        {"JSON from an opaque origin", json_type + "Origin: null\r\n", 403},
        {"two Origins", json_type + "Origin: http://" + host() + "\r\nOrigin: http://studio.example\r\n", 403},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const Exchange answer = http_exchange(port_, save(c.headers));
        EXPECT_EQ(answer.status, c.status) << answer.head << "\n" << answer.body;
        EXPECT_NE(answer.body.find("refused"), std::string::npos) << answer.body;
        EXPECT_EQ(read_file(path_), before);
    }
    // The page's own request, and one without Origin (a command-line client), are taken.
    EXPECT_EQ(http_exchange(port_, save("Content-Type: Application/JSON; charset=utf-8\r\nOrigin: http://" + host() +
                                        "\r\n")).status, 200);
    // The accepted request wrote its type in mixed case and with a charset parameter, so the type
    // is compared without regard to case and its parameters are ignored.
    EXPECT_NE(read_file(path_), before);

    // A form above the library's own form limit (8 KiB) is refused as a form, before its
    // body is read, not told a limit it did not meet.
    const std::string form = std::string(9000, 'a');
    const Exchange big_form = http_exchange(port_,
        "POST /" + token_ + "/api/save HTTP/1.1\r\nHost: " + host() + "\r\nContent-Type: "
        "application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) +
        "\r\nConnection: close\r\n\r\n" + form);
    EXPECT_EQ(big_form.status, 415);
    EXPECT_NE(big_form.body.find("must be Content-Type: application/json"), std::string::npos) << big_form.body;
}

TEST_F(StudioServing, ASaveDropsTheEditsKeptForIt) {
    // One body serves both requests below, as the journal and the save take the same mode,
    // revision and edits.
    const std::string edits = json{{"mode", 1}, {"revision", revision()}, {"edits", {{"VOLUME", "-3"}}}}.dump();
    EXPECT_EQ(http_exchange(port_, post("/" + token_ + "/api/journal", edits)).status, 200);
    const auto kept = [&] {
        return json::parse(http_exchange(port_, get("/" + token_ + "/api/journal", "Host: " + host() + "\r\n")).body)["kept"];
    };
    EXPECT_EQ(kept()["edits"]["VOLUME"], "-3");
    EXPECT_EQ(http_exchange(port_, post("/" + token_ + "/api/save", edits)).status, 200);
    // The save itself dropped them; the client sent no second request to the journal. Otherwise
    // the next start would offer edits that the file already holds.
    EXPECT_TRUE(kept().is_null());
}

TEST_F(StudioServing, ThePortIsTakenExclusively) {
    std::string error;
    // The fixture's own server holds the port. A second bind must give no server and say why, and
    // the program started below must report the same as exit code 4.
    EXPECT_FALSE(studio_bind(path_, port_, &error));
    EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(port_) + ": Address already in use"),
              std::string::npos) << error;
    const RunResult second = run_built_program("smartpa-tune", {"studio", path_, "--port", std::to_string(port_)});
    EXPECT_EQ(second.exit_code, 4);
    EXPECT_NE(second.err.find("Address already in use"), std::string::npos) << second.err;
}

// A connected loopback socket, or -1; every recv on it gives up after guard (against a hang).
int connect_to(int port, int guard_seconds) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A zero return from recv means that the server closed, and -1 that the guard ran out, so a
    // test can tell a closed connection from one that hangs. The caller owns the socket and must
    // close it.
    const timeval guard{guard_seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof(guard));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The steady clock isn't moved when the system's time is set, so the measured spans hold.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The slow clients' tests run their own server, with limits that only a stall could break.
class StudioLimited : public StudioFile {
protected:
    // Called by the test and not by SetUp, because the limits differ from test to test and must be
    // given when the server is bound.
    void start(const StudioLimits& limits) {
        std::string error;
        server_ = studio_bind(path_, 0, &error, limits);
        ASSERT_TRUE(server_) << error;
        port_ = studio_port(*server_);
        const std::string url = studio_url(*server_);
        target_ = url.substr(url.find('/', strlen("http://")));
        serving_ = std::thread([this] { studio_serve(server_.get()); });
    }
    void TearDown() override {
        // server_ is empty when a test never started one, or when it stopped the server itself and
        // reset the pointer. Stopping and joining a second time must be avoided.
        if (server_) {
            studio_stop(server_.get());
            serving_.join();
        }
        StudioFile::TearDown();
    }
    // Starts the server and connects one client to it.
    int start_connected(const StudioLimits& limits) {
        start(limits);
        return connect_to(port_, 60);
    }
    // connection is "close" or "keep-alive" and decides whether the server hangs up after the
    // answer.
    std::string request(const std::string& connection) {
        return "GET " + target_ + "api/file HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
               "\r\nConnection: " + connection + "\r\n\r\n";
    }
    StudioServerPtr server_;
    int port_ = 0;
    std::string target_;  // /TOKEN/
    std::thread serving_;
};

// A whole head is what takes a worker: none of these clients holds one, nor does a client
// halfway through its body.
TEST_F(StudioLimited, TheFilesDataIsAnsweredWhileTwoHundredSlowClientsHoldHalfSentRequests) {
    StudioLimits limits;
    limits.request_time = std::chrono::hours(1);  // the slow clients are never cut off here
    start(limits);
    // Twenty bytes end inside the request line, so these clients never finish a head. The others
    // send a whole head and then stop halfway through the body it announces.
    const std::string half_head = request("close").substr(0, 20);
    const std::string body = json{{"mode", 1}, {"edits", json::object()}}.dump();
    const std::string half_body = "POST " + target_ + "api/preview HTTP/1.1\r\nHost: 127.0.0.1:" +
                                  std::to_string(port_) + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, body.size() / 2);
    std::vector<int> slow;
    for (int i = 0; i < 200; ++i) {
        const int fd = connect_to(port_, 60);
        ASSERT_GE(fd, 0);
        slow.push_back(fd);
    }
    // A byte at a time, as a slow client sends.
    for (size_t k = 0; k < half_body.size(); ++k) {
        for (size_t i = 0; i < slow.size(); ++i) {
            const std::string& text = i % 2 == 0 ? half_head : half_body;
            if (k < text.size()) {
                ASSERT_EQ(send(slow[i], text.data() + k, 1, MSG_NOSIGNAL), 1);
            }
        }
    }
    const auto start_time = std::chrono::steady_clock::now();
    // This one must get through while all 200 connections are still open. They are closed only
    // after the answer, and the time taken is printed but not tested.
    const Exchange answer = http_exchange(port_, request("close"));
    EXPECT_EQ(answer.status, 200) << answer.head;
    printf("the file's data answered in %.3f s while 200 slow clients held half-sent requests\n",
           seconds_since(start_time));
    for (const int fd : slow) close(fd);
}

TEST_F(StudioLimited, ARequestNotWholeInTimeIsCutOff) {
    StudioLimits limits;
    // At a byte every 50 ms this leaves time for about six bytes, a small part of the request.
    limits.request_time = std::chrono::milliseconds(300);
    const int fd = start_connected(limits);
    ASSERT_GE(fd, 0);
    const std::string text = request("close");
    const auto start_time = std::chrono::steady_clock::now();
    // A byte every 50 ms keeps every single read within any per-read timeout.
    char reply = 0;
    ssize_t got = -1;
    // Stops one byte short of the end, so the request can't become whole and a proper answer can't
    // be what ends the loop.
    for (size_t k = 0; k < text.size() - 1; ++k) {
        if (send(fd, &text[k], 1, MSG_NOSIGNAL) != 1) break;
        pollfd ready{fd, POLLIN, 0};
        // The wait sets the pace and at the same time watches for the server: a closed connection
        // makes the socket readable and ends the wait early.
        if (poll(&ready, 1, 50) == 1) {
            got = recv(fd, &reply, 1, 0);
            break;
        }
    }
    if (got < 0) got = recv(fd, &reply, 1, 0);  // the guard: 60 s
    // 0 is the server's close. Were the guard to run out instead, got would still be -1.
    EXPECT_EQ(got, 0) << "the server neither closed nor answered";
    printf("a request sent a byte every 50 ms was cut off after %.3f s\n", seconds_since(start_time));
    close(fd);
}

// A stop that comes before the server has begun to serve (a SIGTERM as it starts, a test
// that asks nothing) still ends the serve, which would otherwise answer for ever.
TEST_F(StudioFile, AStopBeforeServingBeginsEndsTheServe) {
    std::string error;
    const StudioServerPtr server = studio_bind(path_, 0, &error);
    ASSERT_TRUE(server) << error;
    // Comes before the thread that serves exists, so the server has to remember the stop and look
    // at it when the serving starts.
    studio_stop(server.get());
    // A future can be waited on with a time limit, which joining a thread can't do.
    std::future<bool> served = std::async(std::launch::async, [&server] { return studio_serve(server.get()); });
    ASSERT_EQ(served.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the stop was lost";
}

TEST_F(StudioLimited, StopDoesNotWaitForAnIdleKeepAliveConnection) {
    StudioLimits limits;
    // An hour, so the idle limit can't be what ends the connection within the 60 seconds allowed
    // below.
    limits.idle_time = std::chrono::hours(1);
    const int fd = start_connected(limits);
    ASSERT_GE(fd, 0);
    const std::string text = request("keep-alive");
    ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    char chunk[4096];
    // Waiting for the answer puts the connection in the state under test: its request is done, and
    // it is idle but open.
    ASSERT_GT(recv(fd, chunk, sizeof(chunk), 0), 0);  // answered; the connection stays open
    const auto start_time = std::chrono::steady_clock::now();
    // Stop and join run together in the background, so that a stop that blocks shows as a timeout
    // of the wait below.
    std::future<void> stopped = std::async(std::launch::async, [this] {
        studio_stop(server_.get());
        serving_.join();
    });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "stop waits for the idle connection";
    // The serving thread is already joined, so the empty pointer tells TearDown to leave the
    // server alone.
    server_.reset();
    printf("stopped in %.3f s with an idle keep-alive connection open\n", seconds_since(start_time));
    close(fd);
}

// Every status of the answers, in order, from all a connection was sent until it closed.
std::vector<int> statuses_of(int port, const std::string& requests) {
    const Exchange exchange = http_exchange(port, requests);
    // Puts back the blank line that http_exchange took out between head and body. Later answers of
    // the same connection are in the body part, since the split was made at the first blank line.
    const std::string all = exchange.head + "\r\n\r\n" + exchange.body;
    std::vector<int> statuses;
    for (size_t at = all.find("HTTP/1.1 "); at != std::string::npos; at = all.find("HTTP/1.1 ", at + 1)) {
        // The version text with its space is nine characters long, and atoi stops at the space
        // after the number.
        statuses.push_back(atoi(all.c_str() + at + 9));
    }
    return statuses;
}

// A refused request's body is read with it: the next request on the connection is
// answered as if it came alone.
TEST_F(StudioServing, ARefusedPostLeavesTheConnectionToTheNextRequest) {
    const std::string body = json{{"mode", 1}, {"edits", json::object()}}.dump();
    // Sends no "Connection: close", so the connection stays open for the request that follows.
    // That one, next, does ask for the close and so ends the exchange.
    const auto post_with = [&](const std::string& target, const std::string& headers) {
        return "POST " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + headers + "Content-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string next = get("/" + token_ + "/api/file", "Host: " + host() + "\r\n");
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    // The last case is a valid GET with a body of five bytes, "GET /". If the server left them
    // unread, they would stand in front of the next request and spoil its first line.
    const Case kCases[] = {
        {"not JSON", post_with("/" + token_ + "/api/preview", "Content-Type: text/plain\r\n"), 415},
        {"another origin",
         post_with("/" + token_ + "/api/preview", "Content-Type: application/json\r\nOrigin: http://studio.example\r\n"),
         403},
        {"no token", post_with("/api/preview", "Content-Type: application/json\r\n"), 403},
        {"a GET with a body", "GET /" + token_ + "/api/file HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 5\r\n\r\nGET /", 200},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Both at once, as a browser's kept-alive connection may carry them.
        EXPECT_EQ(statuses_of(port_, c.request + next), (std::vector<int>{c.status, 200}));
    }
}

// A chunked body is held to the limit as one with a length: refused as soon as its chunks
// pass it, with nothing more read than a refused client's last words.
TEST_F(StudioServing, AChunkedBodyOverTheLimitIs413AtTheLimit) {
    const std::string head = "POST /" + token_ + "/api/preview HTTP/1.1\r\nHost: " + host() +
                             "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n";
    const std::string body = json{{"mode", 1}, {"edits", {{"VOLUME", "-3"}}}}.dump();
    const std::string half = body.substr(0, body.size() / 2);
    char sizes[64];
    // Chunk sizes are written in hexadecimal, hence %zx.
    snprintf(sizes, sizeof(sizes), "%zx", half.size());
    std::string chunked = head + "Connection: close\r\n\r\n" + sizes + "\r\n" + half + "\r\n";
    snprintf(sizes, sizeof(sizes), "%zx", body.size() - half.size());
    chunked += std::string(sizes) + "\r\n" + body.substr(half.size()) + "\r\n0\r\n\r\n";
    const Exchange taken = http_exchange(port_, chunked);
    EXPECT_EQ(taken.status, 200) << taken.head << taken.body;
    // The JSON was cut in the middle, so neither chunk parses alone. Naming VOLUME in the reply
    // shows that the two were joined.
    EXPECT_NE(taken.body.find("\"VOLUME\""), std::string::npos) << taken.body;

    // Chunks one byte past the limit, and the body left open: the answer cannot wait for its end.
    const int fd = connect_to(port_, 60);
    ASSERT_GE(fd, 0);
    const timeval guard{60, 0};
    // connect_to sets a guard for receiving only. This test also sends large amounts, and a server
    // that stops reading without closing would block it.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof(guard));
    const std::string chunk(64 * 1024, ' ');
    std::string sent = head + "\r\n";
    // 10000 in hexadecimal is 65536, the size of chunk. With a limit of 262144 bytes the loop runs
    // at 0, 65536, 131072, 196608 and 262144, which makes five chunks and 327680 bytes. No closing
    // chunk of size 0 is sent.
    for (size_t data = 0; data <= kStudioMaxBody; data += chunk.size()) sent += "10000\r\n" + chunk + "\r\n";
    ASSERT_EQ(send(fd, sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
    std::string answer;
    char buffer[4096];
    // Stops at the end of the head and doesn't wait for the close, as the server may still be
    // reading what the client has left to say.
    for (ssize_t n; answer.find("\r\n\r\n") == std::string::npos && (n = recv(fd, buffer, sizeof(buffer), 0)) > 0;) {
        answer.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 413"), 0) << answer;
    // A client that goes on sending (100 MB raised the server's memory by 218 MB) is cut off.
    size_t more = 0;
    // 256 MiB is far more than the socket buffers hold, so reaching it would mean that the server
    // went on reading. The loop is expected to end early, when a send fails.
    while (more < (size_t{256} << 20)) {
        const ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        more += static_cast<size_t>(n);
    }
    EXPECT_LT(more, size_t{256} << 20) << "the server read on past the refusal";
    close(fd);
}

TEST_F(StudioServing, ServesThePageFromItselfOnLoopbackOnly) {
    const Exchange page = http_exchange(port_, get("/" + token_ + "/", "Host: " + host() + "\r\n"));
    EXPECT_NE(page.head.find("Content-Type: text/html"), std::string::npos) << page.head;
    // The page may load and fetch from the studio alone.
    EXPECT_NE(page.head.find("Content-Security-Policy: default-src 'self'"), std::string::npos) << page.head;
    EXPECT_NE(page.head.find("Cache-Control: no-store"), std::string::npos) << page.head;
    // Each file must be named in the page and also be served under the token, so a renamed or
    // forgotten one is caught on either side.
    for (const char* file : {"studio.js", "api.js", "curves.js", "studio.css"}) {
        SCOPED_TRACE(file);
        EXPECT_NE(page.body.find(file), std::string::npos);
        const Exchange got = http_exchange(port_, get("/" + token_ + "/" + file, "Host: " + host() + "\r\n"));
        EXPECT_EQ(got.status, 200);
        EXPECT_FALSE(got.body.empty());
    }
    // The kernel's table of listening sockets: this port, on 127.0.0.1 (0100007F) only.
    std::ifstream tcp("/proc/net/tcp");
    std::string line, local;
    char port_hex[8];
    // The kernel's table gives ports as four upper-case hexadecimal digits after a colon.
    snprintf(port_hex, sizeof(port_hex), ":%04X", port_);
    int listening = 0;
    while (std::getline(tcp, line)) {
        char address[64], state[8];
        // Takes the local address and the state and skips the entry number and the remote address.
        // The heading line doesn't fit the pattern and is passed over.
        if (sscanf(line.c_str(), " %*d: %63s %*s %7s", address, state) != 2) continue;
        // The address is eight hexadecimal digits, so the port's colon must be at index 8. State
        // 0A is a listening socket; connections left over from the requests above are in other
        // states.
        if (std::string(address).find(port_hex) != 8 || std::string(state) != "0A") continue;
        ++listening;
        EXPECT_EQ(std::string(address), std::string("0100007F") + port_hex);
    }
    EXPECT_EQ(listening, 1);
}

// ---------------------------------------------------------------------------------------
// The command

int run(const std::string& arguments, std::string* err) {
    const RunResult result = run_built_program("smartpa-tune", words(arguments));
    *err = result.err;
    return result.exit_code;
}

TEST_F(StudioFile, CommandRefusesBadUsageAMissingFileAndATakenPort) {
    // A port held by someone else.
    const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in address is still 0, so the kernel chooses one, and getsockname reads it back
    // below. The socket keeps listening until the table is done, which is what makes the port
    // taken.
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t size = sizeof(address);
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);
    const std::string taken = std::to_string(ntohs(address.sin_port));

    struct Case {
        std::string arguments;
        int exit_code;
        std::string says;
    };
    // The exit codes tell the faults apart: 2 for wrong usage, 3 for an input that can't be read
    // and 4 for a port that can't be had. 65535 is the largest port, so 65536 is the first that is
    // refused.
    const Case kCases[] = {
        {"studio", 2, "studio takes one FILE"},
        {"studio " + path_ + " " + path_, 2, "studio takes one FILE"},
        {"studio " + path_ + " --port 65536", 2, "--port takes a number from 0 to 65535"},
        {"studio " + path_ + " --port x", 2, "--port takes a number"},
        {"studio " + dir_ + "/absent.txt", 3, "absent.txt: No such file or directory"},
        {"studio " + path_ + " --port " + taken, 4, "cannot listen on 127.0.0.1:" + taken},
        {"studio " + path_ + " --user-key " + path_, 2, "--user-key and --cert go together"},
        {"studio " + path_ + " --user-key " + dir_ + "/absent.pem --cert " + path_, 3, "absent.pem: No such file"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.arguments);
        std::string err;
        EXPECT_EQ(run(c.arguments, &err), c.exit_code);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    close(holder);

    // FILE~, which a save writes, may be neither of the files the studio reads.
    ASSERT_TRUE(write_bytes(path_ + ".sig", "a signature"));
    // A link from FILE~ to the tuning file or to its signature would make the backup and an input
    // the same file. Unlike a link to an unrelated file, which a save replaces, this is refused as
    // the program starts.
    for (const std::string& input : {path_, path_ + ".sig"}) {
        SCOPED_TRACE(input + "~");
        const std::string before = read_bytes(input);
        ASSERT_EQ(symlink(input.c_str(), (path_ + "~").c_str()), 0);
        std::string err;
        EXPECT_EQ(run("studio " + path_, &err), 4);
        EXPECT_NE(err.find("cannot write " + path_ + "~: it is the same file as the input "), std::string::npos)
            << err;
        EXPECT_EQ(read_bytes(input), before);
        // symlink fails if the name exists, so the link must go before the second input has its
        // turn.
        unlink((path_ + "~").c_str());
    }
}

}  // namespace
