#include "platform/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "platform/host_path.h"

struct host_find {
    DIR* dir;
    std::string directory;  // the searched directory, as the guest named it
    std::string pattern;    // the last component of the search pattern
};

namespace {

char fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Splits a search pattern at its last separator ('\' or '/').
void split_pattern(const char* pattern, std::string& dir, std::string& last) {
    const char* cut = nullptr;
    for (const char* p = pattern; *p; ++p)
        if (*p == '\\' || *p == '/') cut = p;
    if (!cut) {
        dir = ".";
        last = pattern;
        return;
    }
    dir.assign(pattern, static_cast<size_t>(cut - pattern));
    if (dir.empty()) dir.assign(1, '/');  // pattern below the root: "\name", refused
    last = cut + 1;
}

// Status of a guest path, through a descriptor opened below the current directory.
bool status_below(const std::string& path, struct stat& st) {
    const int fd = host_open_beneath(path.c_str(), O_PATH);
    if (fd < 0) return false;
    const bool ok = fstat(fd, &st) == 0;
    close(fd);
    return ok;
}

// A link that leads out of the directory is listed by name, as a file.
bool is_directory(const std::string& dir, const char* name) {
    struct stat st;
    return status_below(dir + "/" + name, st) && S_ISDIR(st.st_mode);
}

// Reads entries until one matches; fills data and returns true, or false at the end.
bool advance(host_find* search, host_find_data* data) {
    while (dirent* e = readdir(search->dir)) {
        if (!host_wildcard_match(search->pattern.c_str(), e->d_name)) continue;
        const size_t n = std::strlen(e->d_name);
        if (n >= HOST_NAME_MAX_LEN) continue;  // cannot be named in a name field
        std::memcpy(data->name, e->d_name, n + 1);
        data->attributes =
            is_directory(search->directory, e->d_name) ? HOST_ATTR_DIRECTORY : HOST_ATTR_NORMAL;
        return true;
    }
    return false;
}

void to_date_time(const timespec& ts, host_date_time& out) {
    std::tm tm{};
    const std::time_t secs = ts.tv_sec;
    if (!gmtime_r(&secs, &tm)) {
        out = {};
        return;
    }
    out.year = static_cast<u16>(tm.tm_year + 1900);
    out.month = static_cast<u16>(tm.tm_mon + 1);
    out.day = static_cast<u16>(tm.tm_mday);
    out.hour = static_cast<u16>(tm.tm_hour);
    out.minute = static_cast<u16>(tm.tm_min);
    out.second = static_cast<u16>(tm.tm_sec);
    out.microseconds = static_cast<u32>(ts.tv_nsec / 1000);
}

}  // namespace

bool host_wildcard_match(const char* pattern, const char* name) {
    // "*.*" names every entry, also those without a dot.
    if (std::strcmp(pattern, "*.*") == 0) return true;
    // Greedy match with one backtrack point: the last '*' seen.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || (*pattern && fold(*pattern) == fold(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == 0;
}

host_find* host_find_first(const char* pattern, host_find_data* data) {
    if (!pattern || !data) return nullptr;
    std::string dir, last;
    split_pattern(pattern, dir, last);
    if (last.empty()) return nullptr;
    host_find* search = new (std::nothrow) host_find{};
    if (!search) return nullptr;
    search->directory = dir;
    search->pattern = last;
    const int fd = host_open_beneath(dir.c_str(), O_RDONLY | O_DIRECTORY);
    search->dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (fd >= 0 && !search->dir) close(fd);
    if (!search->dir || !advance(search, data)) {
        host_find_close(search);
        return nullptr;
    }
    return search;
}

bool host_find_next(host_find* search, host_find_data* data) {
    if (!search || !data) return false;
    return advance(search, data);
}

void host_find_close(host_find* search) {
    if (!search) return;
    if (search->dir) closedir(search->dir);
    delete search;
}

bool host_get_file_status(const char* path, host_file_status* status) {
    if (!path || !status) return false;
    struct stat st;
    if (!status_below(path, st)) return false;
    status->attributes = S_ISDIR(st.st_mode) ? HOST_ATTR_DIRECTORY : HOST_ATTR_NORMAL;
    // As on Windows, a directory has no data size.
    status->size = S_ISDIR(st.st_mode) ? 0 : static_cast<u64>(st.st_size);
    to_date_time(st.st_ctim, status->creation);
    to_date_time(st.st_atim, status->last_access);
    to_date_time(st.st_mtim, status->last_write);
    return true;
}

bool host_delete_file(const char* path) {
    return host_unlink_beneath(path);
}
