// The four tinyalsa mixer calls over alsa-lib's control interface, for machines without
// tinyalsa. Card N is ALSA's "hw:N". A control is found by its name (the first element of
// the card with that name, whatever its interface) and read as an integer: INTEGER and
// INTEGER64 values (the latter only when they fit an int), BOOLEAN as 0 or 1, ENUMERATED
// as the item's index. As in tinyalsa, failures give null or a negative errno value.
//
// A machine without the amplifier's card (a workstation, a CI runner) can be given a
// stand-in for card 0: SMARTPA_MIXER names a text file of its controls, one NAME=VALUE
// line each (the values of a control of several elements parted by commas), '#' starting
// a comment; the first line of a name is its control. The file is read when the mixer is
// opened; one that is missing or not a regular file is a card that does not open. A
// value that is not a decimal int reads as -EINVAL.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"

struct mixer_ctl {
    snd_ctl_t* card;  // null for a control of the stand-in card
    std::unique_ptr<snd_ctl_elem_id_t, decltype(&snd_ctl_elem_id_free)> id{nullptr,
                                                                          snd_ctl_elem_id_free};
    snd_ctl_elem_type_t type = SND_CTL_ELEM_TYPE_NONE;
    unsigned int count = 0;
    std::vector<std::string> stand_in_values;  // the stand-in card's values, as written
    std::unique_ptr<mixer_ctl> next;  // the mixer's list of controls handed out
};

struct mixer {
    // Null for the stand-in card.
    std::unique_ptr<snd_ctl_t, decltype(&snd_ctl_close)> card{nullptr, snd_ctl_close};
    // The stand-in card's controls, in the file's order: name and values as written.
    std::vector<std::pair<std::string, std::vector<std::string>>> stand_in_controls;
    // Controls handed out stay valid until mixer_close, as tinyalsa's do.
    std::unique_ptr<mixer_ctl> controls;
};

namespace {

constexpr off_t kMaxStandInSize = 1 << 20;

struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
};

// The text of the stand-in card's file, or false when it cannot be had: opened without
// blocking (a FIFO would stall the plug-in), a regular file only.
bool read_stand_in(const char* path, std::string* text) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const FdCloser closer{fd};
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kMaxStandInSize) return false;
    text->resize(static_cast<size_t>(status.st_size));
    size_t got = 0;
    while (got < text->size()) {
        const ssize_t n = read(fd, &(*text)[got], text->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

std::vector<std::string> comma_parts(const std::string& text) {
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
        const size_t comma = text.find(',', at);
        parts.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) return parts;
        at = comma + 1;
    }
}

// The stand-in card of the file at path, into opened; false when it cannot be read.
bool open_stand_in(const char* path, mixer* opened) {
    std::string text;
    if (!read_stand_in(path, &text)) return false;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
        opened->stand_in_controls.emplace_back(line.substr(0, equals), comma_parts(line.substr(equals + 1)));
    }
    return true;
}

// A value of the stand-in card: a decimal int and nothing else.
int stand_in_value(const std::string& text) {
    // strtol would pass over leading blanks.
    if (text.empty() || isspace(static_cast<unsigned char>(text[0]))) return -EINVAL;
    char* end = nullptr;
    errno = 0;
    const long number = strtol(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || number < INT_MIN || number > INT_MAX) return -EINVAL;
    return static_cast<int>(number);
}

using ElemList = std::unique_ptr<snd_ctl_elem_list_t, decltype(&snd_ctl_elem_list_free)>;
using ElemInfo = std::unique_ptr<snd_ctl_elem_info_t, decltype(&snd_ctl_elem_info_free)>;
using ElemValue = std::unique_ptr<snd_ctl_elem_value_t, decltype(&snd_ctl_elem_value_free)>;

// Releases the entries' space before the list itself.
struct ListSpace {
    snd_ctl_elem_list_t* list;
    ~ListSpace() { snd_ctl_elem_list_free_space(list); }
};

