// A part looked for in a text, and a text with a part replaced, for the tests that build
// a file or a message from another one.
#pragma once

#include <gtest/gtest.h>

#include <string>

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// text with the first occurrence of from replaced by to; where from is not there, the test
// that asks fails, naming it, and gets text unchanged.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}
