#include "platform/host_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

namespace {

bool name_exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The first entry of the open directory d whose name equals name without regard to
// ASCII case. Closes d.
bool scan_case_insensitive(DIR* d, std::string_view name, std::string& found) {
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

// Builds a path from path's components ('\\' read as '/'). While lookups succeed,
// find(the result so far, ending in '/' or empty; component; found) gives the name to
// use for each component; from the first it cannot find on, the rest stays as
// written (nothing below a missing name exists). ".", ".." and empty components are
// kept as they are.
template <class Find>
std::string walk_components(const char* path, Find find) {
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    std::string out;
    out.reserve(p.size());
    bool resolving = true;
    std::size_t i = 0;
    for (;;) {
        std::size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        const std::string seg(p, i, j - i);
        std::string found;
        if (resolving && !seg.empty() && seg != "." && seg != "..")
            resolving = find(out, seg, found);
        out += resolving && !found.empty() ? found : seg;
        if (j == p.size()) break;
        out += '/';
        i = j + 1;
    }
    return out;
}

// ---- confinement ----------------------------------------------------------------

bool force_real_path = false;
bool kernel_lacks_openat2 = false;  // learnt from the first ENOSYS

int close_keeping_errno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
}

// True when real (an absolute path without links) is base or lies below it.
bool lies_below(const std::string& base, const std::string& real) {
    if (base == "/") return true;
    return real.compare(0, base.size(), base) == 0 &&
           (real.size() == base.size() || real[base.size()] == '/');
}

std::string real_path_of(const char* path) {
    char buf[PATH_MAX];
    return ::realpath(path, buf) ? std::string(buf) : std::string();
}

// The real-path method: the deepest existing part of rel (all of it, or all but a
// last component that cannot be resolved) is resolved with realpath and must lie
// below the current directory's real path; a dangling link is refused, since a
// create through it would make its target. The open then uses the resolved path,
// which holds no link (O_NOFOLLOW keeps it so should one appear meanwhile).
int open_by_real_path(const std::string& rel, int flags, mode_t mode) {
    const std::string base = real_path_of(".");
    if (base.empty()) return -1;
    std::string real = real_path_of(rel.c_str());
    if (real.empty()) {
        if (errno != ENOENT) return -1;
        const std::size_t cut = rel.rfind('/');
        const std::string parent = cut == std::string::npos ? "." : rel.substr(0, cut + 1);
        const std::string name = cut == std::string::npos ? rel : rel.substr(cut + 1);
        if (name.empty() || name == "." || name == "..") {
            errno = ENOENT;
            return -1;
        }
        const std::string dir = real_path_of(parent.c_str());
        if (dir.empty()) return -1;
        real = (dir == "/" ? "" : dir) + "/" + name;
        // Only a name that does not exist at all is left unresolved; a dangling link
        // is refused (O_PATH would open the link itself).
        if (name_exists(real)) {
            errno = ENOENT;
            return -1;
        }
    }
    if (!lies_below(base, real)) {
        errno = ENOENT;
        return -1;
    }
    int fd;
    do {
        fd = ::open(real.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens rel (relative, '/' separators, no case lookup) below the current directory.
int open_below(const std::string& rel, int flags, mode_t mode) {
    if (rel.empty() || rel[0] == '/') {
        errno = ENOENT;
        return -1;
    }
    if (!force_real_path && !kernel_lacks_openat2) {
        const int root = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root < 0) return -1;
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
        how.mode = (flags & O_CREAT) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        long fd = -1;
        // EAGAIN: a rename raced a ".." step; the kernel asks for another try.
        for (int tries = 0; tries < 8; ++tries) {
            fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
            if (fd >= 0 || (errno != EINTR && errno != EAGAIN)) break;
        }
        // A sandbox may block the call with EPERM instead of the kernel's ENOSYS: then
        // even opening the directory itself fails so.
        if (fd < 0 && errno == EPERM) {
            open_how probe{};
            probe.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
            probe.resolve = RESOLVE_BENEATH;
            const long self = ::syscall(SYS_openat2, root, ".", &probe, sizeof probe);
            if (self >= 0) ::close(static_cast<int>(self));
            errno = self < 0 && errno == EPERM ? ENOSYS : EPERM;
        }
        close_keeping_errno(root);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno != ENOSYS) {
            if (errno == EXDEV) errno = ENOENT;  // the path leads out of the directory
            return -1;
        }
        kernel_lacks_openat2 = true;
    }
    return open_by_real_path(rel, flags, mode);
}

// host_path's lookup for a guest path: '/' separators, and the other-case search
// made only in directories opened below the current directory, so that neither the
// existence tests nor the listings look anywhere else.
std::string resolve_below(const char* path) {
    if (path[0] == '/' || path[0] == '\\') return "/";  // absolute: refused by open_below
    return walk_components(
        path, [](const std::string& dir_path, const std::string& seg, std::string& found) {
            const int dir = open_below(dir_path.empty() ? "." : dir_path, O_PATH | O_DIRECTORY, 0);
            if (dir < 0) return false;  // not a directory, missing, or outside
            struct stat st;
            bool hit = ::fstatat(dir, seg.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            if (hit) {
                found = seg;
            } else {
                const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
                if (listing >= 0 && !d) ::close(listing);
                hit = scan_case_insensitive(d, seg, found);
            }
            ::close(dir);
            return hit;
        });
}

}  // namespace

std::string host_path(const char* path) {
    if (!path) return {};
    return walk_components(
        path, [](const std::string& dir_path, const std::string& seg, std::string& found) {
            if (name_exists(dir_path + seg)) {
                found = seg;
                return true;
            }
            return scan_case_insensitive(::opendir(dir_path.empty() ? "." : dir_path.c_str()), seg,
                                         found);
        });
}

int host_open_beneath(const char* path, int flags, unsigned mode) {
    if (!path) {
        errno = ENOENT;
        return -1;
    }
    return open_below(resolve_below(path), flags, static_cast<mode_t>(mode));
}

bool host_unlink_beneath(const char* path) {
    if (!path) return false;
    const std::string rel = resolve_below(path);
    const std::size_t cut = rel.rfind('/');
    const std::string parent = cut == std::string::npos ? "." : rel.substr(0, cut + 1);
    const std::string name = cut == std::string::npos ? rel : rel.substr(cut + 1);
    if (name.empty() || name == "." || name == "..") return false;
    const int dir = open_below(parent, O_PATH | O_DIRECTORY, 0);
    if (dir < 0) return false;
    const bool done = ::unlinkat(dir, name.c_str(), 0) == 0;
    ::close(dir);
    return done;
}

host_beneath_method host_beneath_in_use() {
    if (!force_real_path && !kernel_lacks_openat2) {
        // Ask the kernel once with a harmless open of the directory itself.
        const int fd = open_below(".", O_PATH | O_DIRECTORY, 0);
        if (fd >= 0) ::close(fd);
    }
    return force_real_path || kernel_lacks_openat2 ? host_beneath_method::real_path
                                                   : host_beneath_method::openat2;
}

void host_beneath_force_real_path(bool force) {
    force_real_path = force;
}
