#pragma once

// Runs guest programs built with the SDK through oru-run, each in a directory of its
// own, and reads back the reports they write ("key=value" lines).
//
// Layout of a run: <root>/work is the program's current directory; <root> itself
// holds files the guest must never reach and the runner's captured stdout/stderr.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// The lines of a report in order, and the first value of each key.
struct report {
    std::vector<std::pair<std::string, std::string>> lines;
    std::map<std::string, std::string> first;

    explicit report(const std::string& text) {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            lines.emplace_back(line.substr(0, eq), line.substr(eq + 1));
            first.emplace(lines.back());
        }
    }
    // The value of key, or "<missing>" so that a comparison shows what was absent.
    std::string operator[](const std::string& key) const {
        const auto it = first.find(key);
        return it == first.end() ? "<missing>" : it->second;
    }
    std::vector<std::string> all(const std::string& key) const {
        std::vector<std::string> values;
        for (const auto& [k, v] : lines)
            if (k == key) values.push_back(v);
        return values;
    }
};

struct run_result {
    int status = -1;  // exit status; -1 when killed or not run
    bool timed_out = false;
    std::string out;
    std::string err;

    // The lines of stderr that start with prefix, in order.
    std::vector<std::string> err_lines(const std::string& prefix) const {
        std::vector<std::string> found;
        std::istringstream in(err);
        std::string line;
        while (std::getline(in, line))
            if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
        return found;
    }
    // A field of the --stats line ("oru-run: frames=... exit=..."), or "<missing>".
    std::string stat(const std::string& key) const {
        const auto lines = err_lines("oru-run: frames=");
        if (lines.empty()) return "<missing>";
        std::istringstream in(lines.back().substr(9));
        std::string field;
        while (in >> field)
            if (field.compare(0, key.size() + 1, key + "=") == 0)
                return field.substr(key.size() + 1);
        return "<missing>";
    }
};

class guest_run : public ::testing::Test {
protected:
    fs::path root;
    fs::path work;

    static fs::path guest_dir() { return ORU_GUEST_DIR; }

    void SetUp() override {
        // Without the guest programs nothing here is tested: that is a failure.
        ASSERT_TRUE(fs::exists(guest_dir() / "spin.elf"))
            << "guest programs not built in " << guest_dir()
            << " (the mipsel cross compiler is missing: run scripts/setup.sh)";
        char pattern[] = "/tmp/oru-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        work = root / "work";
        fs::create_directory(work);
    }

    void TearDown() override {
        if (!root.empty()) {
            std::error_code ec;
            fs::remove_all(root, ec);
        }
    }

    // Copies a built guest program into the work directory; returns its file name.
    std::string install(const std::string& name) {
        fs::copy_file(guest_dir() / name, work / name, fs::copy_options::overwrite_existing);
        return name;
    }

    // Runs oru-run with args in the work directory; kills it after timeout_s seconds.
    run_result run(const std::vector<std::string>& args, int timeout_s = 60) {
        run_result r;
        const fs::path out = root / "runner.out";
        const fs::path err = root / "runner.err";
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(work.c_str()) != 0) _exit(127);
            if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr))
                _exit(127);
            std::vector<char*> argv;
            std::string runner = ORU_RUN_PATH;
            argv.push_back(runner.data());
            std::vector<std::string> copy = args;
            for (auto& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(runner.c_str(), argv.data());
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
        int wstatus = 0;
        for (;;) {
            const pid_t done = waitpid(pid, &wstatus, WNOHANG);
            if (done == pid) break;
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &wstatus, 0);
                r.timed_out = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!r.timed_out && WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
        r.out = read_text(out);
        r.err = read_text(err);
        return r;
    }

    // Runs a program to its end and returns the report it wrote to report_name.
    report run_report(const std::string& program, const std::string& report_name,
                      std::vector<std::string> extra = {}) {
        extra.push_back(program);
        const run_result r = run(extra);
        EXPECT_FALSE(r.timed_out) << program;
        EXPECT_EQ(r.status, 0) << program << ": " << r.err;
        return report(read_text(work / report_name));
    }
};

}  // namespace e2e
