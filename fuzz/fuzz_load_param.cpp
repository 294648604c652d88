// Arbitrary tuning text loaded through the handler, with a valid signature made for it
// on the fly, then the blocks of the first two modes built from what was loaded.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kelv.h"
#include "sig_craft.h"
#include "smartpa_param.h"

namespace {

const std::string& param_file() {
    static const std::string path = scratch_dir() + "/tuning.txt";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int free_fd = lowest_free_fd();
    if (!write_signed_file(param_file(), std::string(reinterpret_cast<const char*>(data), size))) {
        abort();
    }

    std::string path = param_file();
    char unused_text[1] = "";
    const string_buf_t unused{sizeof(unused_text), 0, unused_text};
    const string_buf_t param_path{static_cast<uint32_t>(path.size() + 1),
                                  static_cast<uint32_t>(path.size()), path.data()};
    if (smartpa_load_param(&unused, &param_path, drop_host_log) != 0) abort();
    if (param_sig_failed) abort();  // the signature is valid whatever the text

    kelv_task_config_t task{};
    const kelv_lib_config_t lib{};
    char info_text[1] = "";
    const string_buf_t info{sizeof(info_text), 0, info_text};
    std::vector<uint8_t> block(PARAM_BLOCK_SIZE);
    for (uint8_t mode = 0; mode < 2; ++mode) {
        task.task_mode = mode;
        data_buf_t out{PARAM_BLOCK_SIZE, 0, block.data()};
        if (smartpa_parsing_param_file_by_custom_info(&task, &lib, &info, &info, &info, &out,
                                                      drop_host_log) != 0 ||
            out.size != PARAM_BLOCK_SIZE) {
            abort();
        }
    }
    if (lowest_free_fd() != free_fd) abort();  // a file was left open
    return 0;
}
