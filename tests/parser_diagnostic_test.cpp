// The parser's diagnostic line as it reaches standard error: one write per record when
// nothing is pending in the stream, stdio for the rest otherwise, every byte in order.
// Each case runs in a child process, whose standard error it may rebuffer or replace; the
// test executable defines write, so a short or interrupted write of the parser's own can
// be made while stdio's writes (the C library's internal calls) go through untouched.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "param_block.h"
#include "sig_craft.h"

namespace {

enum class WriteFault { kNone, kShort, kInterrupted };

WriteFault g_fault = WriteFault::kNone;
int g_stderr_writes = 0;  // the parser's own writes to descriptor 2

}  // namespace

extern "C" __attribute__((visibility("default"))) ssize_t write(int fd, const void* bytes, size_t size) {
    if (fd == 2) {
        ++g_stderr_writes;
        if (g_fault == WriteFault::kInterrupted) {
            errno = EINTR;
            return -1;
        }
        if (g_fault == WriteFault::kShort && size > 5) size = 5;
    }
    return syscall(SYS_write, fd, bytes, size);
}

namespace {

enum class Stream { kUnbuffered, kPendingInBuffer, kNoDescriptor };

struct Case {
    const char* what;
    Stream stream;
    WriteFault fault;
    std::string before;  // what the stream holds before the parse
    int parser_writes;   // write calls of the parser's own on descriptor 2
};

// Runs the parse of text in a child whose standard error goes to path, set up as c says;
// the child's exit status is its count of the parser's writes.
int parse_in_child(const Case& c, const std::string& text, const std::string& path) {
    const pid_t child = fork();
    if (child != 0) {
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    FILE* file = fopen(path.c_str(), "w");
    if (file == nullptr || dup2(fileno(file), 2) != 2) _exit(100);
    static char memory[4096];
    static char buffer[BUFSIZ];
    if (c.stream == Stream::kPendingInBuffer) setvbuf(stderr, buffer, _IOFBF, sizeof(buffer));
    if (c.stream == Stream::kNoDescriptor) stderr = fmemopen(memory, sizeof(memory), "w");
    if (stderr == nullptr) _exit(101);
    fputs(c.before.c_str(), stderr);
    g_fault = c.fault;
    const Parser::VariableMap map = build_variable_map();
    std::vector<Parser::ObjectRecord> sections;
    Parser::readBuffer(text.data(), text.size(), map, sections);
    g_fault = WriteFault::kNone;
    fflush(stderr);
    if (c.stream == Stream::kNoDescriptor) fputs(memory, file);
    fclose(file);
    _exit(g_stderr_writes);
}

TEST(ParserDiagnosticLine, EveryByteInOrderOneWritePerRecordWhereNothingIsPending) {
    const std::string text = "[0]\nVOLUME,5\nDCB_FILT_B0,1,2\nMBDRC_PRE_GAIN,1,2,3,4,5\n[END]\n";
    const std::string lines =
        "Add valid record: VOLUME\titemCount: 1\nAdd valid record: DCB_FILT_B0\titemCount: 2\n"
        "Add valid record: MBDRC_PRE_GAIN\titemCount: 5\n";
    const Case kCases[] = {
        {"an unbuffered stream: one write per record", Stream::kUnbuffered, WriteFault::kNone, "", 3},
        {"short writes: stdio writes each line's rest", Stream::kUnbuffered, WriteFault::kShort, "", 3},
        {"interrupted writes: stdio writes each whole line", Stream::kUnbuffered, WriteFault::kInterrupted,
         "", 3},
        {"bytes pending in the host's buffer go first, through stdio with the first line",
         Stream::kPendingInBuffer, WriteFault::kNone, "pending\n", 2},
        {"a stream with no descriptor: stdio only", Stream::kNoDescriptor, WriteFault::kNone, "before\n", 0},
    };
    const std::string dir = make_scratch_dir();
    ASSERT_FALSE(dir.empty());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/stderr";
        EXPECT_EQ(parse_in_child(c, text, path), c.parser_writes);
        EXPECT_EQ(read_bytes(path), c.before + lines);
    }
    remove_tree(dir);
}

}  // namespace
