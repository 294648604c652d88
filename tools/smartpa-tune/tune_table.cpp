// smartpa-tune table: every variable's offset, count, encoding and default.
#include "tune_commands.h"

#include "units.h"

namespace {

// Prints the table of the block's variables, which encoding_table_text builds whole without any
// tuning file, so the command takes no operands.
const char kTableUsage[] =
    "usage: smartpa-tune table [-o OUT]\n"
    "\n"
    "Prints each variable of the block: byte offset, number of words, encoding (integer,\n"
    "fraction, level, filter, pair64, date, version) and built-in default in its units.\n"
    "\n"
    "Exit status: 0 written; 2 bad usage; 4 OUT or standard output cannot be written.\n";

int run_table(const Options& options) {
    if (!options.operands.empty()) return usage_error(kTableUsage, "table takes no arguments");
    // The option's value is a null pointer without -o, and write_output then goes to standard
    // output.
    return write_output(options.value("output"), encoding_table_text());
}

}  // namespace

Command table_command() {
    return {"table", kTableUsage, {kOutputOption}, run_table};
}
