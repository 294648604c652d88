// What the three tools share: every command that writes a file leaves, when the write
// fails, the file it would have replaced untouched and no part of a new one; outputs that
// are links, folders or devices, and signals during a write; standard output checked;
// the same status for the same cause, the exit statuses in every --help and the version
// every tool prints; and the one table of the plug-in's log lines, which the tools decide from, is held to src/.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_reads.h"
#include "exit_codes.h"
#include "files.h"
#include "messages.h"
#include "options.h"
#include "plugin_log.h"
#include "refusal.h"
#include "sig_craft.h"

namespace {

// SMARTPA_SOURCE_DIR is a string the build passes in. The two constants below are built from this
// one, so it must stay first: objects of one source file are initialized in the order they are
// written.
const std::string kSource = SMARTPA_SOURCE_DIR;
const std::string kDevKeys = kSource + "/keys/dev/";
const std::string kExample = kSource + "/examples/tuning.txt";

// Every test of this fixture gets its own folder holding a copy of the example tuning and a valid
// signature beside it. The programs can therefore be given tuning_ as an acceptable input, and
// directory listings taken by one test see no files of another.
class ToolWrites : public ::testing::Test {
protected:
    void SetUp() override {
        // The slash is kept at the end because the tests append bare names (dir_ + "out"). A test
        // that passes dir_ itself as a path must expect the slash in the tool's message too.
        dir_ = make_scratch_dir() + "/";
        tuning_ = dir_ + "tuning.txt";
        // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs against a
        // half-made folder; TearDown still removes it.
        ASSERT_TRUE(write_signed_file(tuning_, read_bytes(kExample)));
    }
    void TearDown() override { remove_tree(dir_); }

    std::string dir_;
    std::string tuning_;
};

// Each command is run with RLIMIT_FSIZE below the size of what it writes (in a child, so
// the test's own limit stays), over an earlier file where the command replaces one.
TEST_F(ToolWrites, AFailedWriteChangesNothing) {
    // Most cases share this one path, so each round of the loop below first puts it back to a
    // known state.
    const std::string out = dir_ + "out";
    const std::string units = dir_ + "mode1.units";
    // The encode case needs a units file to read. It is made here without a size limit, and before
    // the folder is listed, so it counts as part of the folder's normal contents.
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
        // Written a section at a time: the write fails after its first pieces are out.
        {"smartpa-tune", {"decode", kExample, "-o", out}, {out}, true},
        {"smartpa-tune", {"diff", kExample, "--mode", "0", "--mode", "1", "-o", out}, {out}, true},
        {"smartpa-tune", {"plot", kExample, "--mode", "1", "-o", out}, {out}, true},
        {"smartpa-tune", {"export", kExample, "--mode", "1", "--format", "camilladsp", "-o", out}, {out}, true},
        {"smartpa-tune", {"encode", units, "-o", out}, {out}, true},
        {"smartpa-tune", {"table", "-o", out}, {out}, true},
    };
    const std::string earlier = "an earlier output\n";
    // Each case runs twice: once under the limit, where the earlier state must survive, then
    // without it, which proves that the same command line does work and that the first failure
    // came from the limit alone.
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
        for (const std::string& output : c.outputs) {
            // The unlimited run of the previous case has left a whole file at the shared path.
            // Removing it gives keygen a folder without its outputs, and the replacing commands a
            // file of known text.
            remove(output.c_str());
            if (c.replaces) {
                ASSERT_TRUE(write_bytes(output, earlier));
            }
        }
        // The listing comes after the earlier file is in place. Comparing it later catches both
        // directions: a temporary file left behind and an earlier file that has gone.
        const std::set<std::string> names_before = directory_names(dir_);
        // Below every output's size: the smallest, the certificate, has 352 bytes.
        const RunResult run = run_built_program(c.program, c.args, 300);
        // Going past RLIMIT_FSIZE also raises SIGXFSZ, whose default action ends the process. A
        // program killed that way would report -1 here, so status 4 shows that it lived to see the
        // write fail and to tell of it.
        EXPECT_EQ(run.exit_code, 4) << run.err;
        // "File too large" is the system's text for EFBIG. For keygen, which has two outputs, the
        // message must name the first in the list, the private key's file.
        EXPECT_NE(run.err.find("cannot write " + c.outputs[0] + ": File too large"), std::string::npos)
            << run.err;
        EXPECT_EQ(directory_names(dir_), names_before) << "a temporary file or a new output is left";
        if (c.replaces) {
            EXPECT_EQ(read_bytes(c.outputs[0]), earlier);
        }
        // Without the limit the same command writes its output whole.
        const RunResult again = run_built_program(c.program, c.args);
        // Status 1 is accepted beside 0 because some of these commands may end with it and still
        // write their output; 2 and above mean that the command did not do its work.
        EXPECT_LE(again.exit_code, 1) << again.err;
        // This keeps the limit of 300 honest: an output of 300 bytes or fewer would fit under it,
        // and the limited run would then have tested no failure. An output that shrinks below that
        // needs a lower limit above.
        EXPECT_GT(read_bytes(c.outputs[0]).size(), 300u);
    }
}

