// smartpa-selftest, the device's check of the installed plug-in, run as an integrator runs
// it: on the plug-in under test (the Soong build's in the android leg, the arm64 build's
// under qemu in the arm64 leg), with the Linux layers standing in for the device's.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "plugin_under_test.h"
#include "sig_craft.h"

namespace {

// Starts smartpa-selftest as a separate program and checks its exit status and the lines of its
// report. The fixture supplies a scratch directory and points two environment variables at the
// example properties and NVRAM records; a test changes the outcome by changing the tuning file,
// the mode or those variables. Expected lines are matched in order, so the tests also fix which
// log lines belong to which step.
const std::string kSource = SMARTPA_SOURCE_DIR;

class Selftest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_scratch_dir();
        ASSERT_FALSE(dir_.empty());
        // Set before the program starts, as it takes its environment from this process. The last
        // argument, 1, replaces a value already present.
        setenv("SMARTPA_PROPERTIES", (kSource + "/examples/properties").c_str(), 1);
        setenv("SMARTPA_NVRAM_DIR", (kSource + "/examples/nvram").c_str(), 1);
    }
    // Runs after a failed assertion too, so a folder or a cleared variable from one test does not
    // reach the next.
    void TearDown() override {
        unsetenv("SMARTPA_PROPERTIES");
        unsetenv("SMARTPA_NVRAM_DIR");
        remove_tree(dir_);
    }
    RunResult run(const std::string& mode, const std::string& tuning) {
        return run_built_program("smartpa-selftest", {"--plugin", plugin_under_test(), "--mode", mode, tuning});
    }
    // A folder holding one NVRAM record (LID 46) of the given bytes.
    std::string nvram_dir(const std::string& name, const std::string& record) {
        // The name must be new within the test, since mkdir fails on a folder that exists. The
        // file is named after the record's LID.
        const std::string dir = dir_ + "/" + name;
        EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
        EXPECT_TRUE(write_bytes(dir + "/46", record));
        return dir;
    }

    std::string dir_;
};

// The lines in order, each found after the one before it.
void expect_in_order(const std::string& out, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = out.find(line, at);
        EXPECT_NE(found, std::string::npos) << "no \"" << line << "\" after byte " << at << " of:\n" << out;
        // The search moves past a line once it is found, so a repeated text needs a second
        // occurrence. After a miss the position stays, so the lines that follow are still looked
        // for.
        if (found != std::string::npos) at = found + line.size();
    }
}

TEST_F(Selftest, TheExampleWorksStepByStep) {
    const RunResult r = run("1", kSource + "/examples/tuning.txt");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // Entries are parts of the output, and other text may stand between them. Those for T0 and
    // CHIP_REV stop before the value, which is left open. VOLUME is -100663296 / 2^24 = -6.00.
    expect_in_order(r.out, {
        "load the plug-in: ok, dlopen(\"" + std::string(plugin_under_test()) + "\") loaded ",
        "bind: ok, dynamic_link_kelv_assign_lib_fp filled slots 0, 24, 25, 26 and 29 and left the host's alone\n",
        "versions: ok, library 1.0.0, interface KELV_1.9.0\n",
        "load the tuning file: ok, " + kSource + "/examples/tuning.txt verified and read",
        // The lines of a good load and a block, as docs/android.md lists them for logcat
        // (on a machine without a sound card, "mixer open fail" in place of the mixer's).
        "    android log D: [smartpa_param]smartpa_param_sig_check ++\n",
        "    android log D: [smartpa_param]file path = " + kSource + "/examples/tuning.txt\n",
        "    android log D: [smartpa_param]smartpa_param_sig_check read msg successfully, ret = 1853\n",
        "    android log D: [smartpa_param]smartpa_param_sig_check --\n",
        "    android log E: [smartpa_param]mixer open fail\n",
        "    host callback: [smartpa_param]param_path = " + kSource + "/examples/tuning.txt\n",
        "    android log E: [smartpa_param]param_path = " + kSource + "/examples/tuning.txt, size = 1896\n",
        "    host callback: [smartpa_param]param size = 1896\n",
        "    host callback: [smartpa_param]parse file OK\n",
        "    android log E: [smartpa_param]parse file OK\n",
        "block size: ok, 1896 bytes\n",
        "    host callback: [smartpa_param]buf_size = 1896\n",
        "block: ok, 1896 bytes, section 1 of the tuning file applied over the defaults\n",
        "    host callback: [smartpa_param]apply param OK, mode 1\n",
        "    android log E: [smartpa_param]apply param OK, mode 1\n",
        "    android log D: [smartpa_param]smartpa_get_nv_calib_dcr ++\n",
        "    android log D: [smartpa_param]calib_dcr = 27262976\n",
        "    android log D: [smartpa_param]smartpa_get_nv_calib_dcr --\n",
        "    host callback: [smartpa_param]data_size = 1896\n",
        "    android log E: [smartpa_param]data_size = 1896\n",
        "calibration value: 27262976 (0x01A00000), from the NVRAM record (LID 46)\n",
        "  CALIB_DCR =    27262976 (0x01A00000)  NVRAM record (LID 46)\n",
        "  T0        = ",
        "  CHIP_REV  = ",
        "  VOLUME    =  -100663296 (0xFA000000)  -6.00 on the 2^-24 scale, from the section or the defaults\n",
        "result: the plug-in works as the audio framework uses it (exit status 0)\n",
    });
    // The parser's own lines, which the plug-in writes to standard error.
    EXPECT_NE(r.err.find("Add valid record: VOLUME\titemCount: 1\n"), std::string::npos) << r.err;
}

