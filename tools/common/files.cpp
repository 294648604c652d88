#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

#include "exit_codes.h"
#include "messages.h"

namespace {

std::string cannot(const char* what, const std::string& path, int error) {
    return std::string("cannot ") + what + " " + path + ": " + strerror(error);
}

// "a directory", "a FIFO", ...: what a path that is not a regular file is.
const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

std::string not_regular(const std::string& path, mode_t mode) {
    if (S_ISDIR(mode)) return path + ": it is a directory";
    return path + ": it is not a regular file (" + kind_of(mode) + ")";
}

std::string size_text(uint64_t size) {
    if (size % (uint64_t{1} << 20) == 0) return std::to_string(size >> 20) + " MiB";
    return std::to_string(size) + " bytes";
}

std::string too_large(const std::string& path, uint64_t max_size) {
    return "cannot read " + path + ": it is larger than " + size_text(max_size) + ", the most this tool reads";
}

// Reads fd to its end, at most max_size bytes.
bool read_to_end(int fd, std::string* bytes, uint64_t max_size, bool* over) {
    bytes->clear();
    char chunk[65536];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (bytes->size() + static_cast<uint64_t>(got) > max_size) {
            *over = true;
            return false;
        }
        bytes->append(chunk, static_cast<size_t>(got));
    }
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        // A write that takes nothing without an error would loop forever; call it a full disk.
        if (written == 0) errno = ENOSPC;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// --- temporary files and signals ---

// The temporary files being written, for the signal handler: a fixed table of paths, each
// slot claimed by one writer, so that the handler reads no structure that may be changing.
constexpr int kTemporarySlots = 16;
struct TemporarySlot {
    std::atomic<int> state{0};  // 0 free, 1 claimed, 2 holds a path the handler removes
    char path[PATH_MAX];
};
TemporarySlot g_temporaries[kTemporarySlots];
struct sigaction g_previous_int, g_previous_term;

void remove_temporaries(int signal_number) {
    for (TemporarySlot& slot : g_temporaries) {
        if (slot.state.load() == 2) unlink(slot.path);
    }
    // Then what the signal would have done: the program's own handler, or the default end.
    const struct sigaction& previous = signal_number == SIGINT ? g_previous_int : g_previous_term;
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal_number);
        return;
    }
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// Once per process, where the signals would end it: a program that ignores them or takes
// them itself (the studio waits for them with sigwait) keeps its way.
void take_stop_signals() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_handler = remove_temporaries;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGINT);
        sigaddset(&action.sa_mask, SIGTERM);
        for (const int number : {SIGINT, SIGTERM}) {
            struct sigaction& previous = number == SIGINT ? g_previous_int : g_previous_term;
            if (sigaction(number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
                sigaction(number, &action, nullptr);
            }
        }
    });
}

// The slot that now names path for the handler, or -1 when all are taken (the file is then
// still removed on every other path).
int hold_temporary(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kTemporarySlots; ++i) {
        int expected = 0;
        if (!g_temporaries[i].state.compare_exchange_strong(expected, 1)) continue;
        memcpy(g_temporaries[i].path, path.c_str(), path.size() + 1);
        g_temporaries[i].state.store(2);
        return i;
    }
    return -1;
}

void release_temporary(int slot) {
    if (slot >= 0) g_temporaries[slot].state.store(0);
}

const char kTemporaryInfix[] = ".tmp.";

std::string base_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Removes TARGET.tmp.PID.XXXXXX files beside target whose writer is gone: no process PID
// runs, and no one holds the file's lock (a writer in another PID namespace still does).
void remove_leftovers(const std::string& target) {
    const std::string folder = folder_of(target);
    const std::string prefix = base_name(target) + kTemporaryInfix;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    for (const dirent* entry; (entry = readdir(dir)) != nullptr;) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = name.substr(prefix.size());
        const size_t dot = rest.find('.');
        if (dot == 0 || dot == std::string::npos || rest.size() - dot - 1 != 6 ||
            rest.find_first_not_of("0123456789") != dot) {
            continue;
        }
        const long pid = strtol(rest.c_str(), nullptr, 10);
        if (pid <= 0 || pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        const std::string path = (folder == "/" ? "/" : folder + "/") + name;
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat status;
        if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            unlink(path.c_str());
        }
        close(fd);
    }
    closedir(dir);
}