// No command writes over a file it reads: each output option against each input of its
// command, by the input's own name and through a symbolic link, is refused with status 4
// before anything is read or written, and the input stays byte for byte as it was.
TEST_F(ToolWrites, NoOutputReplacesAnInputOfItsCommand) {
    // The inputs are all copies or files made in the scratch folder, so a command that did write
    // over one would spoil nothing in the source tree, and the byte comparison below would still
    // show it.
    const std::string other = dir_ + "other.txt", units = dir_ + "mode1.units", list = dir_ + "filters.txt";
    const std::string measured = dir_ + "speaker.frd", target = dir_ + "target.frd";
    const std::string properties = dir_ + "properties", record = dir_ + "nvram/46";
    const std::string root = dir_ + "root.pem", user = dir_ + "user.pem", user_der = dir_ + "user.der";
    const std::string cert = dir_ + "user.cert", area_a = dir_ + "a.bin", area_b = dir_ + "b.bin";
    // A copy, so that a write that got through would not break the build's own plug-in.
    const std::string plugin = dir_ + "libaudiosmartpavyn.so";
    // The folder has to be there before the copies are made, since one of them, the NVRAM record,
    // goes inside it.
    ASSERT_EQ(mkdir((dir_ + "nvram").c_str(), 0755), 0);
    const std::pair<std::string, std::string> kCopies[] = {
        {other, kExample},
        {measured, kSource + "/examples/speaker.frd"},
        {target, kSource + "/examples/speaker.frd"},
        {properties, kSource + "/examples/properties"},
        {record, kSource + "/examples/nvram/46"},
        {root, kDevKeys + "root_private.pem"},
        {user, kDevKeys + "user_private.pem"},
        {user_der, kDevKeys + "user_public.der"},
        {cert, kDevKeys + "user.cert"},
        {plugin, SMARTPA_BINARY_DIR "/libaudiosmartpavyn.so"},
    };
    for (const auto& [copy, original] : kCopies) ASSERT_TRUE(write_bytes(copy, read_bytes(original))) << copy;
    // The two extra areas may hold any bytes for this test; they just have to exist as distinct
    // files that the sign command is told to read.
    ASSERT_TRUE(write_bytes(area_a, "area A") && write_bytes(area_b, "area B"));
    // The units file and the filter list are produced by the tool itself, so the encode and import
    // cases are given inputs in the tool's own format and are refused for their output alone.
    ASSERT_EQ(run_built_program("smartpa-tune", {"decode", kExample, "--mode", "1", "-o", units}).exit_code, 0);
    ASSERT_EQ(run_built_program("smartpa-tune", {"peq", kExample, "--mode", "1", "--export", "-o", list}).exit_code, 0);

    struct Case {
        const char* program;
        std::vector<std::string> args;  // "OUT" stands for the output
        // The first of a pair is the role as the refusal prints it, the second the file behind it.
        // The two need not match the argument: for --nvram-dir the option takes a folder, but the
        // file at stake is the record 46 within it.
        std::vector<std::pair<const char*, std::string>> inputs;  // each as its usage names it
    };
    // Adding an input option to a command means adding it both to the arguments and to the inputs
    // here; an input that is in the arguments alone is read by the command but not tried as its
    // output.
    const Case kCases[] = {
        {"smartpa-host",
         {"--raw", "OUT", "--plugin", plugin, "--properties", properties, "--nvram-dir", dir_ + "nvram", tuning_},
         {{"TUNING_FILE", tuning_},
          {"TUNING_FILE.sig", tuning_ + ".sig"},
          {"--plugin", plugin},
          {"--properties", properties},
          {"--nvram-dir", record}}},
        {"smartpa-sign",
         {"cert", "--root-key", root, "--user-key", user_der, "--out", "OUT"},
         {{"--root-key", root}, {"--user-key", user_der}}},
        {"smartpa-sign",
         {"sign", "--user-key", user, "--cert", cert, "--extra-a", area_a, "--extra-b", area_b, "--out", "OUT", tuning_},
         {{"--user-key", user}, {"--cert", cert}, {"--extra-a", area_a}, {"--extra-b", area_b}, {"PARAM", tuning_}}},
        {"smartpa-tune", {"decode", tuning_, "--mode", "1", "-o", "OUT"}, {{"FILE", tuning_}}},
        {"smartpa-tune", {"diff", tuning_, other, "--mode", "0", "-o", "OUT"}, {{"FILE1", tuning_}, {"FILE2", other}}},
        {"smartpa-tune",
         {"plot", tuning_, other, "--mode", "0", "--measured", measured, "--target", target, "-o", "OUT"},
         {{"FILE", tuning_}, {"FILE2", other}, {"--measured", measured}, {"--target", target}}},
        {"smartpa-tune",
         {"fit", tuning_, "--mode", "0", "--measured", measured, "--target", target, "-o", "OUT"},
         {{"FILE", tuning_}, {"--measured", measured}, {"--target", target}}},
        {"smartpa-tune", {"peq", tuning_, "--mode", "1", "--export", "-o", "OUT"}, {{"FILE", tuning_}}},
        {"smartpa-tune",
         {"peq", tuning_, "--mode", "1", "--import", list, "-o", "OUT"},
         {{"FILE", tuning_}, {"--import", list}}},
        {"smartpa-tune", {"encode", units, "-o", "OUT"}, {{"UNITS", units}}},
        {"smartpa-tune", {"export", tuning_, "--mode", "1", "--format", "sos", "-o", "OUT"}, {{"FILE", tuning_}}},
        {"smartpa-tune",
         {"release", other, tuning_, "--root-key", user_der, "-o", "OUT"},
         {{"OLD", other}, {"NEW", tuning_}, {"NEW.sig", tuning_ + ".sig"}, {"--root-key", user_der}}},
    };
    const std::string link = dir_ + "link";
    for (const Case& c : kCases) {
        for (const auto& [role, input] : c.inputs) {
            // The direct round gives the output the very path of the input, which a comparison of
            // names would catch. The round through a link gives it another name, so it passes only
            // if the tool compares the files behind the names.
            for (const bool through_link : {false, true}) {
                const std::string out = through_link ? link : input;
                SCOPED_TRACE(std::string(c.program) + " " + c.args[0] + ": the input " + role + " as the output" +
                             (through_link ? ", through a link" : ""));
                if (through_link) {
                    // The link is made before the folder is listed below, so it is in both
                    // listings and a tool that replaced or removed it by another name would show.
                    ASSERT_EQ(symlink(input.c_str(), link.c_str()), 0);
                }
                std::vector<std::string> args = c.args;
                // std::replace compares whole elements, so just the argument that equals "OUT"
                // changes; a path that happens to contain those letters stays as it is.
                std::replace(args.begin(), args.end(), std::string("OUT"), out);
                const std::string before = read_bytes(input);
                const std::set<std::string> names_before = directory_names(dir_);
                const RunResult run = run_built_program(c.program, args);
                EXPECT_EQ(run.exit_code, 4) << run.err;
                // The whole of stderr is compared, so a second message or a warning fails the test
                // too. The output appears as it was given, here perhaps the link, while the input
                // appears by its own path: "cannot write DIR/link: it is the same file as the
                // input FILE (DIR/tuning.txt)".
                EXPECT_EQ(run.err, std::string(c.program) + ": cannot write " + out +
                                       ": it is the same file as the input " + role + " (" + input + ")\n");
                EXPECT_EQ(run.out, "");
                EXPECT_EQ(read_bytes(input), before);
                EXPECT_EQ(directory_names(dir_), names_before);
                // The next input links under the same name, and symlink fails with EEXIST when the
                // name is taken, so the link must go at the end of each round.
                if (through_link) unlink(link.c_str());
            }
        }
    }
}

// Gives one line for sh -c that starts a built program: first the words of the cross build's
// emulator, if there are any, then the program's path, then its arguments. Each word goes through
// shell_word, so that the shell hands on an argument with blanks or an empty one as it is. The
// caller may append an unquoted redirection, which run_built_program has no parameter for.
std::string shell_command(const std::string& program, const std::vector<std::string>& args) {
    std::string command;
    for (const std::string& word : words(SMARTPA_TOOL_EMULATOR)) command += shell_word(word) + " ";
    command += shell_word(SMARTPA_BINARY_DIR "/" + program);
    for (const std::string& arg : args) command += " " + shell_word(arg);
    return command;
}