TEST_F(Selftest, EachOutcomeHasItsStatus) {
    const std::string example = read_bytes(kSource + "/examples/tuning.txt");
    const std::string refused = dir_ + "/refused.txt";
    // One more line after the signed text, stored with the signature of the unchanged example,
    // makes the digest differ.
    ASSERT_TRUE(write_bytes(refused, example + "VOLUME,1\n"));
    ASSERT_TRUE(write_bytes(refused + ".sig", read_bytes(kSource + "/examples/tuning.txt.sig")));
    const std::string faulty = dir_ + "/faulty.txt";
    // The signature is valid here but section 1 has no [END], which separates a failed read from a
    // failed signature.
    ASSERT_TRUE(write_signed_file(faulty, "[0]\nVOLUME,5\n[END]\n[1]\nVOLUME,5\n"));

    struct Case {
        const char* what;
        std::string tuning;
        std::string mode;
        int status;
        std::vector<std::string> lines;
    };
    // Status 5 stands for a tuning file that is refused or missing, 6 for a read that fails and 7
    // for a mode without a section. The third row asks for mode 0, whose section was read before
    // the fault: the block is delivered, yet the status is still 6.
    const Case kCases[] = {
        {"a file changed after it was signed", refused, "1", 5,
         {"load the tuning file: FAILED, " + refused + " refused: its signature check failed",
          "    android log E: [smartpa_param]param digest not match\n",
          "    android log E: [smartpa_param]sig check fail [-22]\n",
          "block: FAILED, 1896 bytes, nothing applied since the tuning file was refused\n",
          "  VOLUME    =           0 (0x00000000)  0.00 on the 2^-24 scale, nothing applied\n",
          "(exit status 5)\n"}},
        {"no tuning file", dir_ + "/missing.txt", "1", 5,
         {"    android log E: [smartpa_param]sig or param file not exist\n", "(exit status 5)\n"}},
        {"a file whose read fails in section 1", faulty, "0", 6,
         {"load the tuning file: FAILED, " + faulty + " verified, but its read fails",
          "    host callback: [smartpa_param]parse file Fail\n",
          "block: ok, 1896 bytes, section 0 of the tuning file applied", "(exit status 6)\n"}},
        {"a mode without a section", kSource + "/examples/tuning.txt", "3", 7,
         {"block: FAILED, 1896 bytes, but the tuning file has no section 3: no defaults, no section\n",
          "result: the tuning file has no section for mode 3 (exit status 7)\n"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const RunResult r = run(c.mode, c.tuning);
        EXPECT_EQ(r.exit_code, c.status) << r.out;
        expect_in_order(r.out, c.lines);
    }

    const RunResult r = run_built_program("smartpa-selftest", {"--plugin", dir_ + "/none.so", example});
    EXPECT_EQ(r.exit_code, 8) << r.out;
    // The reason after "failed: " is the loader's own and varies by system, so the expected text
    // stops there.
    expect_in_order(r.out, {"load the plug-in: FAILED, dlopen(\"" + dir_ + "/none.so\") failed: ",
                            "result: the plug-in cannot be loaded"});
}

TEST_F(Selftest, SaysWhereTheCalibrationValueCameFrom) {
    struct Case {
        const char* what;
        std::string nvram_dir;
        bool properties;
        int status;
        std::vector<std::string> lines;
    };
    // A record of 0 is a valid reading, so the status stays 0, but the amplifier counts as not
    // calibrated: another value is applied and VOLUME becomes -167772160 / 2^24 = -10.00 instead
    // of the -6.00 of the section. The string is built from a count because a literal would end at
    // its first zero byte. The other two rows fall back to the library default and give status 1.
    const Case kCases[] = {
        {"a record of value 0: an amplifier not calibrated", nvram_dir("zero", std::string(4, '\0')), true, 0,
         {"calibration value: 0 (0x00000000), from the NVRAM record (LID 46): the amplifier is not calibrated",
          "  CALIB_DCR =    26756096 (0x01984400)  as applied: the amplifier is not calibrated\n",
          "  VOLUME    =  -167772160 (0xF6000000)  -10.00 on the 2^-24 scale, set by the uncalibrated-amplifier rule\n",
          "(exit status 0)\n"}},
        {"a record of the wrong length", nvram_dir("long", std::string(8, '\1')), true, 1,
         {"    android log E: [smartpa_param]result size is not match , use default\n",
          "calibration value: 25165824 (0x01800000), from the libcustom_nvram.so default (the NVRAM record is "
          "missing, unreadable or longer than 4 bytes)\n",
          "result: the block was delivered, but its calibration value is not the NVRAM record's (exit status 1)\n"}},
        {"the service not ready", kSource + "/examples/nvram", false, 1,
         {"    android log E: [smartpa_param]nvram ready over retry cnt\n",
          "calibration value: 25165824 (0x01800000), from the libcustom_nvram.so default (the NVRAM service was "
          "not ready)\n",
          "(exit status 1)\n"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        setenv("SMARTPA_NVRAM_DIR", c.nvram_dir.c_str(), 1);
        // Nothing sets the variable again within the loop, so a row without properties has to come
        // last, or the rows after it would run without them too.
        if (!c.properties) unsetenv("SMARTPA_PROPERTIES");
        const RunResult r = run("1", kSource + "/examples/tuning.txt");
        EXPECT_EQ(r.exit_code, c.status) << r.out;
        expect_in_order(r.out, c.lines);
    }
}

}  // namespace
