// A stand-in for "libcustom_nvram.so", built once per variant of the symbols it exports.
#include "nvram_table.h"

#ifdef NVRAM_TABLE_HAS_LID
extern "C" __attribute__((visibility("default"))) const int32_t
    iAP_CFG_CUSTOM_FILE_SMARTPA_CALIB_LID = kTestCalibLid;
#endif

#ifdef NVRAM_TABLE_HAS_DEFAULT
extern "C" __attribute__((visibility("default"))) const uint8_t smartpa_calib_ConfigDefault[8] = {
    kTestCalibDefaultBytes[0], kTestCalibDefaultBytes[1], kTestCalibDefaultBytes[2],
    kTestCalibDefaultBytes[3], kTestCalibDefaultBytes[4], kTestCalibDefaultBytes[5],
    kTestCalibDefaultBytes[6], kTestCalibDefaultBytes[7]};
#endif
