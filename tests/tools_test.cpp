// What the three tools share: every command that writes a file leaves, when the write
// fails, the file it would have replaced untouched and no part of a new one; and the one
// table of the plug-in's log lines, which the tools decide from, is held to src/.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "plugin_log.h"
#include "sig_craft.h"

namespace {

const std::string kSource = SMARTPA_SOURCE_DIR;
const std::string kDevKeys = kSource + "/keys/dev/";
const std::string kExample = kSource + "/examples/tuning.txt";

class ToolWrites : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_scratch_dir() + "/";
        tuning_ = dir_ + "tuning.txt";
        ASSERT_TRUE(write_signed_file(tuning_, read_bytes(kExample)));
    }
    void TearDown() override { remove_tree(dir_); }

    std::string dir_;
    std::string tuning_;
};

// Each command is run with RLIMIT_FSIZE below the size of what it writes (in a child, so
// the test's own limit stays), over an earlier file where the command replaces one.
TEST_F(ToolWrites, AFailedWriteChangesNothing) {
    const std::string out = dir_ + "out";
    const std::string units = dir_ + "mode1.units";
    ASSERT_EQ(run_built_program("smartpa-tune", {"decode", kExample, "--mode", "1", "-o", units}).exit_code, 0);
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::vector<std::string> outputs;
        bool replaces;  // an earlier file is there; else the command creates its outputs
    };
    const Case kCases[] = {
        {"smartpa-host",
         {"--raw", out, "--properties", kSource + "/examples/properties", "--nvram-dir",
          kSource + "/examples/nvram", tuning_},
         {out},
         true},
        {"smartpa-sign", {"keygen", "--out", dir_ + "new.pem", "--public", dir_ + "new.der"},
         {dir_ + "new.pem", dir_ + "new.der"}, false},
        {"smartpa-sign",
         {"cert", "--root-key", kDevKeys + "root_private.pem", "--user-key",
          kDevKeys + "user_public.der", "--out", out},
         {out},
         true},
        {"smartpa-sign",
         {"sign", "--user-key", kDevKeys + "user_private.pem", "--cert", kDevKeys + "user.cert",
          "--out", out, tuning_},
         {out},
         true},
        {"smartpa-tune", {"decode", kExample, "--mode", "1", "-o", out}, {out}, true},
        {"smartpa-tune", {"diff", kExample, "--mode", "0", "--mode", "1", "-o", out}, {out}, true},
        {"smartpa-tune", {"plot", kExample, "--mode", "1", "-o", out}, {out}, true},
        {"smartpa-tune", {"encode", units, "-o", out}, {out}, true},
        {"smartpa-tune", {"table", "-o", out}, {out}, true},
    };
    const std::string earlier = "an earlier output\n";
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
        for (const std::string& output : c.outputs) {
            remove(output.c_str());
            if (c.replaces) {
                ASSERT_TRUE(write_bytes(output, earlier));
            }
        }
        const std::set<std::string> names_before = directory_names(dir_);
        // Below every output's size: the smallest, the certificate, has 352 bytes.
        const RunResult run = run_built_program(c.program, c.args, 300);
        EXPECT_EQ(run.exit_code, 4) << run.err;
        EXPECT_NE(run.err.find("cannot write " + c.outputs[0] + ": File too large"), std::string::npos)
            << run.err;
        EXPECT_EQ(directory_names(dir_), names_before) << "a temporary file or a new output is left";
        if (c.replaces) {
            EXPECT_EQ(read_bytes(c.outputs[0]), earlier);
        }
        // Without the limit the same command writes its output whole.
        const RunResult again = run_built_program(c.program, c.args);
        EXPECT_LE(again.exit_code, 1) << again.err;
        EXPECT_GT(read_bytes(c.outputs[0]).size(), 300u);
    }
}

// Every format string of src/ that ends a line: the adjacent literals of one string
// joined, the escapes read.
std::set<std::string> line_formats_in_src() {
    std::set<std::string> formats;
    const std::regex literals(R"re("(?:[^"\\\n]|\\.)*"(?:\s*"(?:[^"\\\n]|\\.)*")*)re");
    const std::regex one(R"re("((?:[^"\\\n]|\\.)*)")re");
    for (const auto& file : std::filesystem::directory_iterator(kSource + "/src")) {
        if (file.path().extension() != ".cpp") continue;
        const std::string code = read_bytes(file.path());
        for (std::sregex_iterator it(code.begin(), code.end(), literals), end; it != end; ++it) {
            std::string text;
            const std::string joined = it->str();
            for (std::sregex_iterator part(joined.begin(), joined.end(), one); part != end; ++part) {
                const std::string escaped = (*part)[1];
                for (size_t i = 0; i < escaped.size(); ++i) {
                    if (escaped[i] != '\\' || i + 1 == escaped.size()) {
                        text += escaped[i];
                        continue;
                    }
                    const char c = escaped[++i];
                    text += c == 'n' ? '\n' : c == 't' ? '\t' : c;
                }
            }
            if (!text.empty() && text.back() == '\n') formats.insert(text);
        }
    }
    return formats;
}

TEST(PluginLogTable, HoldsExactlyTheLinesOfTheSource) {
    std::set<std::string> table;
    for (const PluginLineFormat& entry : plugin_line_formats()) {
        EXPECT_TRUE(table.insert(entry.format).second) << "twice in the table: " << entry.format;
    }
    const std::set<std::string> source = line_formats_in_src();
    EXPECT_GT(source.size(), 40u) << "the source's log lines were not found";
    for (const std::string& format : source) {
        EXPECT_EQ(table.count(format), 1u) << "src/ writes a line the table lacks: " << format;
    }
    for (const std::string& format : table) {
        EXPECT_EQ(source.count(format), 1u) << "the table holds a line src/ no longer writes: " << format;
    }
}

TEST(PluginLogTable, MatchesInstancesOfAFormatOnly) {
    using L = PluginLine;
    struct Case {
        std::string text;
        PluginLine line;
        bool matches;
        std::vector<std::string> fields;
    };
    const Case kCases[] = {
        {"[smartpa_param]sig check fail [-22]", L::kSigCheckFail, true, {"-22"}},
        {"[smartpa_param]sig check fail [x]", L::kSigCheckFail, false, {}},
        {"[smartpa_param]sig check fail [-22] ", L::kSigCheckFail, false, {}},
        {"[smartpa_param]apply param OK, mode 255", L::kApplyOk, true, {"255"}},
        {"[smartpa_param]param_path = /a, b, size = 1896", L::kParamPathSize, true, {"/a, b", "1896"}},
        {"[smartpa_param]param_path = /a, size = 1896", L::kParamPath, true, {"/a, size = 1896"}},
        {"smartpa_get_nv_calib_dcr(), dlopen fail! (no (such) file)", L::kNvramDlopenFail, true,
         {"smartpa_get_nv_calib_dcr", "no (such) file"}},
        {"[smartpa_param]seek set fail", L::kParamSeekSetFail, false, {}},
        {"[smartpa_param]smartpa_param_sig_check seek set fail", L::kParamSeekSetFail, true,
         {"smartpa_param_sig_check"}},
        {"[smartpa_param]calib_dcr = 27262976", L::kCalibDcr, true, {"27262976"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> fields;
        EXPECT_EQ(is_plugin_line(c.text, c.line, &fields), c.matches);
        if (c.matches) {
            EXPECT_EQ(fields, c.fields);
        }
    }
}

}  // namespace
