/*
 * Answers the module's platform calls from one shared DeviceFakes object, which a case fills
 * before the calls and inspects afterwards. Loader calls that do not concern the table library go
 * on to the real loader. A few file-level variables tie calls together: a failed dlopen arms the
 * next dlerror, and the handles given out are remembered so that the closing calls can recognise
 * them. A reset has to come before a case's setup, since it replaces the whole object. The shared
 * state has no lock, so calls must not overlap.
 */
#include "device_fakes.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "platform.h"

// C linkage keeps the plain symbol name that callers look up, and default visibility exports it
// even in a build that hides symbols.
#define FAKE extern "C" __attribute__((visibility("default")))

namespace {

constexpr char kTableName[] = "libcustom_nvram.so";
// Handed out with each record and compared at close, to show that the caller returned the whole
// handle and not just the descriptor.
constexpr uint8_t kServiceData[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// Distinct addresses; the fakes only compare them.
char fake_mixer_object;
mixer* const kFakeMixer = reinterpret_cast<mixer*>(&fake_mixer_object);

void* table_handle = nullptr;
int record_fd = -1;
char load_error_text[256];
bool load_error_pending = false;
size_t readiness_try = 0;

template <typename Fn>
Fn real(const char* name) {
    // RTLD_NEXT searches the objects after this one, so a fake finds the real function; an
    // ordinary lookup could return the fake itself and recurse.
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

const char* table_path(NvramTable table) {
    switch (table) {
        case NvramTable::kComplete:
            return NVRAM_TABLE_COMPLETE_PATH;
        case NvramTable::kLidOnly:
            return NVRAM_TABLE_LID_ONLY_PATH;
        case NvramTable::kDefaultOnly:
            return NVRAM_TABLE_DEFAULT_ONLY_PATH;
        case NvramTable::kMissing:
            break;
    }
    return nullptr;
}

int open_record_descriptor() {
    DeviceFakes& fakes = device_fakes();
    switch (fakes.descriptor) {
        case RecordDescriptor::kReadable: {
            const int fd = memfd_create("nvram_record", MFD_CLOEXEC);
            if (fd < 0) return -1;
            const std::string& bytes = fakes.record_bytes;
            // Writing leaves the offset at the end, so without the seek back to 0 the reader would
            // see end of file at once.
            if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
                lseek(fd, 0, SEEK_SET) != 0) {
                close(fd);
                return -1;
            }
            return fd;
        }
        case RecordDescriptor::kWriteOnly:
            return open("/dev/null", O_WRONLY | O_CLOEXEC);
        case RecordDescriptor::kGiven:
            return fakes.given_fd;
        case RecordDescriptor::kNone:
            break;
    }
    return -1;
}

// A control handle is really the address of its value vector in the controls map, so the name is
// found by comparing addresses. Map nodes do not move when others are added, so a handle holds
// until its control is removed or the fakes are reset.
std::string control_name(const mixer_ctl* ctl) {
    for (const auto& [name, values] : device_fakes().controls) {
        if (reinterpret_cast<const mixer_ctl*>(&values) == ctl) return name;
    }
    return "?";
}

}  // namespace

DeviceFakes& device_fakes() {
    static DeviceFakes fakes;
    return fakes;
}

void reset_device_fakes() {
    device_fakes() = DeviceFakes{};
    // These two live outside DeviceFakes, so assigning a fresh object does not clear them.
    readiness_try = 0;
    load_error_pending = false;
}

void reset_device_fakes_to_working(int32_t value, int t0_sel, int chip_rev) {
    reset_device_fakes();
    DeviceFakes& fakes = device_fakes();
    fakes.readiness = {std::string("Ready")};
    fakes.record_bytes = le32_bytes(value);
    fakes.controls = {{"T0_SEL", {t0_sel}}, {"Chip_Rev", {chip_rev}}};
}

int count_calls(const std::string& prefix) {
    int count = 0;
    for (const std::string& call : device_fakes().calls) {
        // A prefix also matches longer arguments: "usleep 1" counts "usleep 100000". A call
        // shorter than the prefix does not match.
        if (call.compare(0, prefix.size(), prefix) == 0) ++count;
    }
    return count;
}

std::string le32_bytes(int32_t value) {
    // Going through unsigned gives negative values well-defined bytes. For example, 26756096 is
    // 0x01984400 and becomes 00 44 98 01; the leading zero survives because the string is built
    // from a character list.
    const uint32_t word = static_cast<uint32_t>(value);
    return {static_cast<char>(word & 0xFF), static_cast<char>(word >> 8 & 0xFF),
            static_cast<char>(word >> 16 & 0xFF), static_cast<char>(word >> 24 & 0xFF)};
}

FAKE void* dlopen(const char* file, int flags) {
    static const auto real_dlopen = real<void* (*)(const char*, int)>("dlopen");
    // Only the exact bare name is faked. Null, which asks for the main program, and other paths go
    // to the real loader unrecorded.
    if (file == nullptr || strcmp(file, kTableName) != 0) return real_dlopen(file, flags);

    DeviceFakes& fakes = device_fakes();
    fakes.calls.push_back(std::string("dlopen ") + file);
    fakes.dlopen_flags.push_back(flags);
    const char* path = table_path(fakes.table);
    if (path == nullptr) {
        load_error_pending = true;
        return nullptr;
    }
    // The caller's flags are only recorded; the table loads with fixed ones. If this load fails,
    // load_error_pending is not set, so dlerror can report the loader's own message.
    void* handle = real_dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) {
        table_handle = handle;
        ++fakes.open_tables;
    }
    return handle;
}

