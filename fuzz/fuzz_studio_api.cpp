// The studio's requests as the server passes them on: method, path, query and body from
// the fuzzer, answered on a scratch copy of the example tuning file. No crash, no hang,
// and the file changes only by a save that answered 200 (it is then put back).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "studio_api.h"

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
    }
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
    static const char* const kPaths[] = {"api/file", "api/mode", "api/preview", "api/diff", "api/save"};
    if (size < 1) return 0;
    // The first byte picks the method and one of the paths the page asks, or a path of
    // the fuzzer's own.
    const uint8_t pick = data[0];
    ++data;
    --size;
    StudioRequest request;
    request.method = pick & 1 ? "POST" : "GET";
    request.path = (pick >> 1) % 6 < 5 ? kPaths[(pick >> 1) % 6] : take(data, size);
    // Then query pairs key NUL value NUL, up to an empty key; the rest is the body.
    while (size > 0 && request.query.size() < 4) {
        const std::string key = take(data, size);
        if (key.empty()) break;
        request.query[key] = take(data, size);
    }
    request.body.assign(reinterpret_cast<const char*>(data), size);

    const StudioReply reply = studio_answer(scratch.path, request);
    if (reply.body.empty()) abort();
    if (read_all(scratch.path) != scratch.original) {
        const bool saved = request.method == "POST" && request.path == "api/save" && reply.status == 200;
        if (!saved) abort();
        std::ofstream(scratch.path, std::ios::binary | std::ios::trunc) << scratch.original;
    }
    return 0;
}
