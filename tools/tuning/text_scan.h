// The small pieces of reading text that measurements, targets, filter lists, designs and
// lint share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Case folded for ASCII letters alone, so that no locale changes what a file means.
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lower(std::string_view text);
std::string upper(std::string_view text);

// A whole field as a finite number: decimal or exponent form, an optional '+' or '-'.
// False for anything else (NaN and infinities included).
bool finite_number(std::string_view field, double* value);

// The words of text parted by blanks and tabs, a unit written against its number split
// from it ("120Hz" is "120", "Hz"); case kept.
std::vector<std::string> unit_words(std::string_view text);

// The lines of text, a UTF-8 byte-order mark skipped and a CR before each line feed
// dropped; line k of the file is element k - 1.
std::vector<std::string_view> text_lines(std::string_view text);

// The parts of text between commas, in order, empty ones kept: "" is one empty part and
// "a," is "a" and "".
std::vector<std::string_view> comma_parts(std::string_view text);

// Whether a line starts with keyword and a colon ("Preamp:", "GraphicEQ:"): the keyword in
// any case, blanks allowed before it and before the colon. *rest gets the text after the
// colon.
bool keyword_line(std::string_view line, std::string_view keyword, std::string_view* rest);
