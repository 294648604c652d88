// The C library's wrappers would otherwise clash with these definitions.
#undef _FORTIFY_SOURCE
#include "sig_io_fakes.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "address_sanitizer.h"
#include "param_sig.h"

#ifdef SMARTPA_ADDRESS_SANITIZER
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

// C linkage and default visibility give these functions the C library's own symbol names and
// export them, so that calls bind to them first. They pass on to the real ones through real().
#define FAKE extern "C" __attribute__((visibility("default")))

namespace {

// One file and one fault at a time. The fault is tied to the path when the file is opened, and to
// the descriptor from then on, as read and lseek are given no path.
struct Plan {
    std::string path;
    IoFault fault = IoFault::kNone;
    int fd = -1;  // the armed file's descriptor, once opened
    int opens = 0;
    int reads = 0;
    bool interrupted = false;  // kReadsInPieces: the next read goes through
    size_t delivered = 0;      // bytes read from the armed file
};

// Built on first use, not as a global: the functions below replace the C library's for the whole
// process and may be called before this file's globals are constructed.
Plan& plan() {
    static Plan state;
    return state;
}

// Fixed storage: recording a close must not itself change the heap's figure.
struct CloseWatch {
    std::vector<std::string> paths;
    // Entry i belongs to paths[i]; -1 means not open. The zeros set here are never compared, as
    // watch_closes fills in -1 before there is a path to look at.
    std::array<int, 8> fds{};  // the descriptor of each watched path, once opened
    // Once 64 closes are recorded, later ones still happen but are not noted.
    std::array<WatchedClose, 64> closes{};
    size_t count = 0;
};

CloseWatch& close_watch() {
    static CloseWatch state;
    return state;
}

size_t heap_in_use() {
#ifdef SMARTPA_ADDRESS_SANITIZER
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    // glibc counts blocks it gets by mmap separately, so without hblkhd a large buffer would not
    // show up in the figure.
    return info.uordblks + info.hblkhd;
#endif
}

template <typename Function>
Function real(const char* name) {
    // RTLD_NEXT skips this object and finds the next definition. An ordinary lookup could return
    // the function defined here, which would then call itself without end.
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
        // Counted before the fault is applied, so an open that is made to fail is counted too.
        ++state.opens;
        if (state.fault == IoFault::kOpenFails) {
            errno = EACCES;
            return -1;
        }
    }
    const int fd = (wide ? real_open64 : real_open)(path, flags, mode);
    if (armed) state.fd = fd;
    CloseWatch& watch = close_watch();
    for (size_t i = 0; path != nullptr && i < watch.paths.size(); ++i) {
        if (watch.paths[i] == path) watch.fds[i] = fd;
    }
    return fd;
}

mode_t mode_argument(int flags, va_list args) {
    // The mode may be read only if the caller passed one, which the flags tell. O_TMPFILE shares a
    // bit with O_DIRECTORY, so all its bits are compared; testing for any of them would also match
    // a plain open of a directory.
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

// Starts from a fresh Plan, so the counters are zero and no descriptor is known. Arm before the
// file is opened: a descriptor opened earlier is not recognised.
void arm_io_fault(const std::string& path, IoFault fault) {
    plan() = Plan{};
    plan().path = path;
    plan().fault = fault;
}

void disarm_io_faults() {
    plan() = Plan{};
    watch_closes({});
}

int armed_opens() { return plan().opens; }
int armed_reads() { return plan().reads; }

// Also drops the closes recorded so far, by setting the count to 0. Like arming, it must come
// before the files are opened.
void watch_closes(const std::vector<std::string>& paths) {
    CloseWatch& watch = close_watch();
    if (paths.size() > watch.fds.size()) abort();
    watch.paths = paths;
    watch.fds.fill(-1);
    watch.count = 0;
}

std::vector<WatchedClose> watched_closes() {
    const CloseWatch& watch = close_watch();
    return {watch.closes.begin(), watch.closes.begin() + watch.count};
}

FAKE int close(int fd) {
    using Close = int (*)(int);
    static const Close real_close = real<Close>("close");
    CloseWatch& watch = close_watch();
    for (size_t i = 0; fd >= 0 && i < watch.paths.size(); ++i) {
        if (watch.fds[i] == fd && watch.count < watch.closes.size()) {
            // Taken before the real close, so the figure is the heap as it stood when the caller
            // let go of the file.
            watch.closes[watch.count++] = {i, heap_in_use()};
            // The system hands out descriptor numbers again, so a later file with the same number
            // must not count as this one.
            watch.fds[i] = -1;
        }
    }
    return real_close(fd);
}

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
            // Half of what was asked for, then end of file: a request for 100 bytes gets at most
            // 50, and the next read gets 0.
            return state.reads == 1 ? real_read(fd, buffer, count / 2) : 0;
        case IoFault::kReadsInPieces:
            // Turns true on the first read, so each piece is preceded by an EINTR. A 20-byte file
            // arrives as 7, 7 and 6 bytes on reads 2, 4 and 6, and read 8 returns the end of file.
            state.interrupted = !state.interrupted;
            if (state.interrupted) {
                errno = EINTR;
                return -1;
            }
            return real_read(fd, buffer, count < 7 ? count : 7);
        case IoFault::kReadFailsPastFixedPart: {
            if (state.delivered >= SIG_FIXED_SIZE) {
                errno = EIO;
                return -1;
            }
            // Cut to what is left of the fixed part, so that it is delivered whole and the error
            // strikes exactly at its end, however large the caller's buffer is.
            const ssize_t n = real_read(fd, buffer, std::min(count, SIG_FIXED_SIZE - state.delivered));
            if (n > 0) state.delivered += static_cast<size_t>(n);
            return n;
        }
        default:
            return real_read(fd, buffer, count);
    }
}
