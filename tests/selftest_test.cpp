// smartpa-selftest, the device's check of the installed plug-in, run as an integrator runs
// it: on the plug-in under test (the Soong build's in the android leg, the arm64 build's
// under qemu in the arm64 leg), with the Linux layers standing in for the device's, the
// mixer a stand-in card from a file. Its --json output is read with a JSON parser.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "plugin_under_test.h"
#include "scoped_env.h"
#include "sig_craft.h"

namespace {

// The constants are initialised in the order they are defined, so kSource has to stay first: the
// paths below, and the default NVRAM folder of run(), are built from it.
const std::string kSource = SMARTPA_SOURCE_DIR;
const std::string kExample = kSource + "/examples/tuning.txt";
const std::string kProperties = kSource + "/examples/properties";
const std::string kMixer = kSource + "/examples/mixer";

// gtest makes a new fixture object for each test, so the tests share no files: whatever one writes
// goes under its own dir_. Helpers that return a value check with EXPECT, since the ASSERT macros
// can only be used in functions returning void; a failed helper therefore marks the test failed
// but lets it go on.
class Selftest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_scratch_dir();
        // A fatal failure here keeps gtest from running the test body. With an empty dir_ the body
        // would build its paths at the root of the file system, "/refused.txt" for one.
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { remove_tree(dir_); }

    // The self-test on the plug-in under test with the example's layers and mixer, and args.
    RunResult run(std::vector<std::string> args, const std::string& nvram = kSource + "/examples/nvram",
                  const std::string& mixer = kMixer) {
        // The layer options come first and args last, so a caller can end args with the tuning
        // file's path and put options such as --mode before it. A test that needs other properties
        // or another plug-in can't use run() and calls run_built_program itself.
        std::vector<std::string> all = {"--plugin", plugin_under_test(), "--properties", kProperties,
                                        "--nvram-dir", nvram};
        // An empty mixer leaves the option out altogether, rather than passing an empty path. That
        // is how the cases further down let the SMARTPA_MIXER variable, or ALSA, decide.
        if (!mixer.empty()) all.insert(all.end(), {"--mixer", mixer});
        all.insert(all.end(), args.begin(), args.end());
        return run_built_program("smartpa-selftest", all);
    }
    // A folder holding one NVRAM record (LID 46) of the given bytes, or none.
    std::string nvram_dir(const std::string& name, const std::optional<std::string>& record) {
        // The record's file is named by its LID, 46. With nullopt the folder is still made but
        // stays empty, which tests a missing record rather than a missing folder; the latter is an
        // error of its own, status 3. mkdir fails on an existing folder, so a test must give each
        // call a different name.
        const std::string dir = dir_ + "/" + name;
        EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
        if (record) {
            EXPECT_TRUE(write_bytes(dir + "/46", *record));
        }
        return dir;
    }
    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = dir_ + "/" + name;
        EXPECT_TRUE(write_bytes(path, bytes));
        return path;
    }

    std::string dir_;
};

// The lines in order, each found after the one before it.
void expect_in_order(const std::string& out, const std::vector<std::string>& lines) {
    // The search is for substrings, and other output may stand between two matches. After a match
    // it resumes behind the matched text, so a line listed twice must also occur twice. After a
    // miss the position stays where it was, so one missing line is reported alone and the lines
    // after it are still checked.
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = out.find(line, at);
        EXPECT_NE(found, std::string::npos) << "no \"" << line << "\" after byte " << at << " of:\n" << out;
        if (found != std::string::npos) at = found + line.size();
    }
}

// An NVRAM record's four bytes for a value: the 0x01000000 of the "below" case is expected back as
// 16777216. The string has its full length before put_le fills it from offset 0, so le32(0) is a
// record of four zero bytes and not an empty one.
std::string le32(uint32_t value) {
    std::string bytes(4, '\0');
    put_le(bytes, 0, value, 4);
    return bytes;
}