FAKE char* dlerror() {
    static const auto real_dlerror = real<char* (*)()>("dlerror");
    DeviceFakes& fakes = device_fakes();
    fakes.calls.push_back("dlerror");
    char* real_error = real_dlerror();  // clears the loader's own state either way
    if (!load_error_pending) return real_error;
    // The faked error is given once, as with the real dlerror, even when its text is null.
    load_error_pending = false;
    if (!fakes.load_error) return nullptr;
    snprintf(load_error_text, sizeof(load_error_text), "%s", fakes.load_error->c_str());
    return load_error_text;
}

FAKE int dlclose(void* handle) {
    static const auto real_dlclose = real<int (*)(void*)>("dlclose");
    if (table_handle != nullptr && handle == table_handle) {
        device_fakes().calls.push_back("dlclose");
        // Opening the same library again yields the same handle, so it stays recognised until the
        // last open is balanced.
        if (--device_fakes().open_tables == 0) table_handle = nullptr;
    }
    return real_dlclose(handle);
}

FAKE int property_get(const char* key, char* value, const char* default_value) {
    DeviceFakes& fakes = device_fakes();
    fakes.calls.push_back(std::string("property_get ") + key);
    if (default_value != nullptr) fakes.property_default_given = true;

    std::optional<std::string> answer;
    if (strcmp(key, "vendor.service.nvram_init") == 0 && !fakes.readiness.empty()) {
        // The index stops at the last entry: with two entries, tries 0, 1 and 2 read entries 0, 1
        // and 1.
        answer = fakes.readiness[std::min(readiness_try, fakes.readiness.size() - 1)];
        ++readiness_try;
    }
    std::string text = answer ? *answer : default_value != nullptr ? default_value : "";
    // Leaves room for the terminator within PROPERTY_VALUE_MAX; the returned length does not count
    // it.
    text.resize(std::min<size_t>(text.size(), PROPERTY_VALUE_MAX - 1));
    memcpy(value, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

FAKE int usleep(useconds_t microseconds) {
    // Returns at once, so waits between retries cost the tests no time.
    device_fakes().calls.push_back("usleep " + std::to_string(microseconds));
    return 0;
}

FAKE nvram_file_handle_t NVM_GetFileDesc(int32_t file_lid, int32_t* record_size,
                                         int32_t* record_count, bool is_read) {
    DeviceFakes& fakes = device_fakes();
    fakes.calls.push_back("NVM_GetFileDesc " + std::to_string(file_lid));
    // Both parameters carry values in and out, so the incoming ones are saved before being
    // overwritten.
    fakes.size_on_entry.push_back(*record_size);
    fakes.count_on_entry.push_back(*record_count);
    fakes.opened_for_reading.push_back(is_read);
    *record_size = fakes.record_size;
    *record_count = fakes.record_count;

    nvram_file_handle_t handle;
    handle.fd = open_record_descriptor();
    memcpy(handle.service_data, kServiceData, sizeof(kServiceData));
    record_fd = handle.fd;
    // Counted even when the descriptor is -1, so the caller owes a close for that handle too.
    ++fakes.open_records;
    if (fakes.on_record_handed_out != nullptr) fakes.on_record_handed_out(handle.fd);
    return handle;
}

FAKE bool NVM_CloseFileDesc(nvram_file_handle_t handle) {
    DeviceFakes& fakes = device_fakes();
    fakes.calls.push_back("NVM_CloseFileDesc");
    if (handle.fd != record_fd || memcmp(handle.service_data, kServiceData, sizeof(kServiceData)) != 0) {
        fakes.handle_returned_intact = false;
    }
    --fakes.open_records;
    if (handle.fd < 0) return false;
    // The offset has to be taken before close; a fully read 4-byte record gives 4.
    fakes.offset_at_close.push_back(lseek(handle.fd, 0, SEEK_CUR));
    return close(handle.fd) == 0;
}

FAKE struct mixer* mixer_open(unsigned int card) {
    DeviceFakes& fakes = device_fakes();
    fakes.calls.push_back("mixer_open " + std::to_string(card));
    // Runs before the card check, so it also fires for an open that then fails.
    if (fakes.on_mixer_open) fakes.on_mixer_open();
    if (card != 0 || !fakes.have_card) return nullptr;
    ++fakes.open_mixers;
    return kFakeMixer;
}

FAKE struct mixer_ctl* mixer_get_ctl_by_name(struct mixer* opened, const char* name) {
    DeviceFakes& fakes = device_fakes();
    fakes.calls.push_back(std::string("mixer_get_ctl_by_name ") + name);
    if (opened != kFakeMixer || fakes.open_mixers != 1) fakes.mixer_calls_on_open_mixer = false;
    auto control = fakes.controls.find(name);
    if (control == fakes.controls.end()) return nullptr;
    return reinterpret_cast<mixer_ctl*>(&control->second);
}

FAKE int mixer_ctl_get_value(const struct mixer_ctl* ctl, unsigned int id) {
    DeviceFakes& fakes = device_fakes();
    fakes.calls.push_back("mixer_ctl_get_value " + control_name(ctl) + " " + std::to_string(id));
    const auto* values = reinterpret_cast<const std::vector<int>*>(ctl);
    // An id past the end, such as 1 for a control with one value, yields -22 instead of reading
    // outside the vector.
    return id < values->size() ? (*values)[id] : -22;
}

FAKE void mixer_close(struct mixer* opened) {
    DeviceFakes& fakes = device_fakes();
    fakes.calls.push_back("mixer_close");
    // Checked before the count drops, so a second close finds 0 open mixers and clears the flag.
    if (opened != kFakeMixer || fakes.open_mixers != 1) fakes.mixer_calls_on_open_mixer = false;
    --fakes.open_mixers;
}
