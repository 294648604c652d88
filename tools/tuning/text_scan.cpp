/*
 * Cuts text into lines, words and comma-separated parts, and reads numbers and keywords from them.
 * The line, comma and keyword functions return views into the caller's text, which must outlive
 * them, while unit_words and the case functions return strings of their own.
 */
#include "text_scan.h"

#include <charconv>
#include <cmath>

bool finite_number(std::string_view field, double* value) {
    // std::from_chars takes a leading '-' but not a '+', so the '+' is dropped first.
    if (!field.empty() && field[0] == '+') field.remove_prefix(1);
    const auto result = std::from_chars(field.data(), field.data() + field.size(), *value);
    // from_chars stops at the first character it can't use, so "12x" is refused by the pointer
    // test. *value may have been written even when the answer is false: "inf" is read and then
    // refused.
    return !field.empty() && result.ec == std::errc() && result.ptr == field.data() + field.size() &&
           std::isfinite(*value);
}

std::vector<std::string> unit_words(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        const std::string_view word = text.substr(start, i - start);
        if (word.empty()) continue;
        const bool numeric = word[0] == '+' || word[0] == '-' || word[0] == '.' || (word[0] >= '0' && word[0] <= '9');
        // In "120Hz" the first character outside the number set is at 3, which splits it into 120
        // and Hz. The set includes e and E so that "1e3Hz" keeps its exponent.
        const size_t unit = numeric ? word.find_first_not_of("+-.0123456789eE") : std::string_view::npos;
        if (unit != std::string_view::npos && unit > 0) {
            words.emplace_back(word.substr(0, unit));
            words.emplace_back(word.substr(unit));
        } else {
            words.emplace_back(word);
        }
    }
    return words;
}

std::vector<std::string_view> text_lines(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<std::string_view> lines;
    // With < a final line feed adds no empty line after it; comma_parts uses <= because there the
    // empty last part counts.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string_view> comma_parts(std::string_view text) {
    std::vector<std::string_view> parts;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return out;
}

bool keyword_line(std::string_view line, std::string_view keyword, std::string_view* rest) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line.size() - start < keyword.size()) return false;
    // The length test above keeps start + k inside the line.
    for (size_t k = 0; k < keyword.size(); ++k) {
        if (lower(line[start + k]) != lower(keyword[k])) return false;
    }
    size_t i = start + keyword.size();
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] != ':') return false;
    *rest = line.substr(i + 1);
    return true;
}