// Every command that prints, with its standard output on a full device: status 4 and the
// system's reason, never a silent 0.
TEST_F(ToolWrites, StandardOutputThatCannotBeWrittenIsStatus4) {
    const std::string units = dir_ + "mode1.units";
    const std::string findings = dir_ + "findings.txt";
    // This gives lint a small tuning file of its own to report on. The expected status is 4 for
    // lint as for the others, so an output that could not be written takes precedence over
    // whatever lint found.
    ASSERT_TRUE(write_bytes(findings, "[0]\nVOLUM,1\n[END]\n"));
    ASSERT_EQ(run_built_program("smartpa-tune", {"decode", kExample, "--mode", "1", "-o", units}).exit_code, 0);
    const std::string layers_properties = kSource + "/examples/properties";
    const std::string layers_nvram = kSource + "/examples/nvram";
    struct Case {
        const char* program;
        std::vector<std::string> args;
    };
    // The list mixes commands whose result is the printed text with some that write a file and
    // also print, such as keygen, cert and sign: a file written well does not excuse the lost
    // text. Help texts and an explicit "-o -" are held to the same rule.
    const Case kCases[] = {
        {"smartpa-host", {"--properties", layers_properties, "--nvram-dir", layers_nvram, tuning_}},
        {"smartpa-host", {"--json", "--explain", "--properties", layers_properties, "--nvram-dir", layers_nvram, tuning_}},
        {"smartpa-host", {"--help"}},
        {"smartpa-sign", {"show", tuning_ + ".sig"}},
        {"smartpa-sign", {"verify", tuning_}},
        {"smartpa-sign", {"keygen", "--out", dir_ + "k.pem"}},
        {"smartpa-sign",
         {"cert", "--root-key", kDevKeys + "root_private.pem", "--user-key", kDevKeys + "user_public.der", "--out",
          dir_ + "c.cert"}},
        {"smartpa-sign",
         {"sign", "--user-key", kDevKeys + "user_private.pem", "--cert", kDevKeys + "user.cert", "--out",
          dir_ + "s.sig", tuning_}},
        {"smartpa-sign", {"--help"}},
        {"smartpa-tune", {"lint", findings}},
        {"smartpa-tune", {"decode", kExample, "--mode", "1"}},
        {"smartpa-tune", {"decode", kExample}},
        {"smartpa-tune", {"diff", kExample, "--mode", "0", "--mode", "1"}},
        {"smartpa-tune", {"encode", units}},
        {"smartpa-tune", {"table"}},
        {"smartpa-tune", {"table", "-o", "-"}},
        {"smartpa-tune", {"decode", "--help"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
        remove((dir_ + "k.pem").c_str());
        // /dev/full opens like any other device, but writes to it fail with ENOSPC. As C and C++
        // streams buffer, a short text may fail only when it is flushed, so a program that checks
        // its print calls alone would still end with 0. The shell redirects stdout only, and
        // stderr is captured as usual.
        const RunResult run = run_program({"sh", "-c", shell_command(c.program, c.args) + " > /dev/full"});
        EXPECT_EQ(run.exit_code, 4) << run.err;
        const std::string says = std::string(c.program) + ": cannot write standard output: No space left on device\n";
        const size_t at = run.err.find(says);
        EXPECT_NE(at, std::string::npos) << run.err;
        // The second search starts one character after the first hit, so it finds a repeated
        // message. If there was no hit, at is npos and at + 1 wraps to 0; the search then covers
        // the whole text again, finds nothing, and adds no misleading second failure.
        EXPECT_EQ(run.err.find(says, at + 1), std::string::npos) << "told twice:\n" << run.err;
    }
}

// A link is written through to its target and stays a link; what exists and is not a
// regular file is refused, left as it was; "-" is standard output.
TEST_F(ToolWrites, OutputsThatAreLinksFoldersOrDevicesAreNeverReplaced) {
    const std::string target = dir_ + "target.txt", link = dir_ + "link.txt", dangling = dir_ + "dangling.txt";
    ASSERT_TRUE(write_bytes(target, "before\n"));
    // With the common umask of 022 a newly made file gets 0644, so 0640 tells kept permission bits
    // from those of a fresh file put in the old one's place.
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    // Both links hold relative targets, which count from the folder of the link and not from the
    // directory the tool runs in. A tool that resolved them against its own directory would write
    // somewhere else.
    ASSERT_EQ(symlink("target.txt", link.c_str()), 0);
    // The target of this link does not exist yet. Writing through it must create that file, not
    // replace the link or give up because nothing is there.
    ASSERT_EQ(symlink("made-through-link.txt", dangling.c_str()), 0);
    ASSERT_EQ(mkdir((dir_ + "folder").c_str(), 0755), 0);
    // Nobody reads from this FIFO, so a plain open for writing would block for good. The tools
    // have to look at the kind of file before they open it, or the test hangs.
    ASSERT_EQ(mkfifo((dir_ + "fifo").c_str(), 0644), 0);

    RunResult run = run_built_program("smartpa-tune", {"table", "-o", link});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    struct stat status;
    // lstat describes the link itself. stat would follow it and report a regular file whether or
    // not the link was still there.
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link became a file";
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    // The mask takes off the file type, which st_mode holds in the bits above 07777, and leaves
    // the permission bits with set-user-ID, set-group-ID and sticky.
    EXPECT_EQ(status.st_mode & 07777, 0640u) << "the replaced file lost its permission bits";
    EXPECT_EQ(read_bytes(target), run_built_program("smartpa-tune", {"table"}).out);
    run = run_built_program("smartpa-tune", {"table", "-o", dangling});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The first eight characters are enough to tell that the table arrived: "variable" is the word
    // its output opens with.
    EXPECT_EQ(read_bytes(dir_ + "made-through-link.txt").substr(0, 8), "variable");

    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string says;
    };
    const Case kCases[] = {
        {"smartpa-tune", {"table", "-o", dir_ + "folder"}, "cannot write " + dir_ + "folder: it is a directory"},
        {"smartpa-tune", {"table", "-o", dir_ + "fifo"},
         "cannot write " + dir_ + "fifo: it is not a regular file (a FIFO); write - for standard output"},
        {"smartpa-sign",
         {"sign", "--user-key", kDevKeys + "user_private.pem", "--cert", kDevKeys + "user.cert", "--out",
          dir_ + "folder", tuning_},
         "cannot write " + dir_ + "folder: it is a directory"},
        {"smartpa-host",
         {"--raw", dir_ + "fifo", "--properties", kSource + "/examples/properties", "--nvram-dir",
          kSource + "/examples/nvram", tuning_},
         "cannot write " + dir_ + "fifo: it is not a regular file (a FIFO)"},
    };
    // Taken after the two successful writes, so the file made through the dangling link belongs to
    // it, and the refused commands below must leave the listing exactly as it is.
    const std::set<std::string> names_before = directory_names(dir_);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.says);
        run = run_built_program(c.program, c.args);
        EXPECT_EQ(run.exit_code, 4) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    EXPECT_EQ(directory_names(dir_), names_before);
    // An unchanged listing shows only that the name is still there. The type is checked as well,
    // since a regular file renamed over the FIFO would carry the same name.
    ASSERT_EQ(lstat((dir_ + "fifo").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));

    run = run_built_program("smartpa-tune", {"table", "-o", "-"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, run_built_program("smartpa-tune", {"table"}).out);
}

// A write cut by SIGTERM or SIGINT leaves no temporary file; a later write removes the
// leftovers of writers that no longer run, and only theirs.
TEST_F(ToolWrites, SignalsAndLeftoversLeaveNoTemporaryFile) {
    const std::string out = dir_ + "out.bin";
    // 48u << 20 is 50331648 bytes, 48 MiB: large enough that the temporary file usually exists for
    // a while, which gives the watcher time to see it and signal before the write is done.
    const std::string big(48u << 20, 'x');
    int interrupted = 0;
    // A signal may come too late, so up to six writes are tried until two have been cut. Even
    // attempts use SIGTERM and odd ones SIGINT; when the first two are both cut, each signal has
    // been seen once and the loop ends.
    for (int attempt = 0; attempt < 6 && interrupted < 2; ++attempt) {
        const int signal_number = attempt % 2 == 0 ? SIGTERM : SIGINT;
        // The child calls the tools' write function directly, in a process of its own, because the
        // signal is meant to end the process that writes and must not end the test program.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A thread of the child signals it as soon as the temporary file is there. It
            // blocks the signals itself, so they reach the writing thread as in a tool of one
            // thread (a handler run on the watcher could end the process while the writer has
            // the file made but not yet named for the handler).
            std::thread watcher([&] {
                sigset_t stop_signals;
                sigemptyset(&stop_signals);
                sigaddset(&stop_signals, SIGINT);
                sigaddset(&stop_signals, SIGTERM);
                // A signal sent to a process goes to some thread that does not block it. With both
                // blocked here, the writing thread is the one left to take it.
                pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
                for (;;) {
                    for (const std::string& name : directory_names(dir_)) {
                        // The loop has no end of its own: it goes on signalling for as long as it
                        // sees a temporary file, and stops when the process ends.
                        if (name.find(".tmp.") != std::string::npos) kill(getpid(), signal_number);
                    }
                }
            });
            // Destroying a std::thread that is still joinable calls std::terminate, and joining
            // this one would wait for ever. Detached, it ends with the process, and the locals it
            // holds by reference stay alive because the child leaves through _exit.
            watcher.detach();
            std::string error;
            // The result is not looked at: a write that completes before a signal arrives is no
            // failure, it just does not count as interrupted.
            write_file_atomically({out, big}, &error);
            // _exit skips the static destructors and exit handlers that the child inherited, and
            // keeps it from returning into gtest and running the remaining tests a second time.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A cut write has to end by the signal itself, not by an ordinary exit status, so that a
        // calling shell or script can tell that the tool was interrupted. An attempt whose write
        // finished first falls through without being counted.
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), signal_number);
            ++interrupted;
        }
        // Checked after every attempt, cut or not: a write that ran to its end must have turned
        // its temporary file into the output as well.
        for (const std::string& name : directory_names(dir_)) {
            EXPECT_EQ(name.find(".tmp."), std::string::npos) << name << " left after signal " << signal_number;
        }
    }
    // Without this the test could pass with six writes that all finished undisturbed, having shown
    // nothing about signals.
    EXPECT_GT(interrupted, 0) << "no signal came during a write";

    // A writer that is gone: a child that has ended (and been reaped) has a free PID.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    // Until it is waited for, an ended child remains as a zombie that still holds its PID and can
    // look like a running process. Reaping it makes the PID stand for a writer that is gone.
    waitpid(gone, nullptr, 0);
    // A temporary file is named after its target, then ".tmp.", the writer's PID and six more
    // characters. The three files differ in one point each from what may be removed: stale has a
    // dead writer and the right target, live has this test's own PID, and other has the dead
    // writer but another target.
    const std::string stale = out + ".tmp." + std::to_string(gone) + ".abcdef";
    const std::string live = out + ".tmp." + std::to_string(getpid()) + ".ghijkl";
    const std::string other = dir_ + "other.bin.tmp." + std::to_string(gone) + ".abcdef";
    for (const std::string& path : {stale, live, other}) ASSERT_TRUE(write_bytes(path, "part"));
    // Any command that writes to out will do here, since the clean-up is expected as part of an
    // ordinary write to the same target.
    const RunResult run = run_built_program("smartpa-tune", {"table", "-o", out});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(access(stale.c_str(), F_OK), 0) << "the leftover of a writer that is gone stays";
    EXPECT_EQ(access(live.c_str(), F_OK), 0) << "a running writer's file was removed";
    EXPECT_EQ(access(other.c_str(), F_OK), 0) << "another target's file was removed";
}

