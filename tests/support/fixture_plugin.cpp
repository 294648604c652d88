// A stand-in plug-in for the tests of how a host loads one: it binds the five slots and
// answers them with nothing but a block of FIXTURE_BLOCK_SIZE zero bytes, whatever the
// tuning file.
#include <algorithm>
#include <cstring>

#include "kelv.h"

namespace {

int put_text(string_buf_t* buf, const char* text) {
    const uint32_t length = static_cast<uint32_t>(strlen(text));
    if (buf == nullptr || buf->capacity <= length) return -22;
    memcpy(buf->text, text, length + 1);
    buf->length = length;
    return 0;
}

int lib_version(string_buf_t* buf) { return put_text(buf, "0.0.0"); }
int kelv_version(string_buf_t* buf) { return put_text(buf, "KELV_1.9.0"); }

int load_param(const string_buf_t*, const string_buf_t*, log_callback) { return 0; }

int buf_size(const kelv_task_config_t*, const kelv_lib_config_t*, const string_buf_t*, const string_buf_t*,
             const string_buf_t*, uint32_t* size, log_callback) {
    *size = FIXTURE_BLOCK_SIZE;
    return 0;
}

int block(const kelv_task_config_t*, const kelv_lib_config_t*, const string_buf_t*, const string_buf_t*,
          const string_buf_t*, data_buf_t* block, log_callback) {
    block->size = std::min<uint32_t>(block->capacity, FIXTURE_BLOCK_SIZE);
    memset(block->bytes, 0, block->size);
    return 0;
}

}  // namespace

extern "C" SMARTPA_EXPORT void dynamic_link_kelv_assign_lib_fp(kelv_lib_api_t* api) {
    api->get_lib_version = lib_version;
    api->load_param = load_param;
    api->query_param_buf_size_by_custom_info = buf_size;
    api->parsing_param_file_by_custom_info = block;
    api->get_kelv_version = kelv_version;
}
