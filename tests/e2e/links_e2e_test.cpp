// Symbolic links in the program's directory: a guest that reaches through a link
// that leads out of it finds nothing there, and nothing outside is read or changed;
// links that stay inside work as the files and directories they point to.

#include <sys/inotify.h>
#include <unistd.h>

#include <set>

#include "e2e_fixture.h"

namespace e2e {
namespace {

// Every access to the watched files and directories (opened, read, written, made,
// removed, changed), as "path: event" lines. Opening with O_PATH, stat, lstat and
// readlink raise no event; everything that reads or writes does.
class access_watch {
public:
    access_watch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~access_watch() {
        if (fd_ >= 0) close(fd_);
    }
    access_watch(const access_watch&) = delete;
    access_watch& operator=(const access_watch&) = delete;

    // Watches path; in a directory only the entries named in `only` count (all when
    // empty).
    void add(const fs::path& path, std::set<std::string> only = {}) {
        const int wd = inotify_add_watch(fd_, path.c_str(), IN_ALL_EVENTS);
        ASSERT_GE(wd, 0) << path;
        watches_.push_back({wd, path.string(), std::move(only)});
    }

    std::vector<std::string> events() {
        std::vector<std::string> seen;
        alignas(inotify_event) char buf[8192];
        for (;;) {
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                const std::string name = e->len ? e->name : "";
                for (const watch& w : watches_) {
                    if (w.wd != e->wd || (!w.only.empty() && !w.only.count(name))) continue;
                    if (e->mask & IN_IGNORED) continue;
                    seen.push_back(w.path + "/" + name + ": 0x" + hex(e->mask));
                }
            }
        }
        return seen;
    }

private:
    struct watch {
        int wd;
        std::string path;
        std::set<std::string> only;
    };
    static std::string hex(unsigned v) {
        char s[16];
        std::snprintf(s, sizeof s, "%x", v);
        return s;
    }
    int fd_;
    std::vector<watch> watches_;
};

class links_e2e : public guest_run {
protected:
    void SetUp() override {
        guest_run::SetUp();
        if (IsSkipped()) return;
        // The user's own program may lie anywhere: only the guest's accesses are kept
        // inside the directory it runs in.
        fs::create_directory(root / "progs");
        fs::copy_file(guest_dir() / "links.elf", root / "progs" / "links.elf");
        // Outside the program's directory.
        write_text(root / "outside.txt", "keep out");
        fs::create_directory(root / "outdir");
        write_text(root / "outdir" / "victim.txt", "victim");
        fs::create_directory(root / "outmod");
        fs::copy_file(guest_dir() / "second.prx", root / "outmod" / "second.prx");
        // Inside it.
        fs::create_directory(work / "inner");
        write_text(work / "inner" / "data.txt", "inside");
        write_text(work / "inner" / "gone.txt", "to be removed");
        fs::copy_file(guest_dir() / "second.prx", work / "inner" / "second.prx");
        // Links out, and links that stay in.
        fs::create_symlink("../outside.txt", work / "link");
        fs::create_symlink("../created.txt", work / "newlink");
        fs::create_directory_symlink("../outdir", work / "linkdir");
        fs::create_directory_symlink("/", work / "linkroot");
        fs::create_symlink("../outmod/second.prx", work / "modlink");
        fs::create_directory_symlink("../outmod", work / "moddir");
        fs::create_symlink("inner/data.txt", work / "goodlink");
        fs::create_directory_symlink("inner", work / "gooddir");
        fs::create_symlink("inner/second.prx", work / "goodmod");
    }
};

TEST_F(links_e2e, LinksOutFindNothingAndLinksInWork) {
    access_watch watch;
    watch.add(root, {"outside.txt", "outdir", "outmod", "created.txt"});
    watch.add(root / "outside.txt");
    watch.add(root / "outdir");
    watch.add(root / "outmod");
    const report r = run_report("../progs/links.elf", "links.txt");
    ASSERT_EQ(r["done"], "1");

    const std::pair<const char*, const char*> expected[] = {
        // Out of the directory: every access fails as on a missing file.
        {"read_link", "-1"},
        {"overwrite_link", "-1"},
        {"append_link", "-1"},
        {"create_newlink", "-1"},
        {"stat_link", "-1 size=0"},
        {"remove_victim", "1"},  // sceIoRemove always reports success
        {"remove_victim_case", "1"},
        {"stat_victim", "-1 size=0"},
        {"list_linkdir", "-1"},
        {"list_linkdir_case", "-1"},
        {"list_etc", "-1"},
        {"list_etc_itself", "-1"},
        {"list_etc_case", "-1"},
        {"stat_passwd", "-1 size=0"},
        {"remove_through_root", "1"},
        {"load_modlink", "0"},
        {"load_moddir", "0"},
        {"load_moddir_case", "0"},
        // Inside it.
        {"read_goodlink", "6:inside"},
        {"append_goodlink", "ok 1"},
        {"stat_gooddir", "1 size=7"},
        {"list_gooddir", "ok 2"},
        {"remove_gooddir", "1"},
        {"load_goodmod", "1"},
        {"load_gooddir", "1"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(r[key], value) << key;
    EXPECT_TRUE(r.all("list_etc_entry").empty());
    const std::vector<std::string> inner = r.all("list_gooddir_entry");
    EXPECT_EQ(std::set<std::string>(inner.begin(), inner.end()),
              (std::set<std::string>{"data.txt", "gone.txt"}));

    // Nothing outside was opened, read, made, changed or removed.
    EXPECT_EQ(watch.events(), std::vector<std::string>{});
    EXPECT_EQ(read_text(root / "outside.txt"), "keep out");
    EXPECT_EQ(read_text(root / "outdir" / "victim.txt"), "victim");
    EXPECT_FALSE(fs::exists(root / "created.txt"));
    // Inside, the links led where they point.
    EXPECT_EQ(read_text(work / "inner" / "data.txt"), "inside!");
    EXPECT_FALSE(fs::exists(work / "inner" / "gone.txt"));
    EXPECT_TRUE(fs::is_symlink(work / "link"));
}

}  // namespace
}  // namespace e2e