// Where a write to path goes: path itself, or the end of the chain of links it starts
// (path itself, a link replaced, unless follow_links). False, with error set, when that
// is not a regular file or a place to make one. mode: the permission bits of the target
// when it exists as a regular file, else 0.
bool resolve_target(const std::string& path, bool follow_links, std::string* target, mode_t* mode,
                    std::string* error) {
    std::string current = path;
    *mode = 0;
    for (int hops = 0;; ++hops) {
        struct stat status;
        if (lstat(current.c_str(), &status) != 0) {
            if (errno == ENOENT) break;  // created there, as a shell's > would
            *error = cannot("write", path, errno);
            return false;
        }
        if (S_ISREG(status.st_mode)) {
            *mode = status.st_mode & 07777;
            break;
        }
        if (S_ISLNK(status.st_mode) && !follow_links) break;
        if (!S_ISLNK(status.st_mode)) {
            *error = "cannot write " + not_regular(path, status.st_mode) +
                     (S_ISDIR(status.st_mode) ? "" : "; write - for standard output");
            return false;
        }
        if (hops == 40) {
            *error = cannot("write", path, ELOOP);
            return false;
        }
        std::string link(PATH_MAX, '\0');
        const ssize_t length = readlink(current.c_str(), link.data(), link.size());
        if (length < 0 || static_cast<size_t>(length) >= link.size()) {
            *error = cannot("write", path, length < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        link.resize(static_cast<size_t>(length));
        current = link[0] == '/' ? link : folder_of(current) + "/" + link;
    }
    *target = current;
    return true;
}

// A complete copy of one output beside its target, removed again unless committed.
struct StagedFile {
    std::string path;  // the temporary file
    int fd = -1;
    int slot = -1;
    bool committed = false;
    ~StagedFile() {
        if (!committed && !path.empty()) unlink(path.c_str());
        release_temporary(slot);
        if (fd >= 0) close(fd);
    }
};

// Creates TARGET.tmp.PID.XXXXXX (six random letters and digits) with create_mode less the
// umask, as open applies it (no umask call, which would race with other threads).
int create_temporary(const std::string& target, mode_t create_mode, std::string* path) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = target + kTemporaryInfix + std::to_string(getpid()) + ".";
        for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof(kLetters) - 1)];
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
        if (fd >= 0) {
            *path = name;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// Writes bytes to a new temporary file beside target. The file stays open and locked (the
// lock tells later runs that its writer lives) until the StagedFile ends.
// mode: the permission bits of the file it replaces; 0 for a new file (file.mode less the umask).
bool stage(const std::string& target, const OutputFile& file, mode_t mode, StagedFile* staged,
           std::string* error) {
    take_stop_signals();
    remove_leftovers(target);
    std::string temporary;
    // Signals wait while the file is made and named for the handler.
    sigset_t stop_signals, previous;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);
    staged->fd = create_temporary(target, mode == 0 ? file.mode : 0600, &temporary);
    const int saved = errno;
    if (staged->fd >= 0) {
        staged->path = temporary;
        staged->slot = hold_temporary(temporary);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (staged->fd < 0) {
        *error = cannot("write", file.path, saved);
        return false;
    }
    flock(staged->fd, LOCK_EX);
    const int fd = staged->fd;
    const bool written = file.pieces ? file.pieces([fd](std::string_view piece) { return write_all(fd, piece); })
                                     : write_all(fd, file.bytes);
    if ((mode != 0 && fchmod(fd, mode) != 0) || !written || fsync(fd) != 0) {
        *error = cannot("write", file.path, errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

// A failed close can lose the last bytes: it fails the write too.
bool close_staged(StagedFile* staged, const std::string& path, std::string* error) {
    const int fd = staged->fd;
    staged->fd = -1;
    if (close(fd) != 0) {
        *error = cannot("write", path, errno);
        return false;
    }
    return true;
}

// The rename is on disk only once the folder is.
void sync_folder(const std::string& path) {
    const int fd = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// The inputs of the running command, as declare_files took them.
struct DeclaredInput {
    InputFile file;
    dev_t device;
    ino_t inode;
};
std::mutex g_inputs_mutex;
std::vector<DeclaredInput> g_inputs;

// "" when target (the file a write to output would replace, or a path where none is yet) is
// none of the declared inputs; else why output may not be written.
std::string input_clash(const std::string& target, const std::string& output) {
    struct stat status;
    if (stat(target.c_str(), &status) != 0) return "";
    const std::lock_guard<std::mutex> lock(g_inputs_mutex);
    for (const DeclaredInput& input : g_inputs) {
        if (input.device == status.st_dev && input.inode == status.st_ino) {
            return "cannot write " + output + ": it is the same file as the input " + input.file.role + " (" +
                   input.file.path + ")";
        }
    }
    return "";
}

// The first failure of a write to standard output, kept for finish_standard_output, and
// whether a caller was given it to tell (write_standard_output), so it is told once.
std::atomic<int> g_standard_output_error{0};
std::atomic<bool> g_standard_output_error_told{false};

void note_standard_output_error(int error) {
    int none = 0;
    g_standard_output_error.compare_exchange_strong(none, error != 0 ? error : EIO);
}

}  // namespace

bool FileIdentity::operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

FileIdentity identity_of(const struct stat& status) {
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim};
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int open_input(const std::string& path, uint64_t max_size, struct stat* status, std::string* error) {
    // O_NONBLOCK: opening a FIFO waits for a writer otherwise.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = cannot("read", path, errno);
        return -1;
    }
    struct stat own;
    if (status == nullptr) status = &own;
    if (fstat(fd, status) != 0) {
        *error = cannot("read", path, errno);
    } else if (!S_ISREG(status->st_mode)) {
        *error = "cannot read " + not_regular(path, status->st_mode);
    } else if (static_cast<uint64_t>(status->st_size) > max_size) {
        *error = too_large(path, max_size);
    } else {
        // Reads of a regular file never block; the flag only mattered for the open.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    close(fd);
    return -1;
}

bool read_file(const std::string& path, std::string* bytes, std::string* error, uint64_t max_size,
               FileIdentity* identity) {
    struct stat status;
    const int fd = open_input(path, max_size, &status, error);
    if (fd < 0) return false;
    bool over = false;
    // Room for the bytes fstat counts (at most max_size), so that a large file is not copied
    // as it grows; the file may grow while it is read: the bound holds for the bytes, not
    // just the size.
    bytes->reserve(static_cast<size_t>(status.st_size));
    const bool read = read_to_end(fd, bytes, max_size, &over);
    const int saved = errno;
    close(fd);
    if (!read) {
        *error = over ? too_large(path, max_size) : cannot("read", path, saved != 0 ? saved : EIO);
        return false;
    }
    if (identity != nullptr) *identity = identity_of(status);
    return true;
}

bool read_file_start(const std::string& path, size_t count, std::string* bytes, std::string* error) {
    const int fd = open_input(path, UINT64_MAX, nullptr, error);
    if (fd < 0) return false;
    bytes->resize(count);
    size_t got = 0;
    while (got < count) {
        const ssize_t n = read(fd, bytes->data() + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = cannot("read", path, errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    bytes->resize(got);
    return true;
}

namespace {
const char kSignatureSuffix[] = ".sig";
constexpr size_t kSignatureSuffixSize = sizeof(kSignatureSuffix) - 1;

// Every signature file starts with its 16-bit header version, whose high byte is 0; no
// tuning file, which is text, holds a NUL byte.
bool looks_like_signature(const std::string& path, std::string_view start) {
    return path.size() > kSignatureSuffixSize &&
           path.compare(path.size() - kSignatureSuffixSize, kSignatureSuffixSize, kSignatureSuffix) == 0 &&
           start.substr(0, 640).find('\0') != std::string_view::npos;
}
}  // namespace

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool is_signature_file(const std::string& path) {
    std::string start, error;
    return read_file_start(path, 640, &start, &error) && looks_like_signature(path, start);
}

bool check_parameter_file(const std::string& path, std::string* error) {
    const int fd = open_input(path, INT32_MAX, nullptr, error);
    if (fd < 0) return false;
    close(fd);
    if (!is_signature_file(path)) return true;
    *error = path + " is a signature file, not a parameter file: give the file beside it, " +
             path.substr(0, path.size() - kSignatureSuffixSize);
    return false;
}

bool read_tuning_file(const std::string& path, std::string* bytes, std::string* error, FileIdentity* identity) {
    if (!read_file(path, bytes, error, kMaxInputSize, identity)) return false;
    if (!looks_like_signature(path, *bytes)) return true;
    const std::string tuning = path.substr(0, path.size() - kSignatureSuffixSize);
    *error = path + " is a signature file, not a tuning file: give the tuning file beside it, " + tuning;
    bytes->clear();
    return false;
}

bool read_standard_input(std::string* bytes, std::string* error, uint64_t max_size) {
    bool over = false;
    if (!read_to_end(STDIN_FILENO, bytes, max_size, &over)) {
        *error = over ? too_large("standard input", max_size) : cannot("read", "standard input", errno);
        return false;
    }
    return true;
}

int declare_files(const std::vector<InputFile>& inputs, const std::vector<std::string>& outputs) {
    {
        const std::lock_guard<std::mutex> lock(g_inputs_mutex);
        for (const InputFile& input : inputs) {
            struct stat status;  // stat opens nothing: a FIFO named as an input cannot stall it
            if (!input.path.empty() && stat(input.path.c_str(), &status) == 0) {
                g_inputs.push_back({input, status.st_dev, status.st_ino});
            }
        }
    }
    for (const std::string& output : outputs) {
        if (output.empty() || output == "-") continue;
        const std::string clash = input_clash(output, output);
        if (!clash.empty()) return fail(kExitOutput, "%s", clash.c_str());
    }
    return kExitOk;
}

bool write_file_atomically(const OutputFile& file, std::string* error) {
    return write_file_atomically(file, nullptr, error);
}

namespace {

// Standard output, piece by piece, checked as write_standard_output checks it.
bool write_standard_output_pieces(const PieceSource& pieces, std::string* error) {
    bool written = true;
    const bool made = pieces([&](std::string_view piece) { return written = write_standard_output(piece, error); });
    if (!made && written) *error = cannot("write", "standard output", EIO);
    return made && written;
}

}  // namespace

bool write_file_atomically(const OutputFile& file, const BeforeRename& before_rename, std::string* error) {
    if (file.path == "-") {
        return file.pieces ? write_standard_output_pieces(file.pieces, error) : write_standard_output(file.bytes, error);
    }
    std::string target;
    mode_t mode = 0;
    if (!resolve_target(file.path, !file.replaces_link, &target, &mode, error)) return false;
    if (!file.replaces_input) {
        *error = input_clash(target, file.path);
        if (!error->empty()) return false;
    }
    StagedFile staged;
    if (!stage(target, file, mode, &staged, error)) return false;
    if (before_rename && !before_rename(target, error)) return false;
    // Renamed while still locked, so a later run never takes it for a leftover.
    if (rename(staged.path.c_str(), target.c_str()) != 0) {
        *error = cannot("write", file.path, errno);
        return false;
    }
    staged.committed = true;
    if (!close_staged(&staged, file.path, error)) return false;
    sync_folder(target);
    return true;
}

bool write_new_files(const std::vector<OutputFile>& files, std::string* error) {
    std::vector<StagedFile> staged(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        if (!stage(files[i].path, files[i], 0, &staged[i], error)) return false;
    }
    // link() puts each file in place only where nothing is, symbolic links included; the
    // temporary names go away on every path.
    size_t linked = 0;
    for (; linked < files.size(); ++linked) {
        if (link(staged[linked].path.c_str(), files[linked].path.c_str()) != 0) {
            *error = errno == EEXIST ? files[linked].path + " exists; not overwritten"
                                     : cannot("write", files[linked].path, errno);
            break;
        }
    }
    if (linked < files.size()) {
        for (size_t i = 0; i < linked; ++i) unlink(files[i].path.c_str());
        return false;
    }
    for (const OutputFile& file : files) sync_folder(file.path);
    return true;
}

int write_output(const std::string* path, std::string_view bytes) {
    std::string error;
    const bool written = path != nullptr ? write_file_atomically({*path, bytes}, &error)
                                         : write_standard_output(bytes, &error);
    return written ? kExitOk : fail(kExitOutput, "%s", error.c_str());
}

int write_output(const std::string* path, const PieceSource& pieces) {
    std::string error;
    OutputFile file{path != nullptr ? *path : "-", {}};
    file.pieces = pieces;
    return write_file_atomically(file, &error) ? kExitOk : fail(kExitOutput, "%s", error.c_str());
}

bool write_standard_output(std::string_view text, std::string* error) {
    errno = 0;
    const bool written = fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (fflush(stdout) != 0 || !written) {
        const int saved = errno != 0 ? errno : EIO;
        note_standard_output_error(saved);
        g_standard_output_error_told = true;
        *error = cannot("write", "standard output", saved);
        return false;
    }
    return true;
}

void print_output(const char* format, ...) {
    va_list args;
    va_start(args, format);
    errno = 0;
    if (vfprintf(stdout, format, args) < 0 || ferror(stdout)) note_standard_output_error(errno);
    va_end(args);
}

int finish_standard_output(int status) {
    errno = 0;
    if (fflush(stdout) != 0 || ferror(stdout)) note_standard_output_error(errno);
    const int error = g_standard_output_error.load();
    if (error == 0) return status;
    if (!g_standard_output_error_told) print_error("cannot write standard output: %s", strerror(error));
    return status >= kExitUsage ? status : kExitOutput;
}