// One cause, one status, in every tool: a missing file, a folder or a signature file
// where a file is read, a folder where one is written, an unknown option.
TEST_F(ToolWrites, TheSameCauseGetsTheSameStatusInEveryTool) {
    const std::string missing = dir_ + "missing.txt";
    const std::string sig = tuning_ + ".sig";
    const std::string folder = dir_;
    const std::string user_key = kDevKeys + "user_private.pem", cert = kDevKeys + "user.cert";
    struct Cause {
        const char* name;
        int status;
        std::string says;  // "" for the usage
        std::vector<std::pair<const char*, std::vector<std::string>>> runs;
    };
    // Gives the runs that must all meet the same obstacle at path, whichever tool reads it. In the
    // two-file commands diff and release the other file is the sound tuning_, so the message can
    // only be about path; release appears twice to try both positions. A new command that reads a
    // tuning file belongs in this list, and then every reading cause below covers it.
    auto reading = [&](const std::string& path) {
        return std::vector<std::pair<const char*, std::vector<std::string>>>{
            {"smartpa-host", {path}},
            {"smartpa-sign", {"verify", path}},
            {"smartpa-sign", {"sign", "--user-key", user_key, "--cert", cert, "--out", dir_ + "x.sig", path}},
            {"smartpa-tune", {"lint", path}},
            {"smartpa-tune", {"decode", path, "--mode", "0"}},
            {"smartpa-tune", {"diff", path, "--mode", "0", "--mode", "1"}},
            {"smartpa-tune", {"diff", tuning_, path}},
            {"smartpa-tune", {"release", path, tuning_}},
            {"smartpa-tune", {"release", tuning_, path}},
            {"smartpa-tune", {"export", path, "--mode", "0", "--format", "sos"}},
            {"smartpa-tune", {"plot", path, "--mode", "0", "-o", dir_ + "x.svg"}},
            {"smartpa-tune", {"studio", path}},
            {"smartpa-tune", {"set", path, "--mode", "0", "VOLUME = 1"}},
            {"smartpa-tune", {"peq", path, "--mode", "0", "--export"}},
            {"smartpa-tune", {"fit", path, "--mode", "0", "--measured", kSource + "/examples/speaker.frd", "-o",
                              dir_ + "x.units"}},
        };
    };
    auto missing_runs = reading(missing);
    // These runs join just the missing-file cause, because show, encode and cert read a signature,
    // a units file and keys instead of a tuning file.
    missing_runs.push_back({"smartpa-sign", {"show", missing}});
    missing_runs.push_back({"smartpa-tune", {"encode", missing}});
    missing_runs.push_back({"smartpa-sign", {"cert", "--root-key", missing, "--user-key", user_key, "--out",
                                             dir_ + "x.cert"}});
    // The Linux layers' settings, in the host and the self-test alike.
    missing_runs.push_back({"smartpa-host", {"--mixer", missing, tuning_}});
    // In this run and the next the tuning file is sound and a settings file is what cannot be
    // found, so the message must name the settings file.
    missing_runs.push_back({"smartpa-selftest", {"--properties", missing, tuning_}});
    missing_runs.push_back({"smartpa-selftest", {"--mixer", missing, tuning_}});
    // A FIFO would block a plain open, and a file past the bound would fill memory.
    const std::string fifo = dir_ + "fifo.txt", giant = dir_ + "giant.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_TRUE(write_bytes(giant, "[0]\n"));
    // (64 << 20) + 1 is 67108865, one byte past 64 MiB and so the smallest size that must be
    // refused. truncate extends the file without writing data, which on most file systems takes up
    // hardly any disk space.
    ASSERT_EQ(truncate(giant.c_str(), (64 << 20) + 1), 0);
    auto fifo_runs = reading(fifo);
    fifo_runs.push_back({"smartpa-tune", {"encode", fifo}});
    // smartpa-sign streams a parameter file through its hash: its bound is the plug-in's 2 GiB.
    auto giant_runs = reading(giant);
    // Both smartpa-sign runs that reading() gives, verify and sign, are taken out of this cause
    // only; they stay in the others.
    giant_runs.erase(std::remove_if(giant_runs.begin(), giant_runs.end(),
                                    [](const auto& run) { return std::string(run.first) == "smartpa-sign"; }),
                     giant_runs.end());
    giant_runs.push_back({"smartpa-tune", {"encode", giant}});
    auto sig_runs = reading(sig);
    // Unlike the sign run in reading(), this one names no --out, so its output would get the
    // default name, the input's with ".sig" added. The check at the end of the test looks for
    // exactly that file.
    sig_runs.push_back({"smartpa-sign", {"sign", "--user-key", user_key, "--cert", cert, sig}});
    auto folder_runs = reading(folder);
    folder_runs.push_back({"smartpa-tune", {"encode", folder}});
    const std::vector<Cause> kCauses = {
        {"a missing file", 3, "cannot read " + missing + ": No such file or directory", missing_runs},
        {"a folder read as a file", 3, "cannot read " + folder + ": it is a directory", folder_runs},
        {"a FIFO read as a file", 3, "cannot read " + fifo + ": it is not a regular file (a FIFO)", fifo_runs},
        {"a file past the bound", 3, "cannot read " + giant + ": it is larger than 64 MiB, the most this tool reads",
         giant_runs},
        {"a signature file as the tuning file", 3, sig + " is a signature file, not a", sig_runs},
        {"a folder as the output", 4, "cannot write " + folder + ": it is a directory",
         {{"smartpa-host", {"--raw", folder, "--properties", kSource + "/examples/properties", tuning_}},
          {"smartpa-sign", {"sign", "--user-key", user_key, "--cert", cert, "--out", folder, tuning_}},
          {"smartpa-sign", {"cert", "--root-key", kDevKeys + "root_private.pem", "--user-key", user_key,
                            "--out", folder}},
          {"smartpa-tune", {"decode", kExample, "--mode", "0", "-o", folder}},
          {"smartpa-tune", {"table", "-o", folder}}}},
        {"an unknown option", 2, "",
         {{"smartpa-host", {"--bogus", tuning_}},
          {"smartpa-sign", {"keygen", "--bogus"}},
          {"smartpa-sign", {"cert", "--bogus"}},
          {"smartpa-sign", {"sign", "--bogus"}},
          {"smartpa-sign", {"verify", "--bogus"}},
          {"smartpa-sign", {"show", "--bogus"}},
          {"smartpa-sign", {"bogus"}},
          {"smartpa-tune", {"lint", "--bogus"}},
          {"smartpa-tune", {"decode", "--bogus"}},
          {"smartpa-tune", {"diff", "--bogus"}},
          {"smartpa-tune", {"plot", "--bogus"}},
          {"smartpa-tune", {"encode", "--bogus"}},
          {"smartpa-tune", {"table", "--bogus"}},
          {"smartpa-tune", {"studio", "--bogus"}},
          {"smartpa-tune", {"set", "--bogus"}},
          {"smartpa-tune", {"peq", "--bogus"}},
          {"smartpa-tune", {"fit", "--bogus"}},
          {"smartpa-tune", {"release", "--bogus"}},
          {"smartpa-tune", {"export", "--bogus"}},
          {"smartpa-tune", {"bogus"}},
          {"smartpa-selftest", {"--bogus"}}}},
    };
    // The statuses tell the side of the trouble: 2 for the command line, 3 for an input and 4 for
    // an output. A cause added to the table is tried with each of its runs, and the trace names
    // the program and its first argument.
    for (const Cause& cause : kCauses) {
        for (const auto& [program, args] : cause.runs) {
            SCOPED_TRACE(std::string(cause.name) + ": " + program + " " + args[0]);
            const RunResult run = run_built_program(program, args);
            EXPECT_EQ(run.exit_code, cause.status) << run.err;
            // A cause without a text of its own is a usage error, for which the program has to
            // show its usage under its own name.
            const std::string says = cause.says.empty() ? "usage: " + std::string(program) : cause.says;
            EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
            // One prefix on the message: the program's name, once.
            const size_t line = cause.says.empty() ? 0 : run.err.rfind('\n', run.err.find(says)) + 1;
            // line is where the message's line begins: one past the newline before it, or 0 on the
            // first line, where rfind gives npos and npos + 1 wraps to 0. From there the name and
            // ": " must follow, for smartpa-tune 12 + 2 = 14 characters. For a usage error the
            // first line of stderr is held to this.
            EXPECT_EQ(run.err.compare(line, strlen(program) + 2, std::string(program) + ": "), 0) << run.err;
            EXPECT_EQ(run.err.find(std::string(program) + ": " + program), std::string::npos) << run.err;
        }
    }
    EXPECT_NE(access((sig + ".sig").c_str(), F_OK), 0) << "sign of a signature file wrote one for it";
}

