// smartpa-tune peq: the equaliser as a filter list, or from one.
#include "tune_commands.h"

#include "encoding.h"
#include "exit_codes.h"
#include "files.h"
#include "messages.h"
#include "peq.h"

namespace {

const char kPeqUsage[] =
    "usage: smartpa-tune peq FILE --mode N --export [--bands LIST] [-o LIST]\n"
    "       smartpa-tune peq FILE --mode N --import LIST [--bands LIST] [--boost-budget DB] -o UNITS\n"
    "\n"
    "Filter lists, the parametric-equaliser text of room-correction programs:\n"
    "\n"
    "  Preamp: 0 dB\n"
    "  Filter 1: ON PK Fc 1000 Hz Gain -3.0 dB Q 1.41\n"
    "\n"
    "Filter K stands for the K-th band of --bands (default: the bands of the cascade, 0 to\n"
    "EQ_NBANDS - 1). Kinds: PK (Fc, Gain, Q), LS/HS (Fc, Gain, Q or slope 1), LSC/HSC\n"
    "(Fc, Gain, Q), LP/HP (Fc, Q or 0.7071), LPQ/HPQ, NO, AP, BP (Fc, Q), at 48 kHz.\n"
    "\n"
    "--export prints the bands as a list (Preamp: 0 dB, a flat band as OFF None), in digits\n"
    "that import back to the same words. --import reads LIST and writes a units file of\n"
    "every section of FILE (as decode without --mode does) with the bands of section N set\n"
    "(once the rules of meaning find no error in it; each finding is told at its line of\n"
    "UNITS, --boost-budget DB as for lint): filters OFF or None are\n"
    "skipped, bands no filter sets are flat, and other lines (titles, dates) are passed\n"
    "over. Refused, as LIST:LINE: message: a Preamp other than 0 dB (no word of the block\n"
    "is known to be a plain gain), a kind without a design here, a filter beyond the bands\n"
    "or numbered twice, a design that is no section of the block.\n"
    "\n"
    "Exit status: 0 written; 2 bad usage; 3 FILE or LIST cannot be read or is wrong, or a\n"
    "band cannot be exported; 4 the output cannot be written; 6 the read of FILE fails\n"
    "before section N; 7 FILE has no section N.\n";

int run_peq(const Options& options) {
    std::vector<long> modes;
    const bool exporting = options.has("export");
    const std::string* list = options.value("import");
    if (options.operands.size() != 1 || !modes_of(options, &modes) || modes.size() != 1 ||
        exporting == (list != nullptr) || (list != nullptr && !options.has("output"))) {
        return usage_error(kPeqUsage, "peq takes one FILE, one --mode from 0 to 255, and --export or --import LIST -o UNITS");
    }
    RuleOptions rule_options;
    int status = kExitOk;
    if (!rule_options_of(options, kPeqUsage, &rule_options, &status)) return status;
    const std::string& path = options.operands[0];
    if (const int status = declare_inputs(options, {{"FILE", path}})) return status;
    ModeBlock block;
    TuningRead read;
    std::string error;
    if (const int status = load_block(path, modes[0], &block, &read)) return status;
    std::vector<int> bands;
    if (const int status = bands_option(options, kPeqUsage, block, false, &bands)) return status;
    std::vector<SectionWords> sections = equaliser_sections(block.bytes.data());
    if (exporting) {
        std::string text;
        if (!export_filter_list(sections, bands, &text, &error)) return fail(kExitInput, "%s", error.c_str());
        return write_output(options.value("output"), text);
    }
    std::string text;
    if (!read_file(*list, &text, &error, kMeasurementFileLimit)) return fail(kExitInput, "%s", error.c_str());
    if (!import_filter_list(text, *list, bands, &sections, &error)) return fail(kExitInput, "%s", error.c_str());
    set_equaliser_sections(&block, sections);
    const long mode = modes[0];
    return write_judged_units(options, rule_options, read, mode, block,
                              "# " + path + ", mode " + std::to_string(mode) + ", its equaliser from the filter list " +
                                  *list + "\n");
}

}  // namespace

Command peq_command() {
    return {"peq", kPeqUsage, {kModeOption, kOutputOption, {"export", 0, false}, {"import", 0, true}, {"bands", 0, true},
                              kBoostBudgetOption}, run_peq};
}