// The good path in full, on section 1 of the example. Each later test changes one part of this
// set-up, so if this one fails too, look here first.
TEST_F(Selftest, TheExampleWorksStepByStep) {
    const RunResult r = run({"--mode", "1", kExample});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // Entries without a closing newline match only the start of a line, where the rest differs
    // between builds or is not held to here. The values can be worked out: CALIB_DCR is 1.625 *
    // 2^24 = 27262976, T0 is the control's 3 plus 22 = 25, and VOLUME is -6 * 2^24 = -100663296,
    // which is 0xFA000000 in two's complement.
    expect_in_order(r.out, {
        "load the plug-in: ok, dlopen(\"" + std::string(plugin_under_test()) + "\") loaded ",
        "build settings: product ",
        ", nvram_table_library libcustom_nvram.so\n",
        "bind: ok, dynamic_link_kelv_assign_lib_fp filled slots 0, 24, 25, 26 and 29 and left the host's alone\n",
        "versions: ok, library 1.0.0, interface KELV_1.9.0\n",
        "load the tuning file: ok, " + kExample + " verified and read",
        // The lines of a good load and a block, in the order docs/android.md lists them for
        // logcat, the mixer's two read from the stand-in card.
        "    android log D: [smartpa_param]smartpa_param_sig_check ++\n",
        "    android log D: [smartpa_param]file path = " + kExample + "\n",
        "    android log D: [smartpa_param]smartpa_param_sig_check read msg successfully, ret = 1853\n",
        "    android log D: [smartpa_param]smartpa_param_sig_check --\n",
        "    android log D: [smartpa_param]t0 coeff [3]\n",
        "    android log D: [smartpa_param]chip_rev [2]\n",
        "    host callback: [smartpa_param]param_path = " + kExample + "\n",
        "    android log E: [smartpa_param]param_path = " + kExample + ", size = 1896\n",
        "    host callback: [smartpa_param]param size = 1896\n",
        "    host callback: [smartpa_param]parse file OK\n",
        "    android log E: [smartpa_param]parse file OK\n",
        // The size is asked after the load, as the framework asks it for each task.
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
        "mixer: ok, card 0's T0_SEL reads 3 and its Chip_Rev 2\n",
        "  CALIB_DCR =    27262976 (0x01A00000)  NVRAM record (LID 46)\n",
        "  T0        =          25 (0x00000019)  mixer T0_SEL = 3, plus 22\n",
        "  CHIP_REV  =           2 (0x00000002)  mixer Chip_Rev = 2\n",
        "  VOLUME    =  -100663296 (0xFA000000)  -6.00 on the 2^-24 scale, from the section or the defaults\n",
        "result: the plug-in works as the audio framework uses it (exit status 0)\n",
    });
    // The parser's own lines, which the plug-in writes to standard error.
    EXPECT_NE(r.err.find("Add valid record: VOLUME\titemCount: 1\n"), std::string::npos) << r.err;
}

// The README's own command, as it stands there, from the top of the tree.
TEST_F(Selftest, TheReadmesCommandWorks) {
    // The command is taken from the text at run time, so an edit to the README that breaks it
    // fails here. It has to stay on one line, indented by exactly four spaces, to be found.
    std::istringstream readme(read_bytes(kSource + "/README.md"));
    std::string command;
    for (std::string line; std::getline(readme, line);) {
        // rfind with position 0 tests for a prefix without searching the rest of the line. If
        // several lines match, the last one is run; substr(4) drops the indent.
        if (line.rfind("    build/smartpa-selftest ", 0) == 0) command = line.substr(4);
    }
    ASSERT_FALSE(command.empty()) << "the README gives no command that runs build/smartpa-selftest";
    std::vector<std::string> args = words(command);
    // The first word is the program's path, which run_built_program is given by name instead.
    args.erase(args.begin());
    for (std::string& arg : args) {
        // The README's paths are relative to the top of the tree, which need not be the test's
        // working directory. Only an argument that begins with examples/ is rewritten, so a path
        // joined to its option by an equals sign would stay relative.
        if (arg.rfind("examples/", 0) == 0) arg = kSource + "/" + arg;
    }
    const RunResult r = run_built_program("smartpa-selftest", args);
    EXPECT_EQ(r.exit_code, 0) << command << "\n" << r.out;
}