// Fills ctl with the identity, type and element count of the first element named name.
bool find_element(snd_ctl_t* card, const char* name, mixer_ctl* ctl) {
    snd_ctl_elem_list_t* raw_list = nullptr;
    if (snd_ctl_elem_list_malloc(&raw_list) < 0) return false;
    ElemList list(raw_list, snd_ctl_elem_list_free);
    if (snd_ctl_elem_list(card, list.get()) < 0) return false;
    const unsigned int count = snd_ctl_elem_list_get_count(list.get());
    if (snd_ctl_elem_list_alloc_space(list.get(), count) < 0) return false;
    ListSpace space{list.get()};
    if (snd_ctl_elem_list(card, list.get()) < 0) return false;

    const unsigned int used = snd_ctl_elem_list_get_used(list.get());
    for (unsigned int i = 0; i < used; ++i) {
        if (strcmp(snd_ctl_elem_list_get_name(list.get(), i), name) != 0) continue;
        snd_ctl_elem_id_t* raw_id = nullptr;
        snd_ctl_elem_info_t* raw_info = nullptr;
        if (snd_ctl_elem_id_malloc(&raw_id) < 0) return false;
        ctl->id.reset(raw_id);
        if (snd_ctl_elem_info_malloc(&raw_info) < 0) return false;
        ElemInfo info(raw_info, snd_ctl_elem_info_free);
        snd_ctl_elem_list_get_id(list.get(), i, ctl->id.get());
        snd_ctl_elem_info_set_id(info.get(), ctl->id.get());
        if (snd_ctl_elem_info(card, info.get()) < 0) return false;
        ctl->type = snd_ctl_elem_info_get_type(info.get());
        ctl->count = snd_ctl_elem_info_get_count(info.get());
        return true;
    }
    return false;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) struct mixer* mixer_open(unsigned int card) {
    const char* stand_in = getenv("SMARTPA_MIXER");
    if (card == 0 && stand_in != nullptr && *stand_in != '\0') {
        std::unique_ptr<mixer> opened(new (std::nothrow) mixer);
        return opened && open_stand_in(stand_in, opened.get()) ? opened.release() : nullptr;
    }
    // Checked first because alsa-lib prints to stderr when asked for a card that is absent.
    if (card > INT_MAX || snd_card_load(static_cast<int>(card)) != 1) return nullptr;
    char name[16];
    snprintf(name, sizeof(name), "hw:%u", card);
    std::unique_ptr<mixer> opened(new (std::nothrow) mixer);
    if (!opened) return nullptr;
    snd_ctl_t* raw_card = nullptr;
    if (snd_ctl_open(&raw_card, name, 0) < 0) return nullptr;
    opened->card.reset(raw_card);
    return opened.release();
}

extern "C" __attribute__((visibility("default"))) struct mixer_ctl* mixer_get_ctl_by_name(
    struct mixer* mixer, const char* name) {
    if (mixer == nullptr || name == nullptr) return nullptr;
    std::unique_ptr<mixer_ctl> ctl(new (std::nothrow) mixer_ctl);
    if (!ctl) return nullptr;
    ctl->card = mixer->card.get();
    if (!mixer->card) {
        const auto found = std::find_if(mixer->stand_in_controls.begin(), mixer->stand_in_controls.end(),
                                        [name](const auto& control) { return control.first == name; });
        if (found == mixer->stand_in_controls.end()) return nullptr;
        ctl->stand_in_values = found->second;
        ctl->count = static_cast<unsigned int>(found->second.size());
    } else if (!find_element(ctl->card, name, ctl.get())) {
        return nullptr;
    }
    ctl->next = std::move(mixer->controls);
    mixer->controls = std::move(ctl);
    return mixer->controls.get();
}

extern "C" __attribute__((visibility("default"))) int mixer_ctl_get_value(const struct mixer_ctl* ctl,
                                                                        unsigned int id) {
    if (ctl == nullptr || id >= ctl->count) return -EINVAL;
    if (ctl->card == nullptr) return stand_in_value(ctl->stand_in_values[id]);
    snd_ctl_elem_value_t* raw_value = nullptr;
    if (snd_ctl_elem_value_malloc(&raw_value) < 0) return -ENOMEM;
    ElemValue value(raw_value, snd_ctl_elem_value_free);
    snd_ctl_elem_value_set_id(value.get(), ctl->id.get());
    const int rc = snd_ctl_elem_read(ctl->card, value.get());
    if (rc < 0) return rc;

    switch (ctl->type) {
        case SND_CTL_ELEM_TYPE_BOOLEAN:
            return snd_ctl_elem_value_get_boolean(value.get(), id) ? 1 : 0;
        case SND_CTL_ELEM_TYPE_INTEGER: {
            const long number = snd_ctl_elem_value_get_integer(value.get(), id);
            return number < INT_MIN || number > INT_MAX ? -EOVERFLOW : static_cast<int>(number);
        }
        case SND_CTL_ELEM_TYPE_INTEGER64: {
            const long long number = snd_ctl_elem_value_get_integer64(value.get(), id);
            return number < INT_MIN || number > INT_MAX ? -EOVERFLOW : static_cast<int>(number);
        }
        case SND_CTL_ELEM_TYPE_ENUMERATED: {
            const unsigned int item = snd_ctl_elem_value_get_enumerated(value.get(), id);
            return item > INT_MAX ? -EOVERFLOW : static_cast<int>(item);
        }
        default:
            return -EINVAL;
    }
}

extern "C" __attribute__((visibility("default"))) void mixer_close(struct mixer* mixer) {
    delete mixer;
}
