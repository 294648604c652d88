#include "plugin_file.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "build_settings_note.h"
#include "param_sig.h"

namespace {

// This process's ELF class, byte order and machine.
constexpr unsigned char kOwnClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kOwnByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char kOwnByteOrder = ELFDATA2MSB;
#endif
#if defined(__x86_64__)
constexpr unsigned kOwnMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kOwnMachine = EM_AARCH64;
#elif defined(__arm__)
constexpr unsigned kOwnMachine = EM_ARM;
#elif defined(__i386__)
constexpr unsigned kOwnMachine = EM_386;
#elif defined(__riscv)
constexpr unsigned kOwnMachine = EM_RISCV;
#else
#error "the ELF machine of this target is not known here"
#endif

std::string machine_name(unsigned machine) {
    switch (machine) {
        case EM_X86_64: return "x86-64";
        case EM_AARCH64: return "aarch64";
        case EM_ARM: return "arm";
        case EM_386: return "i386";
        case EM_RISCV: return "riscv";
        case EM_MIPS: return "mips";
        case EM_PPC64: return "ppc64";
        case EM_S390: return "s390";
    }
    return "ELF machine " + std::to_string(machine);
}

// A sanitizer whose run-time must be the program's first library: a library that needs it
// loads only into a program that has it (else the run-time ends the process).
struct Sanitizer {
    const char* library;  // the start of the run-time's file name, as DT_NEEDED gives it
    const char* name;
    const char* entry;  // a symbol the run-time defines once it is in the process
};
constexpr Sanitizer kSanitizers[] = {
    {"libasan.so", "AddressSanitizer", "__asan_init"},
    {"libclang_rt.asan", "AddressSanitizer", "__asan_init"},
    {"libhwasan.so", "HWAddressSanitizer", "__hwasan_init"},
    {"libclang_rt.hwasan", "HWAddressSanitizer", "__hwasan_init"},
    {"libtsan.so", "ThreadSanitizer", "__tsan_init"},
    {"libclang_rt.tsan", "ThreadSanitizer", "__tsan_init"},
};

// A file opened to be read as ELF, closed when it goes.
struct ElfFile {
    int fd = -1;
    uint64_t size = 0;
    unsigned char ident[EI_NIDENT] = {};
    ElfFile() = default;
    ElfFile(const ElfFile&) = delete;
    ElfFile& operator=(const ElfFile&) = delete;
    ~ElfFile() {
        if (fd >= 0) close(fd);
    }
};

// count bytes at offset, or false when the file ends before them or a read fails.
bool read_at(int fd, uint64_t offset, void* bytes, size_t count) {
    for (size_t got = 0; got < count;) {
        const ssize_t n = pread(fd, static_cast<char*>(bytes) + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// True when [offset, offset + count) lies inside a file of size bytes; sizes from the file
// are untrusted, so the sum is never formed.
bool inside(uint64_t offset, uint64_t count, uint64_t size) { return count <= size && offset <= size - count; }

std::string cut_short(const std::string& what, uint64_t end, uint64_t size) {
    return "it is cut short: " + what + " ends at byte " + std::to_string(end) + ", and the file has " +
           std::to_string(size) + " bytes";
}

// The names of the libraries the dynamic section needs (DT_NEEDED); "" or the reason they
// cannot be read.
std::string needed_libraries(int fd, const std::vector<ElfW(Phdr)>& headers, uint64_t size,
                             std::vector<std::string>* names) {
    const ElfW(Phdr)* dynamic = nullptr;
    for (const ElfW(Phdr)& header : headers) {
        if (header.p_type == PT_DYNAMIC) dynamic = &header;
    }
    if (dynamic == nullptr) return "it is not a shared library: it has no dynamic section";
    if (!inside(dynamic->p_offset, dynamic->p_filesz, size)) {
        return cut_short("its dynamic section", dynamic->p_offset + dynamic->p_filesz, size);
    }
    std::vector<ElfW(Dyn)> entries(dynamic->p_filesz / sizeof(ElfW(Dyn)));
    if (!read_at(fd, dynamic->p_offset, entries.data(), entries.size() * sizeof(ElfW(Dyn)))) {
        return "its dynamic section cannot be read";
    }
    uint64_t strings_address = 0, strings_size = 0;
    std::vector<uint64_t> needed;
    for (const ElfW(Dyn)& entry : entries) {
        if (entry.d_tag == DT_NULL) break;
        if (entry.d_tag == DT_NEEDED) needed.push_back(entry.d_un.d_val);
        if (entry.d_tag == DT_STRTAB) strings_address = entry.d_un.d_ptr;
        if (entry.d_tag == DT_STRSZ) strings_size = entry.d_un.d_val;
    }
    if (needed.empty()) return "";
    // The string table is named by its address once loaded: the loadable segment that holds
    // it gives its place in the file.
    for (const ElfW(Phdr)& header : headers) {
        if (header.p_type != PT_LOAD || strings_address < header.p_vaddr ||
            !inside(strings_address - header.p_vaddr, strings_size, header.p_filesz)) {
            continue;
        }
        std::string strings(strings_size, '\0');
        if (!read_at(fd, header.p_offset + (strings_address - header.p_vaddr), strings.data(), strings.size())) {
            return "its dynamic section cannot be read";
        }
        for (const uint64_t offset : needed) {
            if (offset < strings.size()) names->push_back(strings.c_str() + offset);
        }
        return "";
    }
    return "its dynamic section names no string table inside the file";
}

// "" when the open file fd is a regular file, whose size is then *size; else why not.
std::string regular_file_fault(int fd, uint64_t* size) {
    struct stat status;
    if (fstat(fd, &status) != 0) return strerror(errno);
    if (S_ISDIR(status.st_mode)) return "it is a directory";
    if (!S_ISREG(status.st_mode)) {
        return std::string("it is not a regular file (") +
               (S_ISFIFO(status.st_mode)  ? "a FIFO"
                : S_ISCHR(status.st_mode) ? "a character device"
                : S_ISBLK(status.st_mode) ? "a block device"
                : S_ISSOCK(status.st_mode) ? "a socket"
                                           : "no file") +
               ")";
    }
    *size = static_cast<uint64_t>(status.st_size);
    return "";
}

// Opens path without blocking (opening a FIFO waits for a writer otherwise) and reads its
// ELF identification: "" when it is a regular file that begins as an ELF file; else why
// not. file->fd stays -1 when the file cannot be opened at all.
std::string open_elf(const std::string& path, ElfFile* file) {
    file->fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file->fd < 0) return std::string("cannot open it: ") + strerror(errno);
    if (const std::string fault = regular_file_fault(file->fd, &file->size); !fault.empty()) return fault;
    if (!read_at(file->fd, 0, file->ident, sizeof(file->ident)) || memcmp(file->ident, ELFMAG, SELFMAG) != 0) {
        return "it is not an ELF file";
    }
    return "";
}

std::string byte_order_fault(const unsigned char* ident) {
    if (ident[EI_DATA] == kOwnByteOrder) return "";
    return std::string("its byte order is not this program's ") +
           (kOwnByteOrder == ELFDATA2LSB ? "little-endian" : "big-endian") + " one";
}

// The program headers that header, read from an ELF file of class Ehdr, Phdr, places in the
// file; "" or why they cannot be had.
template <typename Ehdr, typename Phdr>
std::string read_program_headers(int fd, uint64_t size, const Ehdr& header, std::vector<Phdr>* headers) {
    if (header.e_phentsize != sizeof(Phdr)) return "its program headers are not of its class";
    const uint64_t table_size = uint64_t{header.e_phnum} * sizeof(Phdr);
    if (!inside(header.e_phoff, table_size, size)) {
        return cut_short("its table of program headers", header.e_phoff + table_size, size);
    }
    headers->resize(header.e_phnum);
    if (!read_at(fd, header.e_phoff, headers->data(), table_size)) return "its program headers cannot be read";
    return "";
}

// The descriptor of the first note of owner and type in the note segments of an ELF file of
// class Ehdr, Phdr, Nhdr, in this machine's byte order; "" or why it cannot be had.
template <typename Ehdr, typename Phdr, typename Nhdr>
std::string find_note(int fd, uint64_t size, const char* owner, uint32_t type, std::string* descriptor) {
    Ehdr header;
    if (!read_at(fd, 0, &header, sizeof(header))) return cut_short("its ELF header", sizeof(header), size);
    std::vector<Phdr> headers;
    if (const std::string fault = read_program_headers(fd, size, header, &headers); !fault.empty()) return fault;
    const size_t owner_size = strlen(owner) + 1;
    for (const Phdr& segment : headers) {
        if (segment.p_type != PT_NOTE) continue;
        if (!inside(segment.p_offset, segment.p_filesz, size)) {
            return cut_short("its note segment", segment.p_offset + segment.p_filesz, size);
        }
        // A note segment holds a few small notes; one of a megabyte is no plug-in's.
        if (segment.p_filesz > (1u << 20)) return "its note segment is larger than any plug-in's";
        std::string notes(segment.p_filesz, '\0');
        if (!read_at(fd, segment.p_offset, notes.data(), notes.size())) return "its notes cannot be read";
        // The descriptor and the next note start at the segment's alignment: 8 for some
        // notes of 64-bit files (the GNU property note), else 4.
        const uint64_t align = segment.p_align == 8 ? 8 : 4;
        const auto aligned = [align](uint64_t n) { return (n + align - 1) / align * align; };
        for (uint64_t at = 0; notes.size() - at >= sizeof(Nhdr);) {
            Nhdr note;
            memcpy(&note, notes.data() + at, sizeof(note));
            const uint64_t name_at = at + sizeof(note);
            if (!inside(name_at, note.n_namesz, notes.size())) return "its note segment holds a note cut short";
            const uint64_t descriptor_at = aligned(name_at + note.n_namesz);
            if (!inside(descriptor_at, note.n_descsz, notes.size())) {
                return "its note segment holds a note cut short";
            }
            if (note.n_type == type && note.n_namesz == owner_size &&
                memcmp(notes.data() + name_at, owner, owner_size) == 0) {
                descriptor->assign(notes.data() + descriptor_at, note.n_descsz);
                return "";
            }
            at = aligned(descriptor_at + note.n_descsz);
        }
    }
    return "it records no build settings: it is no plug-in, or one built before plug-ins recorded them";
}

bool parse_floor(const std::string& text, uint32_t* value) {
    if (!smartpa_is_floor_text(text.c_str())) return false;
    *value = smartpa_floor_value(text.c_str());
    return true;
}

bool parse_switch(const std::string& text, bool* value) {
    if (text != "true" && text != "false") return false;
    *value = text == "true";
    return true;
}

// The settings of the note's text, "" or what is wrong with them.
std::string parse_settings(const std::string& descriptor, PluginBuildSettings* settings) {
    PluginBuildSettings parsed;
    const std::string text = descriptor.substr(0, descriptor.find('\0'));
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        const size_t equals = line.find('=');
        if (equals == std::string::npos) return "its build settings hold a line that is no setting: " + line;
        parsed.recorded.emplace_back(line.substr(0, equals), line.substr(equals + 1));
        at = end + 1;
    }
    for (int key = 0; key < SMARTPA_SETTING_COUNT; ++key) {
        const char* name = SMARTPA_SETTINGS_KEYS[key];
        const std::string* value = nullptr;
        for (const auto& entry : parsed.recorded) {
            if (entry.first == name) value = &entry.second;
        }
        if (value == nullptr) return std::string("its build settings lack ") + name;
        bool valid = true;
        switch (static_cast<SmartpaSetting>(key)) {
            case SMARTPA_SETTING_PRODUCT: parsed.product = *value; break;
            case SMARTPA_SETTING_MIN_SECURITY_VERSION: valid = parse_floor(*value, &parsed.min_security_version); break;
            case SMARTPA_SETTING_MIN_KEY_VERSION: valid = parse_floor(*value, &parsed.min_key_version); break;
            case SMARTPA_SETTING_ALLOW_UNSCOPED: valid = parse_switch(*value, &parsed.allow_unscoped); break;
            case SMARTPA_SETTING_REQUIRE_PAYLOAD_DIGEST:
                valid = parse_switch(*value, &parsed.require_payload_digest);
                break;
            case SMARTPA_SETTING_ROOT_KEY_SHA256:
                parsed.root_key_sha256 = *value;
                valid = value->size() == 64 && value->find_first_not_of("0123456789abcdef") == std::string::npos;
                break;
            case SMARTPA_SETTING_NVRAM_TABLE_LIBRARY:
                parsed.nvram_table_library = *value;
                valid = !value->empty();
                break;
            case SMARTPA_SETTING_COUNT: break;
        }
        if (!valid) return std::string("its build settings give ") + name + " as '" + *value + "'";
    }
    *settings = std::move(parsed);
    return "";
}

}  // namespace

std::string read_plugin_build_settings(const std::string& path, PluginBuildSettings* settings) {
    ElfFile file;
    if (const std::string fault = open_elf(path, &file); !fault.empty()) return fault;
    if (const std::string fault = byte_order_fault(file.ident); !fault.empty()) return fault;
    std::string descriptor;
    const unsigned char elf_class = file.ident[EI_CLASS];
    const std::string fault =
        elf_class == ELFCLASS64
            ? find_note<Elf64_Ehdr, Elf64_Phdr, Elf64_Nhdr>(file.fd, file.size, SMARTPA_SETTINGS_NOTE_OWNER,
                                                            SMARTPA_SETTINGS_NOTE_TYPE, &descriptor)
        : elf_class == ELFCLASS32
            ? find_note<Elf32_Ehdr, Elf32_Phdr, Elf32_Nhdr>(file.fd, file.size, SMARTPA_SETTINGS_NOTE_OWNER,
                                                            SMARTPA_SETTINGS_NOTE_TYPE, &descriptor)
            : "it is an ELF file of an unknown class";
    return fault.empty() ? parse_settings(descriptor, settings) : fault;
}

std::string build_settings_summary(const PluginBuildSettings& settings) {
    std::string text;
    for (const auto& [key, value] : settings.recorded) {
        text += (text.empty() ? "" : ", ") + key + " " + (value.empty() ? "(none)" : value);
    }
    return text;
}

std::string plugin_file_fault(const std::string& path) {
    ElfFile file;
    const std::string fault = open_elf(path, &file);
    if (file.fd < 0) return "";  // the loader cannot open it either, and says why in its words
    if (!fault.empty()) return fault;
    const int fd = file.fd;
    const uint64_t size = file.size;
    const unsigned char* ident = file.ident;
    if (ident[EI_CLASS] != kOwnClass) {
        const char* bits = ident[EI_CLASS] == ELFCLASS32 ? "32" : ident[EI_CLASS] == ELFCLASS64 ? "64" : "an unknown";
        return std::string("it is a ") + bits + "-bit ELF file, and this program is " +
               (kOwnClass == ELFCLASS64 ? "64" : "32") + "-bit";
    }
    if (const std::string order = byte_order_fault(ident); !order.empty()) return order;
    ElfW(Ehdr) header;
    if (!read_at(fd, 0, &header, sizeof(header))) return cut_short("its ELF header", sizeof(header), size);
    if (header.e_machine != kOwnMachine) {
        return "it is built for " + machine_name(header.e_machine) + ", not for " + machine_name(kOwnMachine) +
               " as this program is";
    }
    if (header.e_type != ET_DYN) {
        return header.e_type == ET_EXEC ? "it is a program, not a shared library" : "it is not a shared library";
    }
    std::vector<ElfW(Phdr)> headers;
    if (const std::string fault = read_program_headers(fd, size, header, &headers); !fault.empty()) return fault;
    for (size_t i = 0; i < headers.size(); ++i) {
        const ElfW(Phdr)& segment = headers[i];
        // The loader maps a loadable segment past the file's end, and its first touch there
        // is SIGBUS.
        if (segment.p_type == PT_LOAD && !inside(segment.p_offset, segment.p_filesz, size)) {
            return cut_short("its loadable segment " + std::to_string(i), segment.p_offset + segment.p_filesz, size);
        }
    }

    std::vector<std::string> needed;
    if (const std::string fault = needed_libraries(fd, headers, size, &needed); !fault.empty()) return fault;
    for (const std::string& library : needed) {
        for (const Sanitizer& sanitizer : kSanitizers) {
            if (library.compare(0, strlen(sanitizer.library), sanitizer.library) == 0 &&
                dlsym(RTLD_DEFAULT, sanitizer.entry) == nullptr) {
                return std::string("it is built with ") + sanitizer.name + " (it needs " + library +
                       "), and this program is not: load it from a program built with the same sanitizer";
            }
        }
    }
    return "";
}
