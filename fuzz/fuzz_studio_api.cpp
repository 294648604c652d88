// The studio's requests as the server passes them on: method, path, query and body from
// the fuzzer, answered on a scratch copy of the example tuning file (the journal of
// unsaved edits in a scratch cache folder). No crash, no hang, and the file changes only
// by a save that answered 200 (it is then put back). The whole input is also framed as
// the bytes a connection sends, in two reads: a request found never ends past them.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "studio_api.h"
#include "studio_framing.h"
#include "studio_journal.h"
#include "studio_limits.h"

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Scratch {
    std::string path;
    std::string original;
    Scratch() {
        char folder[] = "/tmp/fuzz_studio_api.XXXXXX";
        if (mkdtemp(folder) == nullptr) abort();
        path = std::string(folder) + "/tuning.txt";
        original = read_all(SMARTPA_SOURCE_DIR "/examples/tuning.txt");
        if (original.empty()) abort();
        std::ofstream(path, std::ios::binary) << original;
        setenv("XDG_CACHE_HOME", (std::string(folder) + "/cache").c_str(), 1);
        journal = studio_journal_of(path);
    }
    StudioJournal journal;
};

// The next part of the input up to a NUL, or the rest of it.
std::string take(const uint8_t*& data, size_t& size) {
    size_t n = 0;
    while (n < size && data[n] != 0) ++n;
    std::string part(reinterpret_cast<const char*>(data), n);
    const size_t used = n < size ? n + 1 : n;
    data += used;
    size -= used;
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Scratch scratch;
    static const char* const kPaths[] = {"api/file", "api/mode", "api/preview", "api/diff", "api/save", "api/journal"};
    constexpr unsigned kPathCount = sizeof(kPaths) / sizeof(kPaths[0]);
    if (size < 1) return 0;
    RequestFramer framer(kStudioMaxBody);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    framer.next(bytes.substr(0, size / 2));
    const RequestFrame frame = framer.next(bytes);
    if (frame.state == RequestFrame::State::kComplete && (frame.size == 0 || frame.size > size)) abort();
    // The first byte picks the method and one of the paths the page asks, or a path of
    // the fuzzer's own.
    const uint8_t pick = data[0];
    ++data;
    --size;
    StudioRequest request;
    request.method = pick & 1 ? "POST" : "GET";
    request.path = (pick >> 1) % (kPathCount + 1) < kPathCount ? kPaths[(pick >> 1) % (kPathCount + 1)] : take(data, size);
    // Then query pairs key NUL value NUL, up to an empty key; the rest is the body.
    while (size > 0 && request.query.size() < 4) {
        const std::string key = take(data, size);
        if (key.empty()) break;
        request.query[key] = take(data, size);
    }
    request.body.assign(reinterpret_cast<const char*>(data), size);

    const StudioReply reply = request.path == "api/journal" ? studio_journal_answer(scratch.journal, request)
                                                            : studio_answer(scratch.path, request);
    if (reply.body.empty()) abort();
    if (read_all(scratch.path) != scratch.original) {
        const bool saved = request.method == "POST" && request.path == "api/save" && reply.status == 200;
        if (!saved) abort();
        std::ofstream(scratch.path, std::ios::binary | std::ios::trunc) << scratch.original;
    }
    return 0;
}
