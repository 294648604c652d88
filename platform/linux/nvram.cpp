// PLACEHOLDER
#include "platform.h"
extern "C" nvram_file_handle_t NVM_GetFileDesc(int32_t, int32_t*, int32_t*, bool) { return {-1, {}}; }
extern "C" bool NVM_CloseFileDesc(nvram_file_handle_t) { return true; }
