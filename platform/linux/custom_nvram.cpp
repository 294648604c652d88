// The NVRAM table library for Linux: the LID of the calibration record and the default
// calibration value, the two data the plug-in looks up by name at run time.
#include <cstdint>

// The Linux NVRAM layer keeps this record as the file "46" in its directory.
extern "C" __attribute__((visibility("default"))) const int32_t
    iAP_CFG_CUSTOM_FILE_SMARTPA_CALIB_LID = 46;

// 1.5 on the block's 24-fraction-bit scale: inside the default block's DCR limits
// (PLMT_MIN_DCR 1.0, MAX_DCR about 1.86) and unlike its built-in CALIB_DCR, so a block
// that carries it shows that the default was taken.
extern "C" __attribute__((visibility("default"))) const int32_t smartpa_calib_ConfigDefault[1] = {
    0x01800000};