// One reading of a mode in every tool: a whole decimal number from 0 to 255, nothing around it.
TEST(ToolModes, EveryToolReadsAModeAlike) {
    // The test makes none of the files named here. Expecting status 2 and not 3 therefore also
    // requires that a bad mode is refused before any file is opened.
    const std::vector<std::pair<const char*, std::vector<std::string>>> kRuns = {
        {"smartpa-host", {"x.txt"}},
        {"smartpa-tune", {"decode", "x.txt"}},
        {"smartpa-tune", {"diff", "x.txt", "y.txt"}},
        {"smartpa-tune", {"plot", "x.txt", "-o", "x.svg"}},
        {"smartpa-tune", {"fit", "x.txt", "--measured", "m.txt", "-o", "x.units"}},
        {"smartpa-tune", {"peq", "x.txt", "--export"}},
        {"smartpa-tune", {"set", "x.txt", "VOLUME = 1"}},
        {"smartpa-tune", {"export", "x.txt", "--format", "sos"}},
    };
    for (const auto& [program, args] : kRuns) {
        // 256 is one past the range and -1 one before it. strtol would let " 1" and "+1" through,
        // stop after the 1 of "1x", and give 0 for an empty text, so a tool that relied on it
        // without further checks would fail here.
        for (const char* mode : {"256", "-1", "1x", " 1", "+1", "0x1", ""}) {
            SCOPED_TRACE(std::string(program) + " " + args[0] + " --mode '" + mode + "'");
            std::vector<std::string> run_args = args;
            run_args.insert(run_args.end(), {"--mode", mode});
            const RunResult run = run_built_program(program, run_args);
            EXPECT_EQ(run.exit_code, 2) << run.err;
            EXPECT_NE(run.err.find("from 0 to 255"), std::string::npos) << run.err;
        }
    }
}

