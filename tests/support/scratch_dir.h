// A scratch folder for each test's files, gone with all it holds once the test ends.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sig_craft.h"

class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override { dir_ = make_scratch_dir(); }
    void TearDown() override { remove_tree(dir_); }
    // The file called name in the folder.
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};
