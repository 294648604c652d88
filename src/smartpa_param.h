// The plug-in module: the module state (the variable map, the sections, the default
// block) and the handlers that the host reaches through its table.
#pragma once

#include <cstdint>
#include <vector>

#include "kelv.h"
#include "param_block.h"
#include "parser.h"

// Module state, process-wide for the library's lifetime, never locked: a lock would stall
// a block production behind a load. So a load overlaps no other load or block production,
// and block productions overlap only once the mixer has been read (initial_coeff_loaded);
// the queries touch none of it.
extern ParamBlock default_param_block;  // built-in defaults; T0 and CHIP_REV from the mixer
extern std::vector<Parser::ObjectRecord> object_records;  // section N at index N
extern Parser::VariableMap variable_map;                  // empty until the first load
extern bool param_sig_failed;      // the last signature check failed: apply no section
extern bool initial_coeff_loaded;  // the mixer has been read (or tried) once

// Replaces variable_map with a map freshly built from variable_table.
void rebuild_variable_map();

// Slot 0: writes "1.0.0" into buf, cut to capacity as snprintf cuts. 0, with length the
// characters stored (0 when capacity is 0); -22 for a null buf or a formatting failure.
int smartpa_get_lib_version(string_buf_t* buf);

// Slot 25: stores 1896 through buf_size and reports it to log. -22 when any argument is
// null (nothing written, log not called).
int smartpa_query_param_buf_size_by_custom_info(const kelv_task_config_t* task,
                                                const kelv_lib_config_t* lib,
                                                const string_buf_t* custom_info_1,
                                                const string_buf_t* custom_info_2,
                                                const string_buf_t* custom_info_3,
                                                uint32_t* buf_size, log_callback log);

// Slot 24: verifies the parameter file at param_path->text and, when its signature
// holds, replaces object_records with its sections. -22 when an argument (or the path
// text) is missing; 0 otherwise, a refused signature or a failed parse included.
int smartpa_load_param(const string_buf_t* unused, const string_buf_t* param_path,
                       log_callback log);

// Slot 26: builds the block for task->task_mode (defaults and the mode's section, the
// NVRAM calibration value, T0 and CHIP_REV) and copies it into param_block. 0 when a
// block was delivered; -22 when an argument is missing or capacity is below 1896
// (nothing touched).
int smartpa_parsing_param_file_by_custom_info(const kelv_task_config_t* task,
                                              const kelv_lib_config_t* lib,
                                              const string_buf_t* custom_info_1,
                                              const string_buf_t* custom_info_2,
                                              const string_buf_t* custom_info_3,
                                              data_buf_t* param_block, log_callback log);