// One reading of a decimal: a plain decimal number, nothing around it, nothing else.
TEST(ToolDecimals, APlainDecimalAndNothingElse) {
    // The comparison below is exact, which is sound because each text and the literal beside it
    // stand for the same decimal value and so round to the same double, even 2.5E-2 and 0.025.
    const std::pair<const char*, double> kTaken[] = {
        {"6", 6}, {"-1.5", -1.5}, {"+2", 2}, {".5", 0.5}, {"5.", 5}, {"1e3", 1000}, {"2.5E-2", 0.025}, {"0", 0},
    };
    for (const auto& [text, value] : kTaken) {
        SCOPED_TRACE(text);
        // -99 is no value in the table, so a parser that reported success without storing a number
        // would be caught.
        double got = -99;
        EXPECT_TRUE(parse_decimal(text, &got));
        EXPECT_EQ(got, value);
    }
    // strtod by itself takes leading blanks, hexadecimal, infinities and NaN, and stops quietly
    // before trailing text, so these cases need checks around it. 1e999 is well formed but beyond
    // the range of a double, and is refused for that.
    for (const char* text : {"", " 6", "6 ", "0x6", "inf", "-nan", "1e", "e3", ".", "--1", "+-1", "1e999", "1,5",
                             "6dB", "1.2.3", "1e+"}) {
        SCOPED_TRACE(std::string("'") + text + "'");
        double got = -99;
        EXPECT_FALSE(parse_decimal(text, &got));
        // A refused text must leave the caller's number as it was, so a default set beforehand
        // survives a failed parse.
        EXPECT_EQ(got, -99);
    }
}

// Every option that takes a decimal reads it alike: what is no plain decimal is bad usage,
// named by its option.
TEST(ToolDecimals, EveryDecimalOptionReadsAlike) {
    struct Run {
        std::vector<std::string> args;
        const char* option;
        const char* value;  // VALUE stands for the decimal tried
    };
    // Options that take a pair have the decimal tried on one side while the other side stays
    // valid, so the refusal can be due to the tried one alone. As with the modes, the test makes
    // none of the files, and status 2 must come before any attempt to read them.
    const Run kRuns[] = {
        {{"lint", "x.txt"}, "--boost-budget", "VALUE"},
        {{"release", "x.txt", "y.txt"}, "--boost-budget", "VALUE"},
        {{"encode", "x.units"}, "--boost-budget", "VALUE"},
        {{"set", "x.txt", "--mode", "0", "VOLUME = 1"}, "--boost-budget", "VALUE"},
        {{"fit", "x.txt", "--mode", "0", "--measured", "m.txt", "-o", "x.units"}, "--boost-budget", "VALUE"},
        {{"peq", "x.txt", "--mode", "0", "--export"}, "--boost-budget", "VALUE"},
        {{"studio", "x.txt"}, "--boost-budget", "VALUE"},
        {{"fit", "x.txt", "--mode", "0", "--measured", "m.txt", "-o", "x.units"}, "--max-boost", "VALUE"},
        {{"fit", "x.txt", "--mode", "0", "--measured", "m.txt", "-o", "x.units"}, "--max-cut", "VALUE"},
        {{"fit", "x.txt", "--mode", "0", "--measured", "m.txt", "-o", "x.units"}, "--range", "VALUE-10000"},
        {{"fit", "x.txt", "--mode", "0", "--measured", "m.txt", "-o", "x.units"}, "--q-range", "0.3-VALUE"},
        {{"plot", "x.txt", "--mode", "0", "-o", "x.svg"}, "--range", "100-VALUE"},
        {{"plot", "x.txt", "--mode", "0", "-o", "x.svg"}, "--db-range", "VALUE:12"},
    };
    for (const Run& r : kRuns) {
        for (const char* decimal : {"0x6", " 6", "6 ", "inf", "nan", "6dB"}) {
            std::string value = r.value;
            // The 5 is the length of "VALUE", so the text around it stays: "VALUE-10000" with 0x6
            // becomes "0x6-10000", and "VALUE:12" with nan becomes "nan:12".
            value.replace(value.find("VALUE"), 5, decimal);
            SCOPED_TRACE("smartpa-tune " + r.args[0] + " " + r.option + " '" + value + "'");
            std::vector<std::string> args = r.args;
            args.insert(args.end(), {r.option, value});
            const RunResult run = run_built_program("smartpa-tune", args);
            EXPECT_EQ(run.exit_code, 2) << run.err;
            EXPECT_NE(run.err.find(std::string(r.option) + " takes"), std::string::npos) << run.err;
        }
    }
}

// Every tool and command lists its exit statuses in its --help, on standard output; the
// commands are those the tool's own --help lists, so a new one is held to it too.
TEST(ToolHelp, EveryHelpListsTheExitStatuses) {
    for (const char* program : {"smartpa-host", "smartpa-sign", "smartpa-tune", "smartpa-selftest"}) {
        // The empty name stands for the tool itself without a command, so its own --help goes
        // through the same checks as those of its commands.
        std::set<std::string> commands = {""};
        if (std::string(program) == "smartpa-sign" || std::string(program) == "smartpa-tune") {
            const std::string help = run_built_program(program, {"--help"}).out;
            // Matches a line that begins with exactly two blanks and a lower-case word followed by
            // a blank. Option lines such as "  --version" do not match because of the dash, nor do
            // continuation lines with a deeper indent. If the layout of the help changes, this
            // pattern must change with it.
            const std::regex listed(R"(\n  ([a-z]+) )");
            for (std::sregex_iterator it(help.begin(), help.end(), listed), end; it != end; ++it) {
                commands.insert((*it)[1]);
            }
            // The set already holds the empty name, so more than 5 means at least five commands
            // found: smartpa-sign reaches it with keygen, cert, sign, verify and show. A pattern
            // that no longer fits the help would otherwise leave the commands untested without a
            // failure.
            EXPECT_GT(commands.size(), 5u) << help;
        }
        for (const std::string& command : commands) {
            SCOPED_TRACE(std::string(program) + " " + command);
            std::vector<std::string> args;
            if (!command.empty()) args.push_back(command);
            args.push_back("--help");
            const RunResult run = run_built_program(program, args);
            EXPECT_EQ(run.exit_code, 0);
            // rfind with position 0 can match at the start only, so this asks whether the text
            // begins with the usage.
            EXPECT_EQ(run.out.rfind("usage: " + std::string(program), 0), 0u) << run.out;
            const size_t statuses = run.out.find("Exit status: 0 ");
            // Fatal, because the next search starts at this position, and from npos it could find
            // nothing and would only add a second, less clear failure.
            ASSERT_NE(statuses, std::string::npos) << run.out;
            EXPECT_NE(run.out.find("2 bad usage", statuses), std::string::npos) << run.out;
        }
    }
}