// Statuses 5, 6, 7 and 9 come from the table, where the plug-in loads and the report is printed up
// to its result. Statuses 8, 3 and 2 are checked after it with direct calls, since run() would add
// the layers' options and the plug-in under test.
TEST_F(Selftest, EachOutcomeHasItsStatus) {
    const std::string example = read_bytes(kExample);
    // The example with one more line, next to the signature made for the file without it: the
    // signature is found and read, but the digest no longer matches. The .sig must carry the
    // changed file's name for the plug-in to find it.
    const std::string refused = file("refused.txt", example + "VOLUME,1\n");
    file("refused.txt.sig", read_bytes(kExample + ".sig"));
    const std::string faulty = dir_ + "/faulty.txt";
    // Properly signed, so the signature check passes and the failure is the parser's. The two
    // sections differ only in the [END] that section 1 lacks. Section 0 is complete, so mode 0
    // still gets its block, and the status is 6 rather than 5.
    ASSERT_TRUE(write_signed_file(faulty, "[0]\nVOLUME,5\n[END]\n[1]\nVOLUME,5\n"));
    // One control is there and the other is not, which shows that they fall back separately: T0 is
    // still 3 + 22 = 25, while CHIP_REV keeps its built-in 1.
    const std::string no_chip_rev = file("card0", "T0_SEL=3\n");

    // Without a stand-in the layer asks ALSA for hw:0, which a machine without sound cards lacks.
    const bool alsa_has_card_0 = access("/proc/asound/card0", F_OK) == 0;
    // Never created: a path for SMARTPA_MIXER that leads nowhere. Given by the variable it counts
    // as a card without a mixer, status 9; the same kind of path given by --mixer is refused at
    // the start with status 3.
    const std::string missing_card = dir_ + "/no-card";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string mixer;  // --mixer FILE, or none; with none SMARTPA_MIXER is mixer_variable
        const char* mixer_variable;
        // The expected exit status, or -1 for a case that can't be judged on this machine and is
        // skipped.
        int status;
        std::vector<std::string> lines;
    };
    // Several cases have more than one thing wrong or missing, and the status shows which one
    // counts. The last has a refused file and no mixer: both are reported in the output, but the
    // exit status is 5, not 9. In the cases where nothing is applied the block still has its 1896
    // bytes, so its size alone does not show success.
    const Case kCases[] = {
        {"a file changed after it was signed", {"--mode", "1", refused}, kMixer, nullptr, 5,
         {"load the tuning file: FAILED, refused: " + refused + " changed after it was signed\n",
          "    next: sign it again: smartpa-sign sign --user-key USER.pem --cert USER.cert " + refused + "\n",
          "    android log E: [smartpa_param]param digest not match\n",
          "    android log E: [smartpa_param]sig check fail [-22]\n",
          "block: FAILED, 1896 bytes, nothing applied since the tuning file was refused\n",
          "  VOLUME    =           0 (0x00000000)  0.00 on the 2^-24 scale, nothing applied\n",
          "(exit status 5)\n"}},
        {"no tuning file", {dir_ + "/missing.txt"}, kMixer, nullptr, 5,
         {"load the tuning file: FAILED, refused: there is no tuning file " + dir_ + "/missing.txt: no such file\n",
          "    next: check the path\n",
          "    android log E: [smartpa_param]sig or param file not exist\n", "(exit status 5)\n"}},
        {"a file whose read fails in section 1", {"--mode", "0", faulty}, kMixer, nullptr, 6,
         {"load the tuning file: FAILED, " + faulty + " verified, but its read fails",
          "    host callback: [smartpa_param]parse file Fail\n",
          "block: ok, 1896 bytes, section 0 of the tuning file applied", "(exit status 6)\n"}},
        {"a mode without a section", {"--mode", "3", kExample}, kMixer, nullptr, 7,
         {"block: FAILED, 1896 bytes, but the tuning file has no section 3: no defaults, no section\n",
          "result: the tuning file has no section for mode 3 (exit status 7)\n"}},
        {"no mixer: the stand-in card's file is missing", {kExample}, "", missing_card.c_str(), 9,
         {"    android log E: [smartpa_param]mixer open fail\n",
          "mixer: FAILED, sound card 0 has no mixer: T0 and CHIP_REV keep their built-in values 0 and 1\n",
          "  T0        =           0 (0x00000000)  built-in value (sound card 0 has no mixer)\n",
          "result: the block was delivered, but the mixer could not be read: T0 or CHIP_REV is the built-in value, "
          "not the amplifier's (exit status 9)\n"}},
        {"no mixer: no stand-in, and ALSA has no card 0", {kExample}, "", nullptr, alsa_has_card_0 ? -1 : 9,
         {"mixer: FAILED, sound card 0 has no mixer"}},
        {"a card without Chip_Rev", {kExample}, no_chip_rev, nullptr, 9,
         {"    android log E: [smartpa_param]mixer_ctl open fail\n",
          "mixer: FAILED, card 0's T0_SEL reads 3, but the mixer has no control Chip_Rev: CHIP_REV keeps its "
          "built-in value 1\n",
          "  T0        =          25 (0x00000019)  mixer T0_SEL = 3, plus 22\n",
          "  CHIP_REV  =           1 (0x00000001)  built-in value (the mixer has no control Chip_Rev)\n",
          "(exit status 9)\n"}},
        {"a refused file outranks the mixer", {refused}, "", missing_card.c_str(), 5,
         {"mixer: FAILED, sound card 0 has no mixer", "(exit status 5)\n"}},
    };
    for (const Case& c : kCases) {
        if (c.status < 0) continue;  // this machine has a card of its own
        SCOPED_TRACE(c.what);
        // The variable must be set before run() starts the program, which inherits the
        // environment. The object needs its name: an unnamed temporary would be gone at the end of
        // this line, before the program runs.
        const ScopedEnv mixer_variable("SMARTPA_MIXER", c.mixer_variable);
        // The NVRAM folder is the default one, written out only because the mixer is the parameter
        // after it.
        const RunResult r = run(c.args, kSource + "/examples/nvram", c.mixer);
        EXPECT_EQ(r.exit_code, c.status) << r.out;
        expect_in_order(r.out, c.lines);
    }

    RunResult r = run_built_program("smartpa-selftest", {"--plugin", dir_ + "/none.so", example});
    EXPECT_EQ(r.exit_code, 8) << r.out;
    // The match stops at "failed: " because the words that follow are the dynamic loader's own and
    // differ between C libraries.
    expect_in_order(r.out, {"load the plug-in: FAILED, dlopen(\"" + dir_ + "/none.so\") failed: ",
                            "result: the plug-in cannot be loaded"});
    // A layer's setting that names nothing is told before anything is run.
    for (const char* option : {"--properties", "--nvram-dir", "--mixer"}) {
        r = run_built_program("smartpa-selftest", {option, dir_ + "/nothing", kExample});
        EXPECT_EQ(r.exit_code, 3) << option;
        EXPECT_NE(r.err.find(std::string("smartpa-selftest: ") + option + ": "), std::string::npos) << r.err;
        // The message goes to standard error, and the empty standard output shows that no step of
        // the report was begun.
        EXPECT_EQ(r.out, "");
    }
    // Both numbers are well formed, but the low end lies above the high one. That is an error in
    // the command line, status 2, and not a range that nothing fits.
    r = run_built_program("smartpa-selftest", {"--r0-range", "1.8-1.5", kExample});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("--r0-range takes LOW-HIGH"), std::string::npos) << r.err;
}

