/*
 * SetUp creates the directory and keeps its path in dir, the helpers join file names to it, and
 * TearDown deletes it.
 */
#pragma once

// A fresh directory under $TMPDIR (or /tmp) for one test, removed with its contents.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/oru-test-XXXXXX";
        // mkdtemp overwrites the six X characters in place, so it needs tmpl's own writable
        // buffer.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // dir stays empty when SetUp fails, so nothing is deleted then; the error code keeps a
        // failed removal from throwing.
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }

    std::string Path(const std::string& name) const { return dir + "/" + name; }

    void WriteFile(const std::string& name, const std::string& content) const {
        std::ofstream(Path(name), std::ios::binary) << content;
    }
    std::string ReadFile(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }

    std::string dir;
};
