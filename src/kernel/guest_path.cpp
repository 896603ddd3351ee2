#include "kernel/guest_path.h"

#include "core/memory.h"

namespace {

// Guest text longer than this is not read on: no host path can come of it.
constexpr size_t GUEST_TEXT_MAX = 4096;

// Drops the device part: one leading '\', or else everything up to the first ':'
// and the one character after it ("ms0:\", "host0:/").
std::string strip_device(const std::string& t) {
    if (!t.empty() && t[0] == '\\') return t.substr(1);
    const size_t colon = t.find(':');
    if (colon == std::string::npos) return t;
    const size_t drop = colon + 2;
    return drop >= t.size() ? std::string() : t.substr(drop);
}

bool finish(std::string& host) {
    return host.size() <= GUEST_PATH_MAX && guest_path_confined(host.c_str());
}

}  // namespace

bool read_guest_path(u32 address, std::string& text) {
    text.clear();
    for (size_t i = 0; i < GUEST_TEXT_MAX; ++i) {
        const char c = static_cast<char>(mem_read8(address + static_cast<u32>(i)));
        if (c == 0) return true;
        text += c == '/' ? '\\' : c;
    }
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
            if (--depth < 0) return false;
        } else if (len > 0 && !(len == 1 && start[0] == '.')) {
            ++depth;
        }
        if (*p) ++p;
    }
    return true;
}

bool io_open_host_path(const std::string& text, std::string& host) {
    const std::string r = ".\\" + strip_device(text);
    // The name follows the last '\' before the final character, so a trailing '\'
    // stays part of the name; ".\" alone leaves none.
    const size_t cut = r.rfind('\\', r.size() - 2);
    if (cut == std::string::npos || cut + 1 >= r.size()) return false;
    host = ".\\" + r.substr(cut + 1);
    return finish(host);
}

bool io_dopen_pattern(const std::string& text, std::string& pattern) {
    std::string t = strip_device(text);
    if (t.empty()) t = "*.*";
    pattern = ".\\" + t;
    return finish(pattern);
}

bool io_plain_host_path(const std::string& text, std::string& host) {
    host = ".\\" + (!text.empty() && text[0] == '\\' ? text.substr(1) : text);
    return finish(host);
}
