// Reading inputs and writing outputs, the same way in every tool.
//
// Inputs are read only from regular files, opened without blocking (a FIFO or a device
// named as an input cannot stall or flood a tool) and within a stated bound.
//
// An output is written to a temporary file beside its target, flushed to disk and renamed
// over the target, so a run that fails (a full disk, the file-size limit, SIGINT or
// SIGTERM before the rename) leaves the target holding what it held before, or nothing,
// and never a part of a file. The target is the path itself, or, when the path is a
// symbolic link, the file the link leads to: the link stays a link. A path that exists and
// is neither a regular file nor a link to one (a directory, a device, a FIFO) is refused;
// "-" names standard output. The temporary file is TARGET.tmp.PID.XXXXXX, locked while it
// is written: SIGINT and SIGTERM remove it before the tool ends, and a later write to the
// same target removes such files left by a writer that no longer runs (its PID gone and
// the lock free). Only SIGKILL, or a machine that stops, can leave one behind.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The most a tool reads of one input file (a tuning file, a units file, a key): 64 MiB.
// A tuning file is a few kilobytes; the bound keeps a wrong path from exhausting memory.
constexpr uint64_t kMaxInputSize = uint64_t{64} << 20;

// The folder path lies in: "." for a bare name, "/" for a file at the root.
std::string folder_of(const std::string& path);

// What identifies the bytes a file held when it was read: a file replaced or rewritten
// since has another identity.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};
    bool operator==(const FileIdentity& other) const;
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};
FileIdentity identity_of(const struct stat& status);

// Opens path for reading when it is a regular file of at most max_size bytes, without
// blocking. The descriptor (close it), or -1 with "cannot read PATH: reason" in error:
// the system's reason, "it is a directory", "it is not a regular file (a FIFO)", or
// "it is larger than 64 MiB, the most this tool reads". status, when given, gets fstat's.
int open_input(const std::string& path, uint64_t max_size, struct stat* status, std::string* error);

// The whole file at path, under open_input's rules. False with error set as there, or
// "cannot read PATH: reason" when a read fails. identity, when given, is the file's as read.
bool read_file(const std::string& path, std::string* bytes, std::string* error,
               uint64_t max_size = kMaxInputSize, FileIdentity* identity = nullptr);

// The first count bytes of the regular file at path, or all of it when shorter; for a look
// at a file that may be far larger than the part looked at.
bool read_file_start(const std::string& path, size_t count, std::string* bytes, std::string* error);

// True when a and b both exist and are one file (the same device and inode): two names of
// it, a link to it, or the same path.
bool same_file(const std::string& a, const std::string& b);

// True when path names a signature file (a name ending in ".sig" and binary bytes at its
// start), the wrong file to give where a tuning file belongs.
bool is_signature_file(const std::string& path);

// Whether path can be read as a parameter file to sign or verify: open_input's error, or
// "P is a signature file, not a parameter file: give the file beside it, Q" in error, so
// that no one signs X.sig into X.sig.sig.
bool check_parameter_file(const std::string& path, std::string* error);

// A tuning file as every tool reads one: read_file, and a signature file given in its
// place refused, with "PATH.sig is a signature file, not a tuning file: give the tuning
// file beside it, PATH" in error.
bool read_tuning_file(const std::string& path, std::string* bytes, std::string* error,
                      FileIdentity* identity = nullptr);

// All of standard input, at most max_size bytes.
bool read_standard_input(std::string* bytes, std::string* error, uint64_t max_size = kMaxInputSize);

// --- The inputs of the running command, which no output replaces ---
//
// A command names the files it reads before it reads or writes anything; from then on no
// write of the process lands on one of them (the same device and inode: by its own name,
// through a symbolic link or as a hard link alike), or the run would destroy its own input.
// Only a command whose job is to replace an input in place (smartpa-tune set, the studio's
// save) writes over one, and says so in its OutputFile.

// A file the running command reads, named as its usage names it ("FILE", "--cert").
struct InputFile {
    std::string role;
    std::string path;
};

// Adds inputs to the inputs of the running command (one that does not exist is passed
// over: it cannot be read either), then checks each of outputs against all of them, as
// the write will: kExitOk, or kExitOutput after "cannot write OUT: it is the same file as
// the input ROLE (PATH)" on standard error. Empty outputs and "-" (standard output) are
// passed over. Safe to call while other threads write.
[[nodiscard]] int declare_files(const std::vector<InputFile>& inputs, const std::vector<std::string>& outputs);

// One piece of an output handed on as it is made; false when it cannot be written (errno
// says why), and the maker then stops.
using PieceSink = std::function<bool(std::string_view piece)>;
// Makes an output piece by piece, each handed to the sink; false when the sink refused one.
using PieceSource = std::function<bool(const PieceSink& sink)>;

struct OutputFile {
    std::string path;  // "-": standard output
    std::string_view bytes;
    mode_t mode = 0666;  // of a new file, less the umask (0600 for a secret); a replaced file keeps its own
    bool replaces_input = false;  // its job is to replace an input in place (set FILE, the studio's save)
    // A link at path is replaced by the new file, not written through: for a name a tool
    // makes of its own beside a file it was given (the studio's FILE~), never one the
    // user gave, so the link's target is nothing the user asked to write.
    bool replaces_link = false;
    // When set, the bytes are these, written as they are made in place of bytes: an output
    // far larger than what it is made of is never held whole.
    PieceSource pieces = {};
};

// Replaces (or creates) the target of file.path with file.bytes, as the top of this file
// says. False, with "cannot write PATH: reason" in error, when it cannot (the reason may
// be "it is a directory", "it is not a regular file (a character device); write - for
// standard output", "it is the same file as the input ROLE (PATH)" unless
// file.replaces_input, or the system's); the target is then as it was, and no temporary
// file is left. Safe to call from several threads at once for different targets.
bool write_file_atomically(const OutputFile& file, std::string* error);

// The same, with before_rename called with the target once the bytes are on disk, just
// before the rename: false (with error set) leaves the target as it is. For a writer that
// must know the target still holds what it read (the studio's save).
using BeforeRename = std::function<bool(const std::string& target, std::string* error)>;
bool write_file_atomically(const OutputFile& file, const BeforeRename& before_rename, std::string* error);

// Creates every file, never over an existing one (nor through a link): all are written, or
// none is left.
bool write_new_files(const std::vector<OutputFile>& files, std::string* error);

// What every command's output goes to: path, written by write_file_atomically, or standard
// output when path is null or "-". kExitOk, or kExitOutput after the reason on standard
// error.
int write_output(const std::string* path, std::string_view bytes);
int write_output(const std::string* path, const PieceSource& pieces);

// Standard output, checked. Each tool writes it only through these two, and the command
// runner (options.h) ends every command with finish_standard_output, so that output that
// cannot be written (a full disk, a closed pipe) ends the tool with status 4.

// text on standard output, flushed; false, with "cannot write standard output: reason" in
// error, when it cannot be written. A failure is also kept for finish_standard_output.
bool write_standard_output(std::string_view text, std::string* error);

// printf to standard output (buffered); a failure is kept for finish_standard_output.
void print_output(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Flushes standard output. When anything written to it was lost: prints "cannot write
// standard output: reason" (unless write_standard_output gave that failure to its caller
// to tell) and returns kExitOutput, unless status already tells a failure (2 and up),
// which stays. Otherwise returns status.
int finish_standard_output(int status);
