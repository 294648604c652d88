// smartpa-tune diff: what differs between the blocks of two modes or two files.
#include "tune_commands.h"

#include "exit_codes.h"
#include "units.h"

namespace {

const char kDiffUsage[] =
    "usage: smartpa-tune diff FILE --mode A --mode B [-o OUT]\n"
    "       smartpa-tune diff FILE1 FILE2 --mode N [-o OUT]\n"
    "       smartpa-tune diff FILE1 FILE2 --mode A --mode B   (mode A of FILE1, B of FILE2)\n"
    "\n"
    "Builds both blocks as decode does and prints, for each variable whose words differ,\n"
    "-NAME = the first block's values and +NAME = the second's, in their units.\n"
    "\n"
    "Exit status: 0 the blocks are the same; 1 they differ; 2 bad usage; 3 a file cannot be\n"
    "read; 4 OUT (or standard output) cannot be written; 6 a read fails before the section;\n"
    "7 no such section.\n";

int run_diff(const Options& options) {
    std::vector<long> modes;
    const size_t files = options.operands.size();
    if (!modes_of(options, &modes) || !((files == 1 && modes.size() == 2) ||
                                        (files == 2 && (modes.size() == 1 || modes.size() == 2)))) {
        return usage_error(kDiffUsage,
                           "diff takes FILE --mode A --mode B, or FILE1 FILE2 --mode N, modes from 0 to 255");
    }
    const std::string& from_file = options.operands[0];
    const std::string& to_file = options.operands.back();
    std::vector<InputFile> inputs = {{files == 1 ? "FILE" : "FILE1", from_file}};
    if (files == 2) inputs.push_back({"FILE2", to_file});
    if (const int status = declare_inputs(options, inputs)) return status;
    const long from_mode = modes[0], to_mode = modes.back();
    ModeBlock from, to;
    TuningRead from_read, to_read;
    if (const int status = load_block(from_file, from_mode, &from, &from_read)) return status;
    // Two modes of one file come from one read of it.
    const bool one_file = files == 1;
    if (!one_file) {
        if (const int status = read_tuning(to_file, &to_read)) return status;
    }
    if (const int status = block_of_read(to_file, one_file ? from_read : to_read, to_mode, &to)) return status;
    const std::string differences = diff_text(from, to);
    if (differences.empty()) return kExitOk;
    const int status = write_output(options.value("output"), "--- " + from_file + " mode " +
                                                                 std::to_string(from_mode) + "\n+++ " + to_file +
                                                                 " mode " + std::to_string(to_mode) + "\n" +
                                                                 differences);
    return status != kExitOk ? status : kExitFindings;
}

}  // namespace

Command diff_command() {
    return {"diff", kDiffUsage, {{"mode", 0, true, true}, kOutputOption}, run_diff};
}
