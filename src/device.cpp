// PLACEHOLDER: replaced by the device work.
#include "device.h"
#include "platform.h"
void smartpa_get_initial_coeff() { mixer_close(mixer_open(0)); }
int32_t smartpa_get_nv_calib_dcr() { char v[PROPERTY_VALUE_MAX]; property_get("x", v, nullptr); NVM_CloseFileDesc(NVM_GetFileDesc(0, nullptr, nullptr, true)); return -1; }
