/*
 * Supplies fuzz targets with a parameter text, a log sink, a descriptor probe and a scratch
 * directory deleted at exit.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "sig_craft.h"

const std::string kSignedParamText =
    "[0]\n"
    "PARAM_DATE,538510872\n"
    "VOLUME, -16777216\n"
    "DCB_FILT_B0,-240,-1,\n"
    "[END]\n"
    "\n"
    "[1]\n"
    "[END]\n";

void drop_host_log(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
}

int lowest_free_fd() {
    // POSIX open returns the lowest unused number, so a result of 3 becomes 4 once descriptor 3
    // leaks.
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
    return fd;
}

namespace {
std::string removed_at_exit;
void remove_scratch_dir() { remove_tree(removed_at_exit); }
}  // namespace

std::string scratch_dir() {
    std::string dir = make_scratch_dir();
    if (dir.empty()) {
        perror("mkdtemp");
        abort();
    }
    // An atexit handler takes no argument; a second call would overwrite this path and leave the
    // first directory behind.
    removed_at_exit = dir;
    atexit(remove_scratch_dir);
    return dir;
}
