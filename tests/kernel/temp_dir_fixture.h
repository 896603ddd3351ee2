#pragma once

// A fresh temporary directory made the current directory for one test and removed,
// with everything in it, afterwards. The current directory is root/work, so that
// paths climbing out of it have somewhere to land.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

class temp_dir {
public:
    void enter() {
        saved_ = std::filesystem::current_path();
        std::string tmpl = (std::filesystem::temp_directory_path() / "oru_test_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        dir_ = root_ / "work";
        std::filesystem::create_directory(dir_);
        std::filesystem::current_path(dir_);
    }
    void leave() {
        if (root_.empty()) return;
        std::filesystem::current_path(saved_);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        root_.clear();
    }

    static void write_file(const std::filesystem::path& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static std::string read_file(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path saved_;
    std::filesystem::path root_;  // the temporary directory
    std::filesystem::path dir_;   // root_/work, the current directory
};

class temp_dir_test : public ::testing::Test, public temp_dir {
protected:
    void SetUp() override { enter(); }
    void TearDown() override { leave(); }
};