// Every tool prints "PROGRAM VERSION" for --version, VERSION being the Debian package's
// (the first line of debian/changelog), and lists --version in its --help. A command of
// a tool with commands takes no --version of its own.
TEST(ToolVersion, EveryToolPrintsThePackagesVersion) {
    const std::string changelog = read_bytes(kSource + "/debian/changelog");
    std::smatch entry;
    // The group takes what stands between the brackets: "smartpa-tools (1.2-3) unstable; ..."
    // gives 1.2-3. entry refers into changelog, so the text has to be a named string that stays
    // alive while the match is used.
    ASSERT_TRUE(std::regex_search(changelog, entry, std::regex(R"(^smartpa-tools \(([^)]+)\) )"))) << changelog;
    const std::string version = entry[1];
    for (const std::string program : {"smartpa-host", "smartpa-sign", "smartpa-tune", "smartpa-selftest"}) {
        SCOPED_TRACE(program);
        const RunResult run = run_built_program(program, {"--version"});
        EXPECT_EQ(run.exit_code, 0);
        // Compared whole, line end included, so scripts can rely on one line of two words with
        // nothing after it.
        EXPECT_EQ(run.out, program + " " + version + "\n");
        EXPECT_EQ(run.err, "");
        const std::string help = run_built_program(program, {"--help"}).out;
        EXPECT_NE(help.find("\n  --version "), std::string::npos) << help;
    }
    // After a command, --version is treated like any option it does not know: bad usage, and the
    // message names the option.
    const RunResult command = run_built_program("smartpa-tune", {"lint", "--version"});
    EXPECT_EQ(command.exit_code, 2);
    EXPECT_NE(command.err.find("unknown option --version"), std::string::npos) << command.err;
}

// The README's one table of exit statuses has a row for each status a tool ends with.
TEST(ToolHelp, TheReadmesTableHasARowForEveryStatus) {
    const std::string readme = read_bytes(kSource + "/README.md");
    // The search includes the header and the line of dashes, so another table in the README cannot
    // be taken for this one. The text must match to the character, and so must the line break
    // before it.
    const size_t table = readme.find("\n| status | meaning |\n|---|---|\n");
    ASSERT_NE(table, std::string::npos) << "no table of exit statuses in the README";
    std::set<int> rows;
    const std::regex row(R"(^\| (\d+) \| )");
    // The + 1 steps over the line break that the search text began with; without it the first line
    // read would be empty, and the two lines dropped below would be the wrong ones.
    std::istringstream lines(readme.substr(table + 1));
    std::string line;
    // The header and the line of dashes are dropped before the loop. "|---|---|" does not begin
    // with "| ", so left in place it would end the loop before the first row.
    std::getline(lines, line);
    std::getline(lines, line);
    while (std::getline(lines, line) && line.rfind("| ", 0) == 0) {
        std::smatch number;
        if (std::regex_search(line, number, row)) rows.insert(std::stoi(number[1]));
    }
    // Sets are compared for equality, so it works both ways: a status without a row fails, and so
    // does a row for a status that is not listed here. A new exit status needs its constant in
    // this list and its row in the README.
    EXPECT_EQ(rows, (std::set<int>{kExitOk, kExitFindings, kExitUsage, kExitInput, kExitOutput, kExitRefused,
                                   kExitReadFails, kExitNoSection, kExitPlugin, kExitMixer, kExitUncalibrated,
                                   kExitOutOfRange, kExitRelease}));
}

