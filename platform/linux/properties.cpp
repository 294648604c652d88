// PLACEHOLDER
#include "platform.h"
extern "C" int property_get(const char*, char* value, const char*) { value[0] = 0; return 0; }
