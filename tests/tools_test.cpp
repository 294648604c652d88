// What the three tools share: every command that writes a file leaves, when the write
// fails, the file it would have replaced untouched and no part of a new one.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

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

}  // namespace
