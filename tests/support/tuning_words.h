// The words of a design and the block of a mode, for the tuning library's tests: each
// fails the test that asks, naming what it was given, where the text is not sound.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "filter_design.h"
#include "units.h"

inline SectionWords words_of(const std::string& design_text) {
    FilterDesign design;
    SectionWords words{};
    std::string message;
    EXPECT_TRUE(parse_design(design_text, &design, &message)) << design_text << ": " << message;
    EXPECT_TRUE(design_words(design, &words, &message)) << design_text << ": " << message;
    return words;
}

inline ModeBlock block_of(const std::string& tuning, uint64_t mode = 0) {
    ModeBlock block;
    std::string error;
    EXPECT_TRUE(build_mode_block(tuning, mode, &block, &error)) << error;
    return block;
}
