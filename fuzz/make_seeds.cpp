// Writes the seeds that are made rather than written by hand: signature files for the
// signature target's fixed parameter file (with the development root key), and a
// tuning file that sets every variable of the table.
// Usage: fuzz_make_seeds [CORPUS-DIR]   (default: the source tree's fuzz/corpus)
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "param_block.h"
#include "sig_craft.h"

namespace {

std::string every_variable_file() {
    std::string text;
    for (int section = 0; section < 2; ++section) {
        text += "[" + std::to_string(section) + "]\n";
        int64_t value = section == 0 ? -2147483648LL : 4294967295LL;
        for (const VariableTableEntry& entry : variable_table) {
            text += entry.name;
            for (uint64_t i = 0; i < entry.mapping.count; ++i) {
                text += "," + std::to_string(value);
                value = value / 3 + 1;
            }
            text += "\n";
        }
        text += "[END]\n\n";
    }
    return text;
}

bool write_seed(const std::string& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir + "/" + name;
    if (!write_bytes(path, bytes)) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    printf("%s (%zu bytes)\n", path.c_str(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string corpus = argc > 1 ? argv[1] : SMARTPA_SOURCE_DIR "/fuzz/corpus";
    const std::string sig = corpus + "/fuzz_sig_check";
    SigRecipe legacy(kSignedParamText);
    legacy.marker = false;
    const SigRecipe extras(kSignedParamText, 1, "area A", std::string(40, 'B'), "payload tail");
    const SigRecipe newest_version(kSignedParamText, 256);
    SigRecipe scoped(kSignedParamText);
    scoped.scoped = true;
    scoped.product = "alpha";
    scoped.security_version = 5;
    scoped.key_version = 2;

    const std::string every = every_variable_file();
    bool ok = write_seed(sig, "marked.sig", make_sig(SigRecipe(kSignedParamText))) &&
              write_seed(sig, "legacy.sig", make_sig(legacy)) &&
              write_seed(sig, "extra_areas.sig", make_sig(extras)) &&
              write_seed(sig, "version_256.sig", make_sig(newest_version)) &&
              write_seed(sig, "scoped.sig", make_sig(scoped)) &&
              // Valid in itself but made for another parameter file: the digest's test.
              write_seed(sig, "another_file.sig", make_sig(SigRecipe(kSignedParamText + "\n"))) &&
              write_seed(corpus + "/fuzz_parser", "every_variable.txt", every) &&
              write_seed(corpus + "/fuzz_load_param", "every_variable.txt", every);
    return ok ? 0 : 1;
}
