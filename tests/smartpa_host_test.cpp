// smartpa-host, the command-line host, run as a user runs it: the real plug-in and the
// Linux platform layers, with the example's property file and NVRAM record. Its --json
// output is read with a JSON parser.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>

#include "address_sanitizer.h"
#include "param_block.h"
#include "param_sig.h"
#include "sig_craft.h"

namespace {

const std::string kSource = SMARTPA_SOURCE_DIR;
const std::string kProperties = kSource + "/examples/properties";
const std::string kNvram = kSource + "/examples/nvram";
const std::string kLayers = " --properties " + kProperties + " --nvram-dir " + kNvram;

struct HostRun {
    int exit_code;
    std::string output;  // stderr, then stdout
};

HostRun run(const std::string& arguments) {
    const RunResult r = run_built_program("smartpa-host", words(arguments));
    return {r.exit_code, r.err + r.out};
}

// The variables of a --json run, by name; empty (and a failure) when it is not JSON.
std::map<std::string, nlohmann::json> json_variables(const std::string& arguments, std::string* err = nullptr) {
    const RunResult r = run_built_program("smartpa-host", words(arguments));
    if (err != nullptr) *err = r.err;
    std::map<std::string, nlohmann::json> variables;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const nlohmann::json block = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_FALSE(block.is_discarded()) << r.out;
    if (block.is_discarded()) return variables;
    EXPECT_EQ(block["size"], 1896);
    for (const nlohmann::json& variable : block["variables"]) variables[variable["name"]] = variable;
    EXPECT_EQ(variables.size(), variable_table.size());
    return variables;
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
    EXPECT_NE(r.output.find("MBDRC_THRES0[0]                1220    -50159435 0xFD02A0B5    -18.0000 dB"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("[android"), std::string::npos) << "Android lines only with --verbose";
    EXPECT_EQ(r.output.find("note:"), std::string::npos) << "nothing passed over, the service ready";
    EXPECT_NE(r.output.find("smartpa-host: calibration value: 27262976 (0x01A00000), from the NVRAM record "
                            "(LID 46)\n"),
              std::string::npos);
}

TEST_F(SmartpaHost, WritesJsonAndRawBlocks) {
    const std::string raw = dir_ + "/block.bin";
    std::string err;
    const auto variables = json_variables("--mode 0 --json --raw " + raw + kLayers + " --verbose " + tuning_, &err);
    ASSERT_EQ(variables.count("PARAM_DATE"), 1u);
    const nlohmann::json& date = variables.at("PARAM_DATE");
    EXPECT_EQ(date["offset"], 4);
    EXPECT_EQ(date["encoding"], "date");
    EXPECT_EQ(date["values"], nlohmann::json::array({539365909}));
    EXPECT_EQ(date["hex"], nlohmann::json::array({"0x20261215"}));
    EXPECT_FALSE(date.contains("scaled"));
    EXPECT_FALSE(date.contains("source")) << "sources only with --explain";
    EXPECT_EQ(variables.at("MBDRC_THRES0")["values"].size(), 5u);
    // Levels in dB from the one encoding table: the example's -12 dB threshold.
    EXPECT_NEAR(variables.at("MBDRC_THRES0")["decibels"][0].get<double>(), -12.0, 1e-6);
    EXPECT_NEAR(variables.at("SBDRC_MAKEUP_0")["decibels"][0].get<double>(), 12.0, 1e-6);
    EXPECT_FALSE(variables.at("VOLUME").contains("decibels"));
    EXPECT_DOUBLE_EQ(variables.at("CALIB_DCR")["scaled"][0].get<double>(), 1.625);
    EXPECT_NE(err.find("[android D] [smartpa_param]calib_dcr = 27262976"), std::string::npos);
    std::string block = read_bytes(raw);
    ASSERT_EQ(block.size(), 1896u);
    EXPECT_EQ(block.substr(4, 4), std::string("\x15\x12\x26\x20", 4));
}

// Each refusal says its cause and the next step in plain words, then the plug-in's lines.
TEST_F(SmartpaHost, ExplainsEachFailure) {
    const std::string tampered = dir_ + "/tampered.txt";
    ASSERT_TRUE(write_signed_file(tampered, "[0]\n[END]\n"));
    ASSERT_TRUE(write_bytes(tampered, "[0]\nVOLUME,1\n[END]\n"));
    const std::string unsigned_file = dir_ + "/unsigned.txt";
    ASSERT_TRUE(write_bytes(unsigned_file, "[0]\n[END]\n"));
    // A certificate made under another key than the built-in root, and a header changed
    // after signing.
    const std::string other_root = dir_ + "/other_root.txt";
    std::string sig = sig_layout(SigRecipe("[0]\n[END]\n"));
    sign_user_info(sig, dev_user_key());
    sign_header(sig);
    ASSERT_TRUE(write_bytes(other_root, "[0]\n[END]\n") && write_bytes(other_root + ".sig", sig));
    const std::string changed_header = dir_ + "/changed_header.txt";
    ASSERT_TRUE(write_signed_file(changed_header, "[0]\n[END]\n"));
    sig = read_bytes(changed_header + ".sig");
    sig[0] ^= 1;
    ASSERT_TRUE(write_bytes(changed_header + ".sig", sig));
    const std::string broken = dir_ + "/broken.txt";
    ASSERT_TRUE(write_signed_file(broken, "[0]\n[END]\n[2]\n[END]\n"));

    struct Case {
        std::string arguments;
        int exit_code;
        std::vector<std::string> says;
    };
    const Case kCases[] = {
        {"--mode 300 " + tuning_, 2, {"--mode takes a number from 0 to 255"}},
        {"", 2, {"usage: smartpa-host"}},
        {"--plugin " + dir_ + "/none.so " + tuning_, 8, {"cannot load the plug-in"}},
        // What cannot be read as a tuning file is told before the plug-in is asked.
        {dir_ + "/missing.txt", 3, {"cannot read " + dir_ + "/missing.txt: No such file or directory"}},
        {dir_, 3, {"cannot read " + dir_ + ": it is a directory"}},
        {unsigned_file, 5,
         {unsigned_file + " has no signature file: " + unsigned_file + ".sig is missing",
          "next: sign it: smartpa-sign sign --user-key USER.pem --cert USER.cert " + unsigned_file}},
        {tuning_ + ".sig", 3,
         {tuning_ + ".sig is a signature file, not a tuning file: give the tuning file beside it, " + tuning_}},
        {tampered, 5,
         {tampered + " changed after it was signed",
          "next: sign it again: smartpa-sign sign --user-key USER.pem --cert USER.cert " + tampered,
          "\"[smartpa_param]param digest not match\""}},
        {other_root, 5,
         {"the user certificate inside " + other_root + ".sig does not verify under the root key built "
          "into the plug-in (root key sha256 ",
          "compare with the 'root key sha256' that smartpa-sign cert printed",
          // The tool's own look at the certificate adds no line to the plug-in's.
          "\"[smartpa_param]user info sig fail\", then \"[smartpa_param]sig check fail [-22]\")"}},
        {changed_header, 5, {"the header of " + changed_header + ".sig changed after it was signed"}},
        {broken, 6,
         {broken + ":3: sections out of order: the header '[2]' opens section 2 where section 1 is expected",
          "only the sections before the fault were loaded (host log: \"[smartpa_param]parse file Fail\")"}},
        {"--mode 7" + kLayers + " " + tuning_, 7,
         {"has no section for mode 7: it has sections 0 to 2 (host log: \"[smartpa_param]apply param fail\")"}},
        {"--raw " + dir_ + "/no/such/dir/block.bin" + kLayers + " " + tuning_, 4, {"cannot write"}},
        // A mistyped setting is named, never taken for a missing record or property.
        {"--nvram-dir " + kNvram + "x " + tuning_, 3,
         {"smartpa-host: --nvram-dir: cannot read " + kNvram + "x: No such file or directory"}},
        {"--nvram-dir " + kProperties + " " + tuning_, 3, {"--nvram-dir: " + kProperties + " is not a folder"}},
        {"--properties " + kProperties + "x " + tuning_, 3,
         {"smartpa-host: --properties: cannot read " + kProperties + "x: No such file or directory"}},
        {"--properties " + kNvram + " " + tuning_, 3, {"--properties: cannot read " + kNvram + ": it is a directory"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.arguments);
        HostRun r = run(c.arguments);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        for (const std::string& part : c.says) EXPECT_NE(r.output.find(part), std::string::npos) << part << "\n" << r.output;
    }
}

// A refused signature file of 1 GiB costs the host no more memory than the plug-in's check
// of its fixed part: the explanation reads that part only.
TEST_F(SmartpaHost, ExplainsARefusedGiantWithoutReadingIt) {
    const std::string giant = dir_ + "/giant.txt";
    ASSERT_TRUE(write_bytes(giant, "[0]\n[END]\n"));
    ASSERT_TRUE(write_bytes(giant + ".sig", ""));
    ASSERT_EQ(truncate((giant + ".sig").c_str(), 1LL << 30), 0);
    const RunResult r = run_built_program("smartpa-host", {giant});
    EXPECT_EQ(r.exit_code, 5) << r.err;
    EXPECT_NE(r.err.find("\"[smartpa_param]user info sig fail\""), std::string::npos) << r.err;
    // Reading it whole took over 1 GiB; the program itself (or its emulator) needs far less.
    EXPECT_GT(r.peak_resident_kib, 0);
    EXPECT_LT(r.peak_resident_kib, 256 * 1024);
}

// Where each value came from, as --explain --json gives it.
TEST_F(SmartpaHost, ExplainsWhereEachValueCameFrom) {
    using nlohmann::json;
    // Section 1 sets VOLUME (line 4), CALIB_DCR (line 5) and T0 (line 6), which the
    // plug-in replaces by its own T0.
    const std::string file = dir_ + "/explained.txt";
    ASSERT_TRUE(write_signed_file(file, "[0]\n[END]\n[1]\nVOLUME,5\nCALIB_DCR,7\nT0,9\n[END]\n"));
    const std::string empty_record = dir_ + "/uncalibrated";
    const std::string long_record = dir_ + "/long";
    ASSERT_EQ(mkdir(empty_record.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(long_record.c_str(), 0755), 0);
    ASSERT_TRUE(write_bytes(empty_record + "/46", ""));
    ASSERT_TRUE(write_bytes(long_record + "/46", std::string(8, '\1')));
    const json default_source = {{"kind", "default"}};
    const auto over_line = [](int line) { return json{{"kind", "section"}, {"section", 1}, {"line", line}}; };

    struct Case {
        const char* what;
        std::string nvram_dir;
        std::map<std::string, json> sources;  // "kind" and every other key of each source
    };
    const Case kCases[] = {
        {"a calibration record",
         kNvram,
         {{"VOLUME", over_line(4)},
          {"PARAM_DATE", default_source},
          {"CALIB_DCR", {{"kind", "nvram"}, {"lid", 46}, {"overrode", over_line(5)}}},
          {"PRO_GAIN_SWITCH", default_source}}},
        {"a record of value 0: an amplifier not calibrated",
         empty_record,
         {{"VOLUME", {{"kind", "uncalibrated-rule"}, {"overrode", over_line(4)}}},
          {"PRO_GAIN_SWITCH", {{"kind", "uncalibrated-rule"}, {"overrode", default_source}}},
          {"CALIB_DCR", over_line(5)}}},
        {"a record of the wrong length",
         long_record,
         {{"CALIB_DCR",
           {{"kind", "nvram-default"}, {"why", "the NVRAM record is missing, unreadable or longer than 4 bytes"},
            {"overrode", over_line(5)}}}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const auto variables = json_variables("--mode 1 --explain --json --properties " + kProperties +
                                              " --nvram-dir " + c.nvram_dir + " " + file);
        if (variables.empty()) continue;
        for (const auto& [name, source] : c.sources) EXPECT_EQ(variables.at(name)["source"], source) << name;
        // T0 is the plug-in's own, from the mixer or built in, whatever the section says.
        const json t0 = variables.at("T0")["source"];
        EXPECT_TRUE(t0["kind"] == "default" || t0["kind"] == "mixer") << t0;
        EXPECT_EQ(t0["overrode"], over_line(6));
    }
    // The same sources as text, one per row.
    const HostRun text = run("--mode 1 --explain" + kLayers + " " + file);
    EXPECT_NE(text.output.find("     0.00000030  section 1, line 4\n"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("  NVRAM record (LID 46), over section 1, line 5\n"), std::string::npos);
    EXPECT_NE(text.output.find("\nPARAM_DATE                        4    538510872 0x20190618                 default\n"),
              std::string::npos);
}

TEST_F(SmartpaHost, SaysWhatThePluginPassedOverOrWaitedFor) {
    const std::string file = dir_ + "/draft.txt";
    ASSERT_TRUE(write_signed_file(file, "[0]\nVOLMUE,5\nVOLUME,0.5\n[END]\n[1]\n[END]\n"));
    HostRun r = run("--mode 0" + kLayers + " " + file);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("smartpa-host: note: section 0 of " + file + " has 2 lines or values that "
                            "the plug-in passes over; smartpa-tune lint " + file + " lists them\n"),
              std::string::npos)
        << r.output;
    r = run("--mode 1" + kLayers + " " + file);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find("note:"), std::string::npos) << "section 1 passes nothing over";

    // Without the property, the service never reads ready: the plug-in waits a second.
    r = run("--mode 1 --nvram-dir " + kNvram + " " + file);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("note: the NVRAM service was not ready (vendor.service.nvram_init is neither "
                            "Ready nor Pre_Ready): the plug-in waited a second and used the default "
                            "calibration value of libcustom_nvram.so, 25165824 (0x01800000)"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("smartpa-host: calibration value: 25165824 (0x01800000), from the "
                            "libcustom_nvram.so default (the NVRAM service was not ready)\n"),
              std::string::npos);
}

// A plug-in of another build holds another root key, which this tool does not know: its
// refusal says what the tool judged against and what to compare, never a cause it
// cannot tell.
TEST_F(SmartpaHost, ARefusalByAnotherBuildsPluginClaimsNoCauseItCannotKnow) {
    const std::string other = SMARTPA_OTHER_ROOT_PLUGIN_PATH;
    HostRun r = run("--plugin " + other + kLayers + " " + tuning_);
    EXPECT_EQ(r.exit_code, 5) << r.output;
    for (const std::string& part :
         {"a signature inside " + tuning_ + ".sig does not verify under the root key built into the plug-in " + other,
          std::string("That plug-in is not the one of this tool's build, so this tool cannot tell which"),
          std::string("under which the certificate verifies"),
          "next: check which root key " + other + " was built with (its SMARTPA_ROOT_PUBLIC_KEY)"}) {
        EXPECT_NE(r.output.find(part), std::string::npos) << part << "\n" << r.output;
    }
    EXPECT_EQ(r.output.find("the header of"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("does not verify under the root key built into the plug-in (root key"), std::string::npos);

    // The plug-in of this build, by another path, is judged as this build's.
    const std::string own = SMARTPA_BINARY_DIR "/tests/../libaudiosmartpavyn.so";
    std::string sig = read_bytes(tuning_ + ".sig");
    sig[0] ^= 1;
    ASSERT_TRUE(write_bytes(tuning_ + ".sig", sig));
    r = run("--plugin " + own + kLayers + " " + tuning_);
    EXPECT_EQ(r.exit_code, 5) << r.output;
    EXPECT_NE(r.output.find("the header of " + tuning_ + ".sig changed after it was signed"), std::string::npos)
        << r.output;
}

// With --plugin the host prints the build settings that plug-in's file records, which its
// own build's settings do not say; a product's refuses the example, which has no scope.
TEST_F(SmartpaHost, APluginNamedHasItsBuildSettingsPrinted) {
    const std::string product = SMARTPA_PRODUCT_PLUGIN_PATH;
    const HostRun r = run("--plugin " + product + kLayers + " " + tuning_);
    EXPECT_EQ(r.exit_code, 5) << r.output;
    EXPECT_NE(r.output.find("smartpa-host: build settings of " + product +
                            ": product alpha, min_security_version 10, min_key_version 2, allow_unscoped false, "
                            "require_payload_digest true, root_key_sha256 "),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(tuning_ + ".sig does not say which product and release it is for"), std::string::npos)
        << r.output;
    EXPECT_EQ(run(kLayers + " " + tuning_).output.find("build settings"), std::string::npos);
}

// A tuning file replaced while the plug-in loads it (by a stand-in plug-in that swaps it
// inside the load, before this build's plug-in reads it): the host says so, and never
// tells of lines, sections or sources of the bytes it read before, which the plug-in did
// not parse.
TEST_F(SmartpaHost, AFileChangedDuringTheLoadIsToldAndNotDescribed) {
    const std::string before = "[0]\nVOLUME,5\nVOLMUE,1\n[END]\n[1]\nVOLUME,6\n[END]\n";
    const std::string after = "[0]\nVOLUME,7\n[END]\n";
    const std::string changed = "note: " + tuning_ + " changed while the plug-in loaded it";
    struct Case {
        std::string options;
        int exit_code;
        std::string says;
    };
    const Case kCases[] = {
        {"--json", 0, changed},
        {"--explain", 3, "cannot explain the block: " + tuning_ + " changed while the plug-in loaded it"},
        {"--mode 1", 7, "has no section for mode 1: it changed while it was loaded"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.options);
        const std::string next = dir_ + "/next.txt";
        ASSERT_TRUE(write_signed_file(tuning_, before) && write_signed_file(next, after));
        ASSERT_EQ(rename(next.c_str(), (tuning_ + ".next").c_str()), 0);
        ASSERT_EQ(rename((next + ".sig").c_str(), (tuning_ + ".sig.next").c_str()), 0);
        const RunResult r = run_built_program(
            "smartpa-host", words("--plugin " SMARTPA_SWAPPING_PLUGIN_PATH " " + c.options + kLayers + " " + tuning_));
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(read_bytes(tuning_), after) << "the stand-in did not swap the file";
        EXPECT_NE(r.err.find(changed), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("passes over"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("has sections 0 to 1"), std::string::npos) << r.err;
        if (c.exit_code == 0) {
            const nlohmann::json block = nlohmann::json::parse(r.out, nullptr, false);
            ASSERT_FALSE(block.is_discarded()) << r.out;
            for (const nlohmann::json& variable : block["variables"]) {
                if (variable["name"] == "VOLUME") {
                    EXPECT_EQ(variable["values"][0], 7) << "not the block the plug-in parsed";
                }
            }
        }
    }
}

// A host with no plug-in beside it nor where the installation puts one says where it
// looked and how to name one.
TEST_F(SmartpaHost, WithoutAPluginToFindItSaysPlugin) {
    const std::string alone = dir_ + "/smartpa-host";
    ASSERT_TRUE(write_bytes(alone, read_bytes(SMARTPA_BINARY_DIR "/smartpa-host")));
    ASSERT_EQ(chmod(alone.c_str(), 0755), 0);
    std::vector<std::string> argv = words(SMARTPA_TOOL_EMULATOR);
    argv.insert(argv.end(), {alone, tuning_});
    const RunResult r = run_program(argv);
    EXPECT_EQ(r.exit_code, 8) << r.err;
    EXPECT_NE(r.err.find("smartpa-host: no plug-in at " + dir_ + "/libaudiosmartpavyn.so nor at " + dir_ +
                         "/" SMARTPA_PLUGIN_DIR_FROM_BIN "/libaudiosmartpavyn.so; name one with --plugin PATH"),
              std::string::npos)
        << r.err;
}

// What the host and the self-test cannot load is refused, with the reason, before the
// loader is asked (a FIFO stalled it for good, a file cut short ended it with SIGBUS, another
// machine's library was "No such file or directory", a library built with AddressSanitizer
// ended the program); both share the harness's one check.
TEST_F(SmartpaHost, APluginFileThatCannotBeLoadedIsRefusedWithItsReason) {
    const std::string plugin = read_bytes(SMARTPA_BINARY_DIR "/libaudiosmartpavyn.so");
    ASSERT_GT(plugin.size(), 20000u);
#if defined(__aarch64__)
    const uint16_t other_machine = 62;  // EM_X86_64
    const std::string own_name = "aarch64", other_name = "x86-64";
#else
    const uint16_t other_machine = 183;  // EM_AARCH64
    const std::string own_name = "x86-64", other_name = "aarch64";
#endif
    std::string machine = plugin, other_class = plugin;
    machine[18] = static_cast<char>(other_machine & 0xFF);  // e_machine, little-endian
    machine[19] = static_cast<char>(other_machine >> 8);
    other_class[4] = 1;  // EI_CLASS: ELFCLASS32
    const std::string fifo = dir_ + "/fifo.so", cut = dir_ + "/cut.so", foreign = dir_ + "/foreign.so";
    const std::string narrow = dir_ + "/narrow.so", text = dir_ + "/text.so";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_TRUE(write_bytes(cut, plugin.substr(0, 20480)) && write_bytes(foreign, machine) &&
                write_bytes(narrow, other_class) && write_bytes(text, "[0]\n[END]\n"));
    struct Case {
        std::string plugin;
        std::string reason;
    };
    std::vector<Case> cases = {
        {fifo, "it is not a regular file (a FIFO)"},
        {cut, "it is cut short: its loadable segment "},
        {foreign, "it is built for " + other_name + ", not for " + own_name + " as this program is"},
        {narrow, "it is a 32-bit ELF file, and this program is 64-bit"},
        {text, "it is not an ELF file"},
    };
    // A program built with the sanitizers has the run-time, and loads the fixture.
    if (!kAddressSanitizer) {
        cases.push_back({SMARTPA_ASAN_PLUGIN_PATH, "it is built with AddressSanitizer (it needs libasan.so"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        const RunResult host = run_built_program("smartpa-host", {"--plugin", c.plugin, tuning_});
        EXPECT_EQ(host.exit_code, 8) << host.err;
        EXPECT_EQ(host.err.rfind("smartpa-host: cannot load the plug-in " + c.plugin + ": " + c.reason, 0), 0u)
            << host.err;
        EXPECT_EQ(host.out, "");
        const RunResult selftest = run_built_program("smartpa-selftest", {"--plugin", c.plugin, tuning_});
        EXPECT_EQ(selftest.exit_code, 8) << selftest.out;
        EXPECT_EQ(selftest.out.rfind("load the plug-in: FAILED, " + c.plugin + " is not loaded: " + c.reason, 0), 0u)
            << selftest.out;
    }
    if (kAddressSanitizer) {
        const RunResult host = run_built_program("smartpa-host", {"--plugin", SMARTPA_ASAN_PLUGIN_PATH, tuning_});
        EXPECT_EQ(host.exit_code, 0) << host.err;
    }
}

// A plug-in whose block is not the layout's size is refused before a word is printed (the
// host printed 1896 bytes of a 16-byte buffer).
TEST_F(SmartpaHost, APluginThatReportsAnotherBlockSizeIsRefused) {
    const std::string plugin = SMARTPA_SMALL_BLOCK_PLUGIN_PATH;
    for (const char* format : {"--json", "--verbose"}) {
        SCOPED_TRACE(format);
        const RunResult r = run_built_program("smartpa-host", {"--plugin", plugin, format, tuning_});
        EXPECT_EQ(r.exit_code, 8) << r.err;
        EXPECT_NE(r.err.find("smartpa-host: the plug-in reports a block of 16 bytes, not the 1896 of the block's "
                             "layout\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
    }
    const RunResult selftest = run_built_program("smartpa-selftest", {"--plugin", plugin, tuning_});
    EXPECT_EQ(selftest.exit_code, 8) << selftest.out;
    EXPECT_NE(selftest.out.find("block size: FAILED, 16 bytes, not the algorithm's 1896\n"), std::string::npos)
        << selftest.out;
}

// Loaded by name, as the framework loads it, the plug-in is the file the loader found (the
// one beside the program, on its run path), checked once loaded, and the programs say so.
TEST_F(SmartpaHost, APluginLoadedByNameIsTheFileTheLoaderFound) {
    const std::string found = SMARTPA_BINARY_DIR "/libaudiosmartpavyn.so";
    const std::string note = found + ": the loader chose the file, so it was checked only once loaded";
    const RunResult host =
        run_built_program("smartpa-host", words("--plugin libaudiosmartpavyn.so" + kLayers + " " + tuning_));
    EXPECT_EQ(host.exit_code, 0) << host.err;
    EXPECT_NE(host.err.find("smartpa-host: note: " + note), std::string::npos) << host.err;
    EXPECT_NE(host.err.find("calibration value: 27262976 (0x01A00000), from the NVRAM record (LID 46)"),
              std::string::npos)
        << "the LID is read beside the file found:\n" << host.err;
    const RunResult selftest =
        run_built_program("smartpa-selftest", words(kLayers + " --mixer " + kSource + "/examples/mixer " + tuning_));
    EXPECT_EQ(selftest.exit_code, 0) << selftest.out;
    EXPECT_NE(selftest.out.find("load the plug-in: ok, dlopen(\"libaudiosmartpavyn.so\") loaded " + found +
                                "\n    note: the loader chose the file"),
              std::string::npos)
        << selftest.out;
}

// A suggested command survives a path with a blank.
TEST_F(SmartpaHost, TheSignCommandItSuggestsIsQuoted) {
    const std::string file = dir_ + "/my tuning.txt";
    ASSERT_TRUE(write_bytes(file, "[0]\n[END]\n"));
    const RunResult r = run_built_program("smartpa-host", {file});
    EXPECT_EQ(r.exit_code, 5) << r.err;
    EXPECT_NE(r.err.find("sign it: smartpa-sign sign --user-key USER.pem --cert USER.cert '" + file + "'"),
              std::string::npos)
        << r.err;
}

// scripts/example's standard output is smartpa-host's alone, so that --json gives JSON;
// its steps and what the install and the build print go to standard error. A copy of the
// script runs beside stand-ins for the install and the build, which print on standard
// output, and this build's host.
TEST(Example, TheScriptsStandardOutputIsTheHostsAlone) {
    const std::string root = make_scratch_dir();
    ASSERT_FALSE(root.empty());
    ASSERT_EQ(mkdir((root + "/scripts").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/build").c_str(), 0755), 0);
    ASSERT_EQ(symlink((kSource + "/examples").c_str(), (root + "/examples").c_str()), 0);
    std::string host = "exec";
    for (const std::string& word : words(SMARTPA_TOOL_EMULATOR)) host += " '" + word + "'";
    host += " '" SMARTPA_BINARY_DIR "/smartpa-host' \"$@\"\n";
    const std::pair<std::string, std::string> kFiles[] = {
        {"scripts/example", read_bytes(kSource + "/scripts/example")},
        {"scripts/install-deps", "#!/bin/sh\necho 'the packages, told on standard output'\n"},
        {"scripts/build",
         "#!/bin/sh\necho 'the build, told on standard output'\n"
         "printf 'CMake Warning at x:1 (message):\\n  the development root key\\nCall Stack:\\n' > build.configure.log\n"},
        {"build/smartpa-host", "#!/bin/sh\n" + host},
    };
    for (const auto& [name, text] : kFiles) {
        ASSERT_TRUE(write_bytes(root + "/" + name, text));
        ASSERT_EQ(chmod((root + "/" + name).c_str(), 0755), 0);
    }
    const RunResult r = run_program({"bash", root + "/scripts/example", "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const nlohmann::json block = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(block.is_discarded()) << r.out;
    EXPECT_EQ(block["mode"], 1);
    EXPECT_EQ(block["size"], 1896);
    for (const char* part : {"==> installing", "the packages, told on standard output\n", "==> building",
                             "the build, told on standard output\n", "note (configure): the development root key\n",
                             "==> build/smartpa-host --properties examples/properties"}) {
        EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
    }
    remove_tree(root);
}

TEST(Example, ShippedSignatureVerifies) {
    HostRun r = run("--mode 2" + kLayers + " " + kSource + "/examples/tuning.txt");
    EXPECT_EQ(r.exit_code, 0) << "re-sign examples/tuning.txt after editing it:\n" << r.output;
}

}  // namespace