// Every format string of src/ that ends a line: the adjacent literals of one string
// joined, the escapes read.
std::set<std::string> line_formats_in_src() {
    // Works in three steps for each .cpp file directly in src/: find each run of string literals
    // separated by blanks or line breaks alone, join and unescape its pieces, and keep the result
    // if it ends in a line break. A macro between two literals ends the run, and neither headers
    // nor subfolders are looked at.
    std::set<std::string> formats;
    const std::regex literals(R"re("(?:[^"\\\n]|\\.)*"(?:\s*"(?:[^"\\\n]|\\.)*")*)re");
    // Picks the single literals out of a run and captures what is between the quotes. The raw
    // string needs its own delimiter, re, because the pattern contains a closing bracket followed
    // by a quote, which would end a plain raw string early.
    const std::regex one(R"re("((?:[^"\\\n]|\\.)*)")re");
    for (const auto& file : std::filesystem::directory_iterator(kSource + "/src")) {
        if (file.path().extension() != ".cpp") continue;
        const std::string code = read_bytes(file.path());
        for (std::sregex_iterator it(code.begin(), code.end(), literals), end; it != end; ++it) {
            std::string text;
            // The iterators below point into this string, so it has to be a named object that
            // outlives the loop and not a temporary.
            const std::string joined = it->str();
            for (std::sregex_iterator part(joined.begin(), joined.end(), one); part != end; ++part) {
                const std::string escaped = (*part)[1];
                for (size_t i = 0; i < escaped.size(); ++i) {
                    // An ordinary character is copied as it is. The second condition keeps the
                    // step to the next character below from running past the end of the piece.
                    if (escaped[i] != '\\' || i + 1 == escaped.size()) {
                        text += escaped[i];
                        continue;
                    }
                    const char c = escaped[++i];
                    // \n and \t become the characters they stand for, and with any other escape
                    // the character after the backslash is kept, which is right for \" and \\. A
                    // format that used a hexadecimal or octal escape would need a case of its own
                    // here.
                    text += c == 'n' ? '\n' : c == 't' ? '\t' : c;
                }
            }
            // The final line break is what tells a log line from the other strings of the source,
            // such as paths and names. It stays in the text, so it has to be in the table's
            // formats as well.
            if (!text.empty() && text.back() == '\n') formats.insert(text);
        }
    }
    return formats;
}

// Holds the table and the source together in both directions. Whoever adds, rewords or removes a
// log line in src/ must do the same in the table, or one of the two loops names the line that
// differs.
TEST(PluginLogTable, HoldsExactlyTheLinesOfTheSource) {
    std::set<std::string> table;
    for (const PluginLineFormat& entry : plugin_line_formats()) {
        // insert reports false for a text that is already in the set, which is how a format
        // entered twice shows.
        EXPECT_TRUE(table.insert(entry.format).second) << "twice in the table: " << entry.format;
    }
    const std::set<std::string> source = line_formats_in_src();
    // An empty or nearly empty result would mean that the folder or the pattern was wrong. The
    // second loop would then blame every entry of the table, so this says first what really
    // happened.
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
    // The cases settle where a field ends. A line must fit from start to end, so one trailing
    // blank is enough to refuse it. A path may contain ", " itself: in "/a, b, size = 1896" the
    // path is "/a, b". An unsigned field takes 4294967295, the largest 32-bit value, but not -4,
    // while a signed one takes -22.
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
        {"[smartpa_param]security version too old [4294967295], floor [5]", L::kSecurityVersionTooOld,
         true, {"4294967295", "5"}},
        {"[smartpa_param]security version too old [-4], floor [5]", L::kSecurityVersionTooOld, false, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> fields;
        EXPECT_EQ(is_plugin_line(c.text, c.line, &fields), c.matches);
        // The fields are compared for a match only; the test makes no demand on what the vector
        // holds after a refusal.
        if (c.matches) {
            EXPECT_EQ(fields, c.fields);
        }
    }
}

// Where the calibration value came from, as smartpa-host and the self-test say it, from
// the NVRAM read's lines; without a value, CALIB_DCR is -1 and the line says why.
TEST(CalibrationSource, IsToldFromTheNvramReadsLines) {
    // 6 and 3 are the Android log's priorities for errors and for debug lines, so the failures
    // come as errors here and the value as a debug line.
    const auto android = [](const std::string& text) { return LogLine{LogChannel::kAndroid, 6, text}; };
    const LogLine kValue = {LogChannel::kAndroid, 3, "[smartpa_param]calib_dcr = 25165824"};
    struct Case {
        std::vector<LogLine> lines;
        std::string summary;
    };
    // The same value line leads to two different sources: alone it means the NVRAM record, and
    // after the line about the retry count it means the library's default. Lines without any value
    // give -1, and the reason in brackets is taken from the failure line, with the loader's own
    // message carried over in full.
    const Case kCases[] = {
        {{kValue}, "25165824 (0x01800000), from the NVRAM record (LID 46)"},
        {{android("[smartpa_param]nvram ready over retry cnt"), kValue},
         "25165824 (0x01800000), from the libcustom_nvram.so default (the NVRAM service was not ready)"},
        {{android("smartpa_get_nv_calib_dcr(), dlopen fail! (libcustom_nvram.so: cannot open shared object "
                  "file: No such file or directory)")},
         "none, so CALIB_DCR is -1 (the NVRAM table library cannot be loaded: libcustom_nvram.so: cannot "
         "open shared object file: No such file or directory)"},
        {{android("smartpa_get_nv_calib_dcr get file_lid fail")},
         "none, so CALIB_DCR is -1 (libcustom_nvram.so has no calibration LID)"},
        {{android("[smartpa_param]result size is not match , use default"),
          android("smartpa_get_nv_calib_dcr smartpa_default_data is NULL")},
         "none, so CALIB_DCR is -1 (the NVRAM record is missing, unreadable or longer than 4 bytes, and "
         "libcustom_nvram.so has no default value)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.summary);
        // 46 is the LID that the first summary prints. The library's name is left to its default
        // here, which the expected texts show to be libcustom_nvram.so.
        EXPECT_EQ(calibration_summary(c.lines, 46), c.summary);
    }
    // The table library by the name the plug-in's build gives it.
    EXPECT_EQ(calibration_summary({android("smartpa_get_nv_calib_dcr get file_lid fail")}, -1, "libacme.so"),
              "none, so CALIB_DCR is -1 (libacme.so has no calibration LID)");
    EXPECT_EQ(calibration_summary({android("[smartpa_param]nvram ready over retry cnt"), kValue}, -1, "libacme.so"),
              "25165824 (0x01800000), from the libacme.so default (the NVRAM service was not ready)");
}

// A product build's refusals, in plain words taken from the plug-in's own line: the
// numbers and names are the line's, whatever this build's settings are.
TEST(Refusals, AProductBuildsRefusalNamesTheAttackAndTheFix) {
    struct Case {
        std::string line;
        std::string cause;
        std::string next_step;
    };
    // The numbers and product names in each expected text come from the line beside it: floor [5]
    // turns into --security-version 5, and build [alpha] into --product alpha. An empty pair of
    // brackets for the product has to be read as no product, not as a name of no letters.
    const Case kCases[] = {
        {"security version too old [4], floor [5]",
         "/t/p.txt is an older release than this build accepts (security version 4, floor 5)",
         "sign the current tuning with --security-version 5 or later"},
        {"scope product not match [beta], build [alpha]",
         "/t/p.txt was made for product beta; this build is for alpha",
         "install the tuning made for alpha, signed with --product alpha"},
        {"scope product not match [], build [alpha]",
         "/t/p.txt was made for no product; this build is for alpha",
         "install the tuning made for alpha, signed with --product alpha"},
        {"key version too old [1], floor [2]",
         "the user key's certificate inside /t/p.txt.sig is version 1; this build requires 2 or later",
         "certify a new user key (smartpa-sign cert --key-version 2) and sign again with it; the old key "
         "is retired"},
        {"scope missing",
         "/t/p.txt.sig does not say which product and release it is for, and this build requires it",
         "sign it again with --product NAME --security-version N"},
        {"scope without payload digest",
         "/t/p.txt.sig has a scope but binds its payload by CRC-32 only, which anyone can forge",
         "sign it again"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        // The lines stand in the order of a refused load: the start of the check, the specific
        // reason, and then the general failure with its status. The explanation must rest on the
        // specific line although a more general one follows it.
        const std::vector<LogLine> lines = {
            {LogChannel::kAndroid, 3, "[smartpa_param]smartpa_param_sig_check ++"},
            {LogChannel::kAndroid, 6, "[smartpa_param]" + c.line},
            {LogChannel::kAndroid, 6, "[smartpa_param]sig check fail [-22]"},
        };
        // Tried without a plug-in path and with one, since the cause and the first words of the
        // advice must not depend on which plug-in was loaded.
        for (const std::string& plugin : {std::string(), std::string("/other/libaudiosmartpavyn.so")}) {
            const Refusal refusal = explain_refusal("/t/p.txt", lines, plugin);
            // Only the beginning is compared, over the length of the expected text, so the
            // explanation may go on with further words without failing here.
            EXPECT_EQ(refusal.cause.compare(0, c.cause.size(), c.cause), 0) << refusal.cause;
            EXPECT_EQ(refusal.next_step.compare(0, c.next_step.size(), c.next_step), 0) << refusal.next_step;
            // The two lines of priority 6 are kept word for word and in order, prefix included;
            // the debug line that opens the check is left out.
            EXPECT_EQ(refusal.error_lines,
                      (std::vector<std::string>{"[smartpa_param]" + c.line, "[smartpa_param]sig check fail [-22]"}));
        }
    }
}

}  // namespace
