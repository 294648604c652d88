// The note that records the build's settings in the plug-in's file (build_settings_note.h
// has its form). It is written whole by the compiler, from the same constants the checks
// use, and read by no code of the plug-in: an integrator's tools read it from the file.
#include <cstddef>
#include <cstdint>

#include "build_settings.h"
#include "build_settings_note.h"

namespace {

// The SHA-256 of the root key that param_sig.cpp embeds, generated beside it.
constexpr char kRootKeySha256[] =
#include "root_public_key_sha256.inc"
    ;
static_assert(sizeof(kRootKeySha256) == 2 * SIG_DIGEST_SIZE + 1, "the root key's SHA-256 in hexadecimal");

// Where the text goes: first only counted, then written into a descriptor of that size.
struct Counter {
    size_t size = 0;
    constexpr void put(char) { ++size; }
};
template <size_t N>
struct Text {
    char bytes[N] = {};
    size_t size = 0;
    constexpr void put(char c) { bytes[size++] = c; }
};

template <typename Out>
constexpr void put_text(Out& out, const char* text) {
    for (; *text != '\0'; ++text) out.put(*text);
}

template <typename Out>
constexpr void put_setting(Out& out, SmartpaSetting key, const char* value) {
    put_text(out, SMARTPA_SETTINGS_KEYS[key]);
    out.put('=');
    put_text(out, value);
    out.put('\n');
}

template <typename Out>
constexpr void put_setting(Out& out, SmartpaSetting key, uint32_t value) {
    char digits[10] = {};
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    put_text(out, SMARTPA_SETTINGS_KEYS[key]);
    out.put('=');
    while (count > 0) out.put(digits[--count]);
    out.put('\n');
}

template <typename Out>
constexpr Out settings_text(Out out) {
    put_setting(out, SMARTPA_SETTING_PRODUCT, kBuildProduct);
    put_setting(out, SMARTPA_SETTING_MIN_SECURITY_VERSION, kBuildMinSecurityVersion);
    put_setting(out, SMARTPA_SETTING_MIN_KEY_VERSION, kBuildMinKeyVersion);
    put_setting(out, SMARTPA_SETTING_ALLOW_UNSCOPED, kBuildAllowUnscoped ? "true" : "false");
    put_setting(out, SMARTPA_SETTING_REQUIRE_PAYLOAD_DIGEST, kBuildRequirePayloadDigest ? "true" : "false");
    put_setting(out, SMARTPA_SETTING_ROOT_KEY_SHA256, kRootKeySha256);
    put_setting(out, SMARTPA_SETTING_NVRAM_TABLE_LIBRARY, kBuildNvramTableLibrary);
    return out;
}

// The text, a NUL after it, and NULs to a multiple of 4 bytes, as a note's fields align.
constexpr size_t kDescriptorSize = (settings_text(Counter{}).size + 1 + 3) / 4 * 4;
constexpr size_t kOwnerSize = (sizeof(SMARTPA_SETTINGS_NOTE_OWNER) + 3) / 4 * 4;

// An ELF note: the sizes of the owner's name (with its NUL) and of the descriptor, the
// type, then both, each padded to 4 bytes.
struct SettingsNote {
    uint32_t owner_size;
    uint32_t descriptor_size;
    uint32_t type;
    char owner[kOwnerSize];
    char descriptor[kDescriptorSize];
};

constexpr SettingsNote settings_note() {
    SettingsNote note = {sizeof(SMARTPA_SETTINGS_NOTE_OWNER), kDescriptorSize, SMARTPA_SETTINGS_NOTE_TYPE, {}, {}};
    for (size_t i = 0; i < sizeof(SMARTPA_SETTINGS_NOTE_OWNER); ++i) note.owner[i] = SMARTPA_SETTINGS_NOTE_OWNER[i];
    const Text<kDescriptorSize> text = settings_text(Text<kDescriptorSize>{});
    for (size_t i = 0; i < text.size; ++i) note.descriptor[i] = text.bytes[i];
    return note;
}

// A section named .note.* is a note to the assembler and the linker, which put it in the
// note segment; retain keeps it through --gc-sections, though no code refers to it.
__attribute__((section(".note.smartpa.settings"), used, retain, aligned(4)))
constexpr SettingsNote kSettingsNote = settings_note();

}  // namespace
