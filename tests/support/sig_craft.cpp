/*
 * Builds signed parameter files for tests and runs programs, collecting what they print.
 * make_sig() lays out the fixed part, two extra blocks and the payload, then fills in two
 * signatures, each computed over the buffer's bytes as they stand at that moment. A field changed
 * later under a signature therefore needs that signature made again. The remaining helpers handle
 * scratch files and child processes.
 */
#include "sig_craft.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "param_sig.h"

namespace {

EVP_PKEY* read_key(const char* path) {
    BIO* bio = BIO_new_file(path, "r");
    EVP_PKEY* key = bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr)
                                   : nullptr;
    BIO_free(bio);
    // A file that can't be opened and one without a readable private key both end here, so callers
    // never see null.
    if (key == nullptr) {
        fprintf(stderr, "cannot read the key %s\n", path);
        abort();
    }
    return key;
}

}  // namespace

// Read on the first call and then shared for the life of the process: callers borrow the key and
// must not free it.
EVP_PKEY* dev_root_key() {
    static EVP_PKEY* key = read_key(SMARTPA_SOURCE_DIR "/keys/dev/root_private.pem");
    return key;
}

EVP_PKEY* dev_user_key() {
    static EVP_PKEY* key = read_key(SMARTPA_SOURCE_DIR "/keys/dev/user_private.pem");
    return key;
}

std::string public_key_der(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_PublicKey allocates the buffer itself, which is why it is released
    // with OPENSSL_free. An error gives a length of zero or less, and so an empty string.
    const int length = i2d_PublicKey(key, &der);
    std::string bytes(reinterpret_cast<char*>(der), length > 0 ? length : 0);
    OPENSSL_free(der);
    return bytes;
}

std::string sha256(const std::string& bytes) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), sizeof(digest));
}

std::string sign_sha256(EVP_PKEY* key, const std::string& message) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::string signature(EVP_PKEY_size(key), '\0');
    // Goes in as the room available, the largest signature this key can make, and comes back as
    // the bytes written; the resize below drops the rest.
    size_t length = signature.size();
    if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        abort();
    }
    EVP_MD_CTX_free(context);
    signature.resize(length);
    return signature;
}

// Lowest byte first: 0x1234 with width 2 is stored as 0x34, 0x12. The string must already reach
// offset + width, since nothing here grows it.
void put_le(std::string& bytes, size_t offset, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

uint32_t get_le(const std::string& bytes, size_t offset, int width) {
    uint32_t value = 0;
    // Starts at the highest byte: 0x34, 0x12 gives 0x12, then 0x1234. The unsigned cast keeps a
    // byte such as 0x80 from being sign-extended over the higher bits.
    for (int i = width - 1; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    }
    return value;
}

uint32_t crc32_mpeg2(const std::string& bytes) {
    return smartpa_crc32_mpeg2(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string sig_layout(const SigRecipe& recipe) {
    // The payload opens with the digest of the parameter bytes, so with an empty tail it is 32
    // bytes long, and with empty extras too the total size is SIG_FIXED_SIZE + 32.
    const std::string payload = sha256(recipe.param) + recipe.payload_tail;
    std::string sig(SIG_FIXED_SIZE, '\0');
    put_le(sig, SIG_HEADER_VERSION_OFFSET, recipe.header_version, 2);
    put_le(sig, SIG_TOTAL_SIZE_OFFSET,
           static_cast<uint32_t>(SIG_FIXED_SIZE + recipe.extra_a.size() + recipe.extra_b.size() +
                                 payload.size()),
           4);
    // Without the marker, its field and the payload digest stay zero; the CRC below is written
    // either way.
    if (recipe.marker) {
        sig.replace(SIG_PAYLOAD_MARKER_OFFSET, SIG_PAYLOAD_MARKER_SIZE, SIG_PAYLOAD_MARKER,
                    SIG_PAYLOAD_MARKER_SIZE);
        sig.replace(SIG_PAYLOAD_SHA256_OFFSET, 32, sha256(payload));
    }
    put_le(sig, SIG_EXTRA_A_SIZE_OFFSET, static_cast<uint32_t>(recipe.extra_a.size()), 4);
    put_le(sig, SIG_EXTRA_B_SIZE_OFFSET, static_cast<uint32_t>(recipe.extra_b.size()), 4);
    put_le(sig, SIG_PAYLOAD_SIZE_OFFSET, static_cast<uint32_t>(payload.size()), 4);
    put_le(sig, SIG_PAYLOAD_CRC_OFFSET, crc32_mpeg2(payload), 4);
    sig.replace(SIG_USER_INFO_OFFSET, 13, "test user key");
    // Each replacement must be as long as the range it replaces. A key of another length would
    // shift everything behind it away from its offset.
    sig.replace(SIG_USER_KEY_OFFSET, SIG_KEY_SIZE, public_key_der(dev_user_key()));
    if (recipe.scoped) {
        sig.replace(SIG_SCOPE_MARKER_OFFSET, SIG_SCOPE_MARKER_SIZE, SIG_SCOPE_MARKER,
                    SIG_SCOPE_MARKER_SIZE);
        put_le(sig, SIG_SECURITY_VERSION_OFFSET, recipe.security_version, 4);
        // Copies just the name's own length, so the rest of the field stays zero.
        sig.replace(SIG_PRODUCT_OFFSET, recipe.product.size(), recipe.product);
    }
    if (recipe.key_version) {
        sig.replace(SIG_KEY_VERSION_MARKER_OFFSET, SIG_KEY_VERSION_MARKER_SIZE,
                    SIG_KEY_VERSION_MARKER, SIG_KEY_VERSION_MARKER_SIZE);
        put_le(sig, SIG_KEY_VERSION_OFFSET, *recipe.key_version, 4);
    }

    return sig + recipe.extra_a + recipe.extra_b + payload;
}

void sign_user_info(std::string& sig, EVP_PKEY* root) {
    sig.replace(SIG_USER_INFO_SIGNATURE_OFFSET, SIG_SIGNATURE_SIZE,
                sign_sha256(root, sig.substr(SIG_USER_INFO_OFFSET, SIG_USER_INFO_SIZE)));
}

// Covers the first SIG_HEADER_SIZE bytes, so it comes after all edits to them.
void sign_header(std::string& sig, EVP_PKEY* user) {
    sig.replace(SIG_HEADER_SIGNATURE_OFFSET, SIG_SIGNATURE_SIZE,
                sign_sha256(user, sig.substr(0, SIG_HEADER_SIZE)));
}

std::string make_sig(const SigRecipe& recipe) {
    std::string sig = sig_layout(recipe);
    sign_user_info(sig);
    sign_header(sig);
    return sig;
}

bool write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing before the test brings out write errors still hidden by buffering; a failed open
    // also yields false.
    return static_cast<bool>(out.flush());
}

bool write_signed_file(const std::string& path, const std::string& param_bytes) {
    // The .sig is written only if the parameter file was.
    return write_bytes(path, param_bytes) &&
           write_bytes(path + ".sig", make_sig(SigRecipe(param_bytes)));
}

// A missing file reads as an empty string, just like an empty one.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The names include "." and "..", so an empty set means the directory couldn't be opened.
std::set<std::string> directory_names(const std::string& path) {
    std::set<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) names.insert(entry->d_name);
    closedir(dir);
    return names;
}

std::string make_scratch_dir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/smartpa-sig-XXXXXX";
    // mkdtemp creates the directory and overwrites the X's in place, so pattern then holds the
    // real path.
    if (mkdtemp(pattern.data()) == nullptr) abort();
    return pattern;
}

