#include "platform/host_path.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <string_view>

namespace {

bool name_exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The first entry of dir whose name equals name without regard to ASCII case.
bool find_case_insensitive(const std::string& dir, std::string_view name, std::string& found) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    const std::string wanted(name);
    bool hit = false;
    while (const dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, wanted.c_str()) == 0) {
            found = e->d_name;
            hit = true;
            break;
        }
    }
    ::closedir(d);
    return hit;
}

}  // namespace

std::string host_path(const char* path) {
    if (!path) return {};
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';

    std::string out;
    out.reserve(p.size());
    bool resolving = true;  // false once a component is missing: nothing below it exists
    std::size_t i = 0;
    for (;;) {
        std::size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        const std::string_view seg(p.data() + i, j - i);
        if (resolving && !seg.empty() && seg != "." && seg != "..") {
            const std::size_t base = out.size();
            out += seg;
            if (!name_exists(out)) {
                std::string found;
                if (find_case_insensitive(base ? out.substr(0, base) : ".", seg, found))
                    out.replace(base, seg.size(), found);
                else
                    resolving = false;
            }
        } else {
            out += seg;
        }
        if (j == p.size()) break;
        out += '/';
        i = j + 1;
    }
    return out;
}
