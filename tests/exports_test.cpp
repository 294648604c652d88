// The plug-in's dynamic symbol table holds exactly the five entry points the host and
// other callers may use; everything else stays inside the library.
#include <cxxabi.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "plugin_under_test.h"

namespace {

// With a null buffer, __cxa_demangle allocates the text with malloc, so it is freed once copied. A
// name that is not a mangled C++ one gives a nonzero status and a null pointer; it is then kept as
// it stands, as for dynamic_link_kelv_assign_lib_fp, and free accepts the null.
std::string demangle(const std::string& name) {
    int status = 0;
    char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    std::string result = status == 0 ? text : name;
    free(text);
    return result;
}

// The defined symbols of a 64-bit little-endian ELF file's .dynsym that are not local.
std::set<std::string> defined_dynamic_symbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_GT(image.size(), sizeof(Elf64_Ehdr)) << path;
    // EXPECT_GT records a failure but carries on, so this return keeps the header copy below
    // inside the image. An unreadable path gives an empty image and ends here.
    if (image.size() <= sizeof(Elf64_Ehdr)) return {};
    Elf64_Ehdr header;
    memcpy(&header, image.data(), sizeof(header));
    EXPECT_EQ(memcmp(header.e_ident, ELFMAG, SELFMAG), 0);
    EXPECT_EQ(header.e_ident[EI_CLASS], ELFCLASS64);

    // Headers lie e_shentsize bytes apart, starting at e_shoff. They are copied out because a byte
    // buffer promises no alignment at those offsets.
    auto section = [&](size_t index) {
        Elf64_Shdr s;
        memcpy(&s, image.data() + header.e_shoff + index * header.e_shentsize, sizeof(s));
        return s;
    };
    std::set<std::string> names;
    for (size_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr symtab = section(i);
        if (symtab.sh_type != SHT_DYNSYM) continue;
        // In a symbol table's header, sh_link is the index of the string table holding its names.
        Elf64_Shdr strtab = section(symtab.sh_link);
        for (size_t off = 0; off + sizeof(Elf64_Sym) <= symtab.sh_size; off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            memcpy(&sym, image.data() + symtab.sh_offset + off, sizeof(sym));
            // Global, weak and GNU-unique symbols all reach the host.
            if (sym.st_shndx == SHN_UNDEF || ELF64_ST_BIND(sym.st_info) == STB_LOCAL) continue;
            // st_name is a byte offset to a null-terminated name. Symbols that demangle to the
            // same text collapse into one entry.
            names.insert(demangle(image.data() + strtab.sh_offset + sym.st_name));
        }
    }
    return names;
}

TEST(Exports, ExactlyTheFiveEntryPoints) {
    // Spliced into three signatures below; it must match the demangler's spelling exactly, down to
    // the space in "> >".
    const std::string map =
        "std::map<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >, "
        "Parser::VariableMapping, std::less<void>, std::allocator<std::pair<std::__cxx11::"
        "basic_string<char, std::char_traits<char>, std::allocator<char> > const, "
        "Parser::VariableMapping> > > const&";
    const std::set<std::string> expected = {
        "dynamic_link_kelv_assign_lib_fp",
        "smartpa_kelv_get_kelv_version(string_buf_t*)",
        "Parser::readFile(std::__cxx11::basic_string<char, std::char_traits<char>, "
        "std::allocator<char> >, " + map + ", std::vector<Parser::ObjectRecord, "
        "std::allocator<Parser::ObjectRecord> >&)",
        "Parser::applyParseRecord(unsigned char*, unsigned char const*, unsigned long, " + map +
            ", std::vector<Parser::ObjectRecord, std::allocator<Parser::ObjectRecord> > const&, "
            "unsigned long)",
        "Parser::applyParseRecord(unsigned char*, " + map +
            ", std::vector<Parser::VariableRecord, std::allocator<Parser::VariableRecord> > const&)",
    };
    // Set equality fails on a missing symbol as well as on an extra one.
    EXPECT_EQ(defined_dynamic_symbols(plugin_under_test()), expected);
}

}  // namespace