// The NVRAM record against --r0-range, in CALIB_DCR's encoding (1.625 is 0x01A00000): in
// range, below, above, missing (the table library's default is used), zero (an amplifier
// not calibrated), and the service not ready; each with its status and line.
TEST_F(Selftest, TheCalibrationValueIsHeldToTheRangeGiven) {
    // An empty properties file takes away the property that tells the NVRAM service is ready,
    // while the record itself stays in place. The last case uses it.
    const std::string empty_properties = file("no-properties", "");
    struct Case {
        const char* what;
        std::string nvram_dir;
        // Chooses between the example's properties and the empty file.
        bool ready;
        int status;
        std::vector<std::string> lines;
    };
    // On the 2^-24 scale the range 1.5-1.75 runs from 0x01800000 to 0x01C00000. 0x01E00001 is
    // 1.875 plus one step of 2^-24, printed as 1.87500006. The table library's default,
    // 0x01800000, is 1.5 and would fit the range, yet gives status 1: a value that is not the
    // amplifier's own is not judged. For a zero record the section's volume of -6 gives way to
    // -10, or -10 * 2^24 = -167772160. The folders are made while this table is being built,
    // before the first run.
    const Case kCases[] = {
        {"in range", kSource + "/examples/nvram", true, 0,
         {"calibration value: 27262976 (0x01A00000), from the NVRAM record (LID 46); 1.625 on the "
          "24-fraction-bit scale, within --r0-range 1.5-1.75\n",
          "(exit status 0)\n"}},
        {"below", nvram_dir("below", le32(0x01000000)), true, 11,
         {"calibration value: 16777216 (0x01000000), from the NVRAM record (LID 46); 1 on the 24-fraction-bit "
          "scale, below --r0-range 1.5-1.75\n",
          "  CALIB_DCR =    16777216 (0x01000000)  NVRAM record (LID 46)\n",
          "result: the block was delivered, but its calibration value, 1, lies below --r0-range 1.5-1.75 "
          "(exit status 11)\n"}},
        {"above", nvram_dir("above", le32(0x01E00001)), true, 11,
         {"; 1.87500006 on the 24-fraction-bit scale, above --r0-range 1.5-1.75\n",
          "lies above --r0-range 1.5-1.75 (exit status 11)\n"}},
        {"missing", nvram_dir("missing", std::nullopt), true, 1,
         {"    android log E: [smartpa_param]result size is not match , use default\n",
          "calibration value: 25165824 (0x01800000), from the libcustom_nvram.so default (the NVRAM record is "
          "missing, unreadable or longer than 4 bytes); not held to --r0-range: it is not the amplifier's own "
          "value\n",
          "result: the block was delivered, but its calibration value is not the NVRAM record's (exit status 1)\n"}},
        {"zero: an amplifier not calibrated", nvram_dir("zero", le32(0)), true, 10,
         {"calibration value: 0 (0x00000000), from the NVRAM record (LID 46): the amplifier is not calibrated",
          "; not held to --r0-range",
          "  CALIB_DCR =    26756096 (0x01984400)  as applied: the amplifier is not calibrated\n",
          "  VOLUME    =  -167772160 (0xF6000000)  -10.00 on the 2^-24 scale, set by the uncalibrated-amplifier "
          "rule\n",
          "result: the block was delivered, but the NVRAM record holds 0: the amplifier is not calibrated "
          "(exit status 10)\n"}},
        {"the service not ready", kSource + "/examples/nvram", false, 1,
         {"    android log E: [smartpa_param]nvram ready over retry cnt\n",
          "calibration value: 25165824 (0x01800000), from the libcustom_nvram.so default (the NVRAM service was "
          "not ready)",
          "(exit status 1)\n"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Spelled out instead of calling run(), which always passes the example's properties. The
        // mode and the range are the same for each case, so the results differ only through the
        // record and the service.
        std::vector<std::string> args = {"--plugin", plugin_under_test(), "--properties",
                                         c.ready ? kProperties : empty_properties, "--nvram-dir", c.nvram_dir,
                                         "--mixer", kMixer, "--mode", "1", "--r0-range", "1.5-1.75", kExample};
        const RunResult r = run_built_program("smartpa-selftest", args);
        EXPECT_EQ(r.exit_code, c.status) << r.out;
        expect_in_order(r.out, c.lines);
    }
}

// --json gives the same report as one object, valid JSON whatever a path holds.
TEST_F(Selftest, JsonIsTheSameReport) {
    RunResult r = run({"--json", "--mode", "1", "--r0-range", "1.5-1.75", kExample});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The last argument turns exceptions off: bad JSON gives a discarded value, which the next
    // line reports together with the whole output, instead of an exception that would end the test
    // without it.
    nlohmann::json report = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << r.out;
    std::vector<std::string> names;
    for (const nlohmann::json& step : report["steps"]) names.push_back(step["name"]);
    // The order matters as well as the names: the checks below reach the tuning file's step by its
    // index, 3, so a step added before it would shift them.
    EXPECT_EQ(names, (std::vector<std::string>{"load the plug-in", "bind", "versions", "load the tuning file",
                                               "block size", "block", "mixer"}));
    // The text report's line "android log D: [smartpa_param]..." is split into its channel,
    // priority and text here, with the newline gone.
    EXPECT_EQ(report["steps"][3]["lines"][0],
              (nlohmann::json{{"channel", "android"}, {"priority", "D"},
                              {"text", "[smartpa_param]smartpa_param_sig_check ++"}}));
    EXPECT_EQ(report["plugin"]["requested"], plugin_under_test());
    EXPECT_EQ(report["build_settings"]["nvram_table_library"], "libcustom_nvram.so");
    EXPECT_EQ(report["calibration"]["source"], "record");
    EXPECT_EQ(report["calibration"]["value"], 27262976);
    EXPECT_EQ(report["calibration"]["lid"], 46);
    EXPECT_EQ(report["calibration"]["r0_range"]["verdict"], "within");
    // Comparing the whole object also catches a key too many, where a check of each key would
    // pass.
    EXPECT_EQ(report["mixer"], (nlohmann::json{{"t0_sel", 3}, {"chip_rev", 2}}));
    EXPECT_EQ(report["words"]["T0"]["value"], 25);
    EXPECT_EQ(report["words"]["VOLUME"]["hex"], "0xFA000000");
    // The same number as the exit status, so a reader of the JSON alone still learns the outcome.
    EXPECT_EQ(report["status"], 0);

    // A refusal, under a path that is not UTF-8.
    const std::string folder = dir_ + "/caf\xe9";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // Refused for the same reason as refused.txt in the status test: a line was added after
    // signing. The refusal matters because its detail repeats the path.
    ASSERT_TRUE(write_bytes(folder + "/t.txt", read_bytes(kExample) + "VOLUME,1\n"));
    ASSERT_TRUE(write_bytes(folder + "/t.txt.sig", read_bytes(kExample + ".sig")));
    r = run({"--json", folder + "/t.txt"});
    EXPECT_EQ(r.exit_code, 5);
    report = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << r.out;
    EXPECT_EQ(report["status"], 5);
    EXPECT_FALSE(report["steps"][3]["ok"]);
    EXPECT_NE(report["steps"][3]["detail"].get<std::string>().find("/caf\xef\xbf\xbd/t.txt changed after it was signed"),
              std::string::npos)
        << report["steps"][3]["detail"];
    EXPECT_EQ(report["steps"][3]["notes"][0].get<std::string>().rfind("next: sign it again: ", 0), 0u);
}

// A product's plug-in: the self-test prints what its file records and names the table
// library by the product's name, as smartpa-host does. A tuning file signed for it loads; without a record the
// product's table library gives its default.
TEST_F(Selftest, AProductsPluginIsJudgedBySettingsItsFileRecords) {
    const std::string product = SMARTPA_PRODUCT_PLUGIN_PATH;
    const std::string cert = dir_ + "/user.cert";
    // A copy in the scratch folder, so that it can be signed for this product while the example's
    // own signature in the source tree stays as it is. The last check of this test relies on that
    // one.
    const std::string tuning = file("tuning.txt", read_bytes(kExample));
    const std::string keys = kSource + "/keys/dev/";
    // The versions given to the two commands sit exactly on the limits the plug-in records: key
    // version 2 for min_key_version 2, and security version 10 for min_security_version 10. A
    // lower number in either would be below what this build accepts.
    ASSERT_EQ(run_built_program("smartpa-sign", {"cert", "--root-key", keys + "root_private.pem", "--user-key",
                                                 keys + "user_public.der", "--out", cert, "--key-version", "2"})
                  .exit_code,
              0);
    ASSERT_EQ(run_built_program("smartpa-sign", {"sign", "--user-key", keys + "user_private.pem", "--cert", cert,
                                                 "--product", "alpha", "--security-version", "10", tuning})
                  .exit_code,
              0);
    // The product's table library lies beside its plug-in, where the loader is told to look.
    const ScopedEnv library_path("LD_LIBRARY_PATH", (product.substr(0, product.rfind('/')) +
                                                     (getenv("LD_LIBRARY_PATH") != nullptr
                                                          ? std::string(":") + getenv("LD_LIBRARY_PATH")
                                                          : std::string()))
                                                        .c_str());
    // Only the NVRAM folder varies between the two runs, so the change from status 0 to status 1
    // is due to the record alone.
    const auto run_product = [&](const std::string& nvram) {
        return run_built_program("smartpa-selftest", {"--plugin", product, "--properties", kProperties,
                                                      "--nvram-dir", nvram, "--mixer", kMixer, tuning});
    };
    RunResult r = run_product(kSource + "/examples/nvram");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    expect_in_order(r.out, {"build settings: product alpha, min_security_version 10, min_key_version 2, "
                            "allow_unscoped false, require_payload_digest true, root_key_sha256 ",
                            ", nvram_table_library libacme_nvram_table.so\n",
                            "load the tuning file: ok, ",
                            "calibration value: 27262976 (0x01A00000), from the NVRAM record (LID 46)\n"});
    const std::string no_record = nvram_dir("none", std::nullopt);
    r = run_product(no_record);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    expect_in_order(r.out, {"calibration value: 25165824 (0x01800000), from the libacme_nvram_table.so default"});
    // smartpa-host names it so too, in its summary and where --explain tells CALIB_DCR's source.
    r = run_built_program("smartpa-host", {"--plugin", product, "--properties", kProperties, "--nvram-dir", no_record,
                                           "--mixer", kMixer, "--explain", tuning});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("calibration value: 25165824 (0x01800000), from the libacme_nvram_table.so default"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("1.50000000  libacme_nvram_table.so default ("), std::string::npos) << r.out;

    // The example has no scope: the refusal is the product's, in its words.
    r = run_built_program("smartpa-selftest", {"--plugin", product, "--properties", kProperties, "--mixer", kMixer,
                                               kExample});
    EXPECT_EQ(r.exit_code, 5) << r.out;
    expect_in_order(r.out, {"load the tuning file: FAILED, refused: " + kExample +
                            ".sig does not say which product and release it is for, and this build requires it\n"});
}

}  // namespace
