#pragma once

// Loader tests run in a fresh temporary directory (the guest's current directory)
// on a freshly reset machine: guest memory cleared, CPU reset, kernel emptied.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "core/guest_log.h"
#include "core/memory.h"
#include "foundation/lfile.h"
#include "kernel/kernel.h"
#include "loader/elf_builder.h"
#include "loader/image_reader.h"
#include "loader/module_loader.h"
#include "loader/program_boot.h"

// Prints a table case by its "what" text, letters and digits kept and everything else
// an underscore ("module type" becomes module_type). Parameterized tests print their
// cases through this (PrintTo), so failure messages and the test names that ctest
// builds from the parameter read as the case instead of a byte dump.
inline void print_case(const char* what, std::ostream* os) {
    for (const char* p = what; *p; ++p)
        *os << (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
}

// Collects the lines reported through guest_log while it lives.
class log_capture {
public:
    log_capture() {
        lines().clear();
        guest_log_output = [](const char* line) { lines().emplace_back(line); };
    }
    ~log_capture() { guest_log_output = nullptr; }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> captured;
        return captured;
    }
    // Lines that contain text.
    static size_t count(const std::string& text) {
        size_t n = 0;
        for (const std::string& l : lines()) n += l.find(text) != std::string::npos;
        return n;
    }
};

class loader_test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mem_alloc(), 1);
        mem_clear();
        cpu_reset();
        kernel_reset(kernel);
        saved_ = std::filesystem::current_path();
        std::string tmpl = (std::filesystem::temp_directory_path() / "oru_load_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        dir_ = root_ / "work";
        std::filesystem::create_directory(dir_);
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        kernel_reset(kernel);
        std::filesystem::current_path(saved_);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    static void write_file(const std::filesystem::path& p, const std::vector<u8>& bytes) {
        std::filesystem::create_directories(p.parent_path().empty() ? "." : p.parent_path());
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    // Writes the bytes to a file and loads it as the user's program.
    i64 load_bytes(const std::vector<u8>& bytes, u32* gp = nullptr) {
        write_file("program.bin", bytes);
        u32 g = 0;
        const i64 r = load_program(kernel, "program.bin", &g);
        if (gp) *gp = g;
        return r;
    }

    // Loads an ELF image at a base of the test's choosing (as sceKernelLoadModule
    // would place it).
    u32 load_at(const std::vector<u8>& bytes, u32 base, int relocate, u32* gp = nullptr) {
        write_file("image.bin", bytes);
        LFile f("image.bin");
        EXPECT_TRUE(f.Open(GENERIC_READ, OPEN_EXISTING, 0));
        u32 g = 0;
        const u32 entry = load_image(kernel, f, 0, base, relocate, &g);
        if (gp) *gp = g;
        return entry;
    }

    // Places a guest string in RAM and returns its address.
    static u32 guest_string(u32 address, const std::string& s) {
        for (size_t i = 0; i <= s.size(); ++i)
            mem_write8(address + static_cast<u32>(i), i < s.size() ? s[i] : 0);
        return address;
    }

    static std::vector<std::pair<u32, u32>> segments() {
        std::vector<std::pair<u32, u32>> out;
        LListNode* pos = nullptr;
        for (void* p = kernel.segments.First(pos); p; p = kernel.segments.Next(&pos)) {
            auto* s = static_cast<psp_segment*>(p);
            out.emplace_back(s->address, s->size);
        }
        return out;
    }

    std::filesystem::path saved_;
    std::filesystem::path root_;
    std::filesystem::path dir_;  // root_/work, the current directory
};
