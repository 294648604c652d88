// smartpa-tune: tools for the people who write tuning files. What the plug-in takes from
// a file, read by the plug-in's own reader, shown in the units the values stand for.
#include "options.h"
#include "tune_commands.h"

namespace {

// This text is kept by hand apart from the command table in main, so a new command needs both a
// line here and an entry there. The exit statuses are written as plain numbers, while the commands
// return the named constants of exit_codes.h; renumbering one means changing this text and each
// command's own usage text too. The pieces join into one string, so each line has to carry its own
// newline.
const char kUsage[] =
    "usage: smartpa-tune COMMAND ARGUMENTS...   (smartpa-tune COMMAND --help for each)\n"
    "\n"
    "What the plug-in takes from a tuning file, read by the plug-in's own reader, in the\n"
    "units the values stand for.\n"
    "\n"
    "  lint FILE                       every line the plug-in passes over or that ends its read\n"
    "  decode FILE --mode N            the block of mode N: the defaults and section N, in units\n"
    "  decode FILE [-o OUT]            every section's block, as one units file\n"
    "  diff FILE --mode A --mode B     what differs between the blocks of two modes\n"
    "  diff FILE1 FILE2 --mode N       ... or of two files for one mode\n"
    "  diff OLD NEW                    ... or of every mode of two files\n"
    "  plot FILE --mode N -o OUT.svg   magnitude responses of the block's filter sections\n"
    "  plot FILE FILE2 --mode N ...    two tunings overlaid, or one beside a measurement\n"
    "  fit FILE --mode N --measured M  the equaliser fitted to a measurement, as units\n"
    "  peq FILE --mode N --export      the equaliser as a filter list; --import LIST: as units\n"
    "  encode [UNITS] [-o OUT]         tuning-file lines from values in units\n"
    "  set FILE --mode N 'NAME = V'    values of section N changed in place, line by line\n"
    "  table                           every variable's offset, count, encoding and default\n"
    "  studio FILE [--port N]          a page on this machine to tune FILE in a browser\n"
    "  speaker --impedance Z -o P      a speaker profile fitted to an impedance curve\n"
    "  speaker --report FILE ...       excursion and power of a mode's equaliser (--mode N\n"
    "                                  --speaker P)\n"
    "  release OLD NEW                 the check before NEW ships after OLD: signature, scope,\n"
    "                                  findings, protective bands, the diff (Markdown or JSON)\n"
    "  export FILE --mode N ...        the cascade as exact 48 kHz coefficients for\n"
    "                                  CamillaDSP, miniDSP or SciPy (--format F)\n"
    "\n"
    "  --help                          this text\n"
    "  --version                       the program's name and version\n"
    "\n"
    "Exit status: 0 done; 1 lint, diff or release found something; 2 bad usage; 3 an input\n"
    "cannot be read or is wrong; 4 an output cannot be written; 5 release: a file does not\n"
    "verify; 6 the read of the tuning file fails; 7 it has no section for the mode; 12\n"
    "release: the scope does not follow the release before (each command's --help says\n"
    "which it gives).\n";

}  // namespace

// Nothing is read or decided here: the table and the arguments go to run_sub_command, and what it
// returns is the exit status of the process, which scripts use to tell a finding (1) from a
// failure.
int main(int argc, char** argv) {
    // Each call returns a Command by value: its name, its usage text, the options it accepts and
    // the function that runs it. A command that is not in this list cannot be reached, however
    // complete its own file is.
    const std::vector<Command> commands = {lint_command(), decode_command(), diff_command(), plot_command(),
                                           fit_command(),  peq_command(),    encode_command(), set_command(),
                                           table_command(), studio_command(), speaker_command(), release_command(),
                                           export_command()};
    // The vector is a local of main and outlives this call, so the entries stay valid for as long
    // as the chosen command runs.
    return run_sub_command("smartpa-tune", kUsage, commands, argc, argv);
}
