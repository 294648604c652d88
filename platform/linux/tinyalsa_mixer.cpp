// PLACEHOLDER
#include "platform.h"
extern "C" struct mixer* mixer_open(unsigned int) { return nullptr; }
extern "C" struct mixer_ctl* mixer_get_ctl_by_name(struct mixer*, const char*) { return nullptr; }
extern "C" int mixer_ctl_get_value(const struct mixer_ctl*, unsigned int) { return -1; }
extern "C" void mixer_close(struct mixer*) {}
