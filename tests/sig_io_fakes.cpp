// The C library's wrappers would otherwise clash with these definitions.
#undef _FORTIFY_SOURCE
#include "sig_io_fakes.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#define FAKE extern "C" __attribute__((visibility("default")))

namespace {

struct Plan {
    std::string path;
    IoFault fault = IoFault::kNone;
    int fd = -1;  // the armed file's descriptor, once opened
    int opens = 0;
    int reads = 0;
    bool interrupted = false;  // kReadsInPieces: the next read goes through
};

Plan& plan() {
    static Plan state;
    return state;
}

template <typename Function>
Function real(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) abort();
    return reinterpret_cast<Function>(symbol);
}

int fake_open(bool wide, const char* path, int flags, mode_t mode) {
    using Open = int (*)(const char*, int, ...);
    static const Open real_open = real<Open>("open");
    static const Open real_open64 = real<Open>("open64");
    Plan& state = plan();
    const bool armed = state.fault != IoFault::kNone && path != nullptr && state.path == path;
    if (armed) {
        ++state.opens;
        if (state.fault == IoFault::kOpenFails) {
            errno = EACCES;
            return -1;
        }
    }
    const int fd = (wide ? real_open64 : real_open)(path, flags, mode);
    if (armed) state.fd = fd;
    return fd;
}

mode_t mode_argument(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

off_t fake_lseek(bool wide, int fd, off_t offset, int whence) {
    using Lseek = off_t (*)(int, off_t, int);
    static const Lseek real_lseek = real<Lseek>("lseek");
    static const Lseek real_lseek64 = real<Lseek>("lseek64");
    const Plan& state = plan();
    if (fd >= 0 && fd == state.fd &&
        ((state.fault == IoFault::kSeekEndFails && whence == SEEK_END) ||
         (state.fault == IoFault::kSeekSetFails && whence == SEEK_SET))) {
        errno = EIO;
        return -1;
    }
    return (wide ? real_lseek64 : real_lseek)(fd, offset, whence);
}

}  // namespace

void arm_io_fault(const std::string& path, IoFault fault) {
    plan() = Plan{};
    plan().path = path;
    plan().fault = fault;
}

void disarm_io_faults() { plan() = Plan{}; }

int armed_opens() { return plan().opens; }
int armed_reads() { return plan().reads; }

FAKE int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return fake_open(false, path, flags, mode);
}

FAKE int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return fake_open(true, path, flags, mode);
}

FAKE off_t lseek(int fd, off_t offset, int whence) {
    return fake_lseek(false, fd, offset, whence);
}

FAKE off_t lseek64(int fd, off_t offset, int whence) {
    return fake_lseek(true, fd, offset, whence);
}

FAKE ssize_t read(int fd, void* buffer, size_t count) {
    using Read = ssize_t (*)(int, void*, size_t);
    static const Read real_read = real<Read>("read");
    Plan& state = plan();
    if (fd < 0 || fd != state.fd) return real_read(fd, buffer, count);
    ++state.reads;
    switch (state.fault) {
        case IoFault::kReadFails:
            errno = EIO;
            return -1;
        case IoFault::kReadEndsEarly:
            return state.reads == 1 ? real_read(fd, buffer, count / 2) : 0;
        case IoFault::kReadsInPieces:
            state.interrupted = !state.interrupted;
            if (state.interrupted) {
                errno = EINTR;
                return -1;
            }
            return real_read(fd, buffer, count < 7 ? count : 7);
        default:
            return real_read(fd, buffer, count);
    }
}