void remove_tree(const std::string& path) {
    // FTW_DEPTH visits contents before their directory, which remove() needs to be empty. FTW_PHYS
    // removes symbolic links themselves instead of following them. A failed remove() ends the
    // walk.
    nftw(
        path.c_str(),
        [](const char* name, const struct stat*, int, struct FTW*) { return remove(name); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

RunResult run_program(const std::vector<std::string>& argv, rlim_t file_size_limit) {
    RunResult result;
    std::vector<char*> args;
    // These pointers borrow from argv's strings, which must stay unchanged until the exec.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Pipes, not files: the file-size limit would cut files of the output too.
    int out_pipe[2], err_pipe[2];
    // Close-on-exec drops the original pipe ends in the new program; the copies dup2 makes on 1
    // and 2 don't inherit the flag and stay open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // Set after the fork, so the limit binds the child and not the test process.
        const struct rlimit limit = {file_size_limit, file_size_limit};
        if ((file_size_limit != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &limit) != 0) ||
            dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0) {
            _exit(127);
        }
        execvp(args[0], args.data());
        // Reached only if execvp fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // While the parent held a write end, its reads would never see end of file and the loop below
    // wouldn't finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    // Both pipes are drained together: reading one to its end first could hang once the child
    // fills the other and blocks. A failed fork skips the loop.
    for (int open_pipes = 2; pid > 0 && open_pipes > 0;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[65536];
            const ssize_t got = read(fds[i].fd, chunk, sizeof(chunk));
            if (got > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // poll ignores negative descriptors, so a finished pipe is not reported again.
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    struct rusage usage {};
    // Waiting after the pipes are drained lets the child finish writing. If a signal killed it,
    // exit_code keeps its initial value.
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        result.peak_resident_kib = usage.ru_maxrss;
        if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    }
    return result;
}

RunResult run_built_program(const std::string& name, const std::vector<std::string>& args,
                            rlim_t file_size_limit) {
    // The emulator setting may hold several words, each its own argument; if blank, the built
    // program itself comes first.
    std::vector<std::string> argv = words(SMARTPA_TOOL_EMULATOR);
    argv.push_back(SMARTPA_BINARY_DIR "/" + name);
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, file_size_limit);
}
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}
