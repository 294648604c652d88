// smartpa-host, the command-line host, run as a user runs it: the real plug-in and the
// Linux platform layers, with the example's property file and NVRAM record.
#include <gtest/gtest.h>

#include "sig_craft.h"

namespace {

const std::string kSource = SMARTPA_SOURCE_DIR;
const std::string kLayers = " --properties " + kSource + "/examples/properties --nvram-dir " +
                            kSource + "/examples/nvram";

struct HostRun {
    int exit_code;
    std::string output;  // stderr, then stdout
};

HostRun run(const std::string& arguments) {
    const RunResult r = run_built_program("smartpa-host", words(arguments));
    return {r.exit_code, r.err + r.out};
}

class SmartpaHost : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_scratch_dir();
        ASSERT_FALSE(dir_.empty());
        tuning_ = dir_ + "/tuning.txt";
        ASSERT_TRUE(write_signed_file(tuning_, read_bytes(kSource + "/examples/tuning.txt")));
    }
    void TearDown() override { remove_tree(dir_); }

    std::string dir_;
    std::string tuning_;
};

TEST_F(SmartpaHost, PrintsTheBlockOfAMode) {
    HostRun r = run("--mode 1" + kLayers + " " + tuning_);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("version 1.0.0, interface KELV_1.9.0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[host log] [smartpa_param]apply param OK, mode 1"), std::string::npos);
    // VOLUME -6.0 from the receiver section; CALIB_DCR from the NVRAM record.
    EXPECT_NE(r.output.find("VOLUME                          188   -100663296 0xFA000000    -6.00000000"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("CALIB_DCR                       224     27262976 0x01A00000"),
              std::string::npos);
    EXPECT_EQ(r.output.find("[android"), std::string::npos) << "Android lines only with --verbose";
}

TEST_F(SmartpaHost, WritesJsonAndRawBlocks) {
    const std::string raw = dir_ + "/block.bin";
    HostRun r = run("--mode 0 --json --raw " + raw + kLayers + " --verbose " + tuning_);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("{\"name\": \"PARAM_DATE\", \"offset\": 4, \"encoding\": \"date\", "
                            "\"values\": [539365909], \"hex\": [\"0x20261215\"]}"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("[android D] [smartpa_param]calib_dcr = 27262976"), std::string::npos);
    std::string block = read_bytes(raw);
    ASSERT_EQ(block.size(), 1896u);
    EXPECT_EQ(block.substr(4, 4), std::string("\x15\x12\x26\x20", 4));
}

TEST_F(SmartpaHost, ExplainsEachFailure) {
    std::string tampered = dir_ + "/tampered.txt";
    ASSERT_TRUE(write_signed_file(tampered, "[0]\n[END]\n"));
    ASSERT_TRUE(write_bytes(tampered, "[0]\nVOLUME,1\n[END]\n"));
    std::string broken = dir_ + "/broken.txt";
    ASSERT_TRUE(write_signed_file(broken, "[0]\n[END]\n[2]\n[END]\n"));

    struct Case {
        std::string arguments;
        int exit_code;
        const char* says;
    };
    const Case kCases[] = {
        {"--mode 300 " + tuning_, 2, "--mode takes a number from 0 to 255"},
        {"", 2, "usage: smartpa-host"},
        {"--plugin " + dir_ + "/none.so " + tuning_, 8, "cannot load the plug-in"},
        {dir_ + "/missing.txt", 5, "\"[smartpa_param]sig or param file not exist\", then "
                                   "\"[smartpa_param]sig check fail [-2]\""},
        {tampered, 5, "\"[smartpa_param]param digest not match\""},
        {broken, 6, "\"[smartpa_param]parse file Fail\""},
        {"--mode 7" + kLayers + " " + tuning_, 7,
         "has no section for mode 7 (host log: \"[smartpa_param]apply param fail\")"},
        {"--raw " + dir_ + "/no/such/dir/block.bin" + kLayers + " " + tuning_, 4, "cannot write"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.arguments);
        HostRun r = run(c.arguments);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
}

TEST(Example, ShippedSignatureVerifies) {
    HostRun r = run("--mode 2" + kLayers + " " + kSource + "/examples/tuning.txt");
    EXPECT_EQ(r.exit_code, 0) << "re-sign examples/tuning.txt after editing it:\n" << r.output;
}

}  // namespace
