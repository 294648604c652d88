// smartpa_studio_bench: what a preview and a save of one edit cost the studio's server, on
// the example and on the benchmarks' generated 10 MB tuning file (docs/benchmarks.md). The
// requests go through studio_answer as the server passes them on, on a scratch copy; each
// save writes the file and its FILE~, so the figures hold two safe writes to disk.
//
// Usage: smartpa_studio_bench [--smoke]
//   --smoke  a small generated file, one run of each, to show that it still runs.
#include <nlohmann/json.hpp>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "best_seconds.h"
#include "studio_api.h"
#include "tuning_text.h"

namespace {

using json = nlohmann::json;

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Times a preview and a save of VOLUME in mode 1 of text, written to path.
void report(const char* name, const std::string& path, const std::string& text, int runs) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    const auto ask = [&](const char* method, const char* what, const json& body) {
        return studio_answer(path, {method, what, {}, body.dump()});
    };
    int bad = 0;
    const double preview = best_seconds(runs, [&] {
        bad += ask("POST", "api/preview", {{"mode", 1}, {"edits", {{"VOLUME", "-3"}}}}).status != 200;
    });
    int step = 0;
    const double save = best_seconds(runs, [&] {
        const std::string revision = json::parse(ask("GET", "api/file", json()).body)["revision"];
        const std::string value = std::to_string(-1 - (step++ % 20));  // a change every time
        bad += ask("POST", "api/save", {{"mode", 1}, {"revision", revision}, {"edits", {{"VOLUME", value}}}}).status != 200;
    });
    // A save's figure holds the api/file that gives its revision: timed alone here.
    const double file = best_seconds(runs, [&] { bad += ask("GET", "api/file", json()).status != 200; });
    printf("| %s | %.2f MB | %.1f ms | %.1f ms | %.1f ms |%s\n", name, text.size() / 1e6, preview * 1e3,
           (save - file) * 1e3, file * 1e3, bad ? " (a request failed)" : "");
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = argc == 2 && strcmp(argv[1], "--smoke") == 0;
    if (argc != (smoke ? 2 : 1)) {
        fprintf(stderr, "usage: smartpa_studio_bench [--smoke]\n");
        return 2;
    }
    char folder[] = "/tmp/smartpa_studio_bench.XXXXXX";
    if (mkdtemp(folder) == nullptr) return 4;
    const std::string path = std::string(folder) + "/tuning.txt";
    const int runs = smoke ? 1 : 7;
    printf("| file | size | preview | save | api/file |\n|---|---|---|---|---|\n");
    report("examples/tuning.txt", path, file_text(SMARTPA_SOURCE_DIR "/examples/tuning.txt"), runs);
    report("generated", path, make_tuning_text(smoke ? 100000 : 10000000).native, runs);
    std::filesystem::remove_all(folder);
    return 0;
}
