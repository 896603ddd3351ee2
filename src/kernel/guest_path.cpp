/*
 * Turns path text from guest memory into relative host paths by text rules alone, never asking
 * whether the target exists. read_guest_path leaves '\' as the one separator, which io_guest_path
 * and io_bare_name depend on because they don't look for '/'. io_guest_path drops prefixes, joins
 * the rest to the guest's current directory and then resolves dots on a stack of components.
 */
#include "kernel/guest_path.h"

#include <strings.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "core/memory.h"

namespace {

// Guest text longer than this is not read on: no host path can come of it.
constexpr size_t GUEST_TEXT_MAX = 4096;

// The components of a '\'-separated text, empty ones dropped.
void split(const std::string& t, std::vector<std::string>& out) {
    size_t i = 0;
    while (i <= t.size()) {
        size_t j = t.find('\\', i);
        if (j == std::string::npos) j = t.size();
        if (j > i) out.emplace_back(t, i, j - i);
        i = j + 1;
    }
}

bool same_name(const std::string& a, const char* b) {
    return ::strcasecmp(a.c_str(), b) == 0;
}

}  // namespace

bool read_guest_path(u32 address, std::string& text) {
    text.clear();
    for (size_t i = 0; i < GUEST_TEXT_MAX; ++i) {
        const char c = static_cast<char>(mem_read8(address + static_cast<u32>(i)));
        if (c == 0) return true;
        text += c == '/' ? '\\' : c;
    }
    // A failed read leaves no partial text behind.
    text.clear();
    return false;
}

bool guest_path_confined(const char* path) {
    if (!path) return false;
    if (path[0] == '\\' || path[0] == '/') return false;
    int depth = 0;
    const char* p = path;
    while (*p) {
        const char* start = p;
        while (*p && *p != '\\' && *p != '/') ++p;
        const size_t len = static_cast<size_t>(p - start);
        if (len == 2 && start[0] == '.' && start[1] == '.') {
            // Tested at each component, not at the end: "..\a" finishes at depth 0 but has already
            // reached -1.
            if (--depth < 0) return false;
        } else if (len > 0 && !(len == 1 && start[0] == '.')) {
            ++depth;
        }
        if (*p) ++p;
    }
    return true;
}

guest_path_result io_guest_path(const std::string& text, const std::string& cwd,
                                const std::string& folder, std::string& host) {
    if (text.size() > GUEST_PATH_MAX) return guest_path_result::too_long;
    std::string rest = text;
    bool rooted = false;
    // A device name ends at the first ':' before any separator.
    const size_t colon = rest.find(':');
    // With no separator find gives npos, which exceeds colon, so "ms0:a" has a device; "dir\a:b"
    // has none, as 3 < 5.
    if (colon != std::string::npos && rest.find('\\') > colon) {
        rest.erase(0, colon + 1);
        rooted = true;
    }
    if (!rest.empty() && rest[0] == '\\') rooted = true;

    std::vector<std::string> parts;
    // The current directory goes in first so that ".." can pop it: "data\lvl" with "..\a" gives
    // ".\data\a".
    if (!rooted) split(cwd, parts);
    std::vector<std::string> given;
    split(rest, given);
    // The program's own folder on the memory stick is the program directory.
    size_t skip = 0;
    // With folder "X", "ms0:\PSP\GAME\X\a.bin" becomes ".\a.bin". The match precedes dot handling,
    // so a ".." right after the folder counts as climbing.
    if (rooted && given.size() >= 3 && !folder.empty() && same_name(given[0], "PSP") &&
        same_name(given[1], "GAME") && same_name(given[2], folder.c_str()))
        skip = 3;
    for (size_t i = skip; i < given.size(); ++i) parts.push_back(given[i]);

    std::vector<std::string> kept;
    for (const std::string& p : parts) {
        if (p == ".") continue;
        if (p == "..") {
            if (kept.empty()) return guest_path_result::climbs;
            kept.pop_back();
            continue;
        }
        kept.push_back(p);
    }
    if (kept.empty()) {
        host = ".";
        return guest_path_result::ok;
    }
    host = ".";
    for (const std::string& k : kept) host += "\\" + k;
    // Checked again because cwd and the leading "." lengthen a text that passed the first test.
    return host.size() <= GUEST_PATH_MAX ? guest_path_result::ok : guest_path_result::too_long;
}

bool io_bare_name(const std::string& text, std::string& host) {
    const size_t cut = text.find_last_of("\\:");
    const std::string name = cut == std::string::npos ? text : text.substr(cut + 1);
    // Text ending in a separator or ':' leaves an empty name.
    if (name.empty() || name == "." || name == "..") return false;
    host = ".\\" + name;
    return host.size() <= GUEST_PATH_MAX;
}

std::string io_program_folder() {
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) return {};
    // At "/" the cut is 0 and the name comes out empty, which turns off the folder match in
    // io_guest_path.
    const std::string dir(buf);
    const size_t cut = dir.rfind('/');
    return cut == std::string::npos ? dir : dir.substr(cut + 1);
}
