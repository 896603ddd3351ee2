#include "foundation/lfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/host_path.h"

LFile::LFile(const char* path, Scope scope_) : scope(scope_) {
    if (!path) return;
    const std::size_t len = std::strlen(path);
    const std::size_t keep = len > static_cast<std::size_t>(kMaxName) ? kMaxName : len;
    std::memcpy(name, path, keep);
    name[keep] = 0;
    name_cut = keep < len;
}

LFile::~LFile() {
    Close();
}

void LFile::Release() {
    delete this;
}

int LFile::GetHandle() {
    return handle;
}

std::int32_t LFile::IsOpen() {
    return handle >= 0 ? 1 : 0;
}

std::int32_t LFile::Open(std::uint32_t access_, std::uint32_t disposition, std::uint32_t) {
    if (IsOpen()) return 1;
    access = access_;
    if (name[0] == 0 || name_cut) return 0;

    const bool read = (access & GENERIC_READ) != 0;
    const bool write = (access & (GENERIC_WRITE | FILE_APPEND_DATA)) != 0;
    int oflags = O_CLOEXEC | O_NONBLOCK;  // non-blocking only until the type is known
    oflags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    switch (disposition) {
        case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
        case CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; break;
        case OPEN_EXISTING: break;
        case OPEN_ALWAYS: oflags |= O_CREAT; break;
        case TRUNCATE_EXISTING: oflags |= O_TRUNC; break;
        default: return 0;
    }

    int fd;
    if (scope == kBeneathCurrentDirectory) {
        fd = host_open_beneath(name, oflags, 0666);
    } else {
        const std::string path = host_path(name);
        do {
            fd = ::open(path.c_str(), oflags, 0666);
        } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) return 0;
    // A directory, pipe or device is not a file here: a pipe could block every read.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return 0;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    handle = fd;
    return 1;
}

void LFile::Close() {
    if (handle >= 0) ::close(handle);
    handle = -1;
}

std::uint32_t LFile::Read(void* buffer, std::uint32_t count) {
    if (handle < 0 || !(access & GENERIC_READ) || !buffer) return 0;
    char* p = static_cast<char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(handle, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::uint32_t>(n);
    }
    return done;
}

std::uint32_t LFile::Write(const void* buffer, std::uint32_t count) {
    if (handle < 0 || !(access & (GENERIC_WRITE | FILE_APPEND_DATA)) || !buffer) return 0;
    if (access & FILE_APPEND_DATA) {
        if (::lseek(handle, 0, SEEK_END) < 0) return 0;
    }
    const char* p = static_cast<const char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(handle, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::uint32_t>(n);
    }
    return done;
}

std::uint32_t LFile::Skip(std::uint32_t count) {
    if (handle < 0 || !(access & GENERIC_READ)) return 0;
    struct stat st;
    const off_t pos = ::lseek(handle, 0, SEEK_CUR);
    if (pos < 0 || ::fstat(handle, &st) != 0 || st.st_size <= pos) return 0;
    const std::uint64_t left = static_cast<std::uint64_t>(st.st_size - pos);
    const std::uint32_t n = left < count ? static_cast<std::uint32_t>(left) : count;
    if (::lseek(handle, pos + static_cast<off_t>(n), SEEK_SET) < 0) return 0;
    return n;
}

std::int32_t LFile::Seek(std::int32_t offset, std::int32_t origin) {
    if (handle < 0) return -1;
    int whence;
    switch (origin) {
        case 0: whence = SEEK_SET; break;
        case 1: whence = SEEK_CUR; break;
        case 2: whence = SEEK_END; break;
        default: return -1;
    }
    const off_t old = ::lseek(handle, 0, SEEK_CUR);
    if (old < 0) return -1;
    const off_t pos = ::lseek(handle, offset, whence);  // a negative target fails, unmoved
    if (pos < 0) return -1;
    // Without a high part the position must fit 32 bits, and 0xFFFFFFFF is the failure
    // value; a position beyond that fails and the file stays where it was.
    if (pos >= static_cast<off_t>(0xFFFFFFFF)) {
        ::lseek(handle, old, SEEK_SET);
        return -1;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(pos));
}

std::int32_t LFile::SeekToStart() {
    return Seek(0, 0) != -1 ? 1 : 0;
}

std::int32_t LFile::SeekToEnd() {
    return Seek(0, 2) != -1 ? 1 : 0;
}

std::int32_t LFile::Tell() {
    return Seek(0, 1);
}

std::uint32_t LFile::GetSize(std::uint32_t* high) {
    struct stat st;
    if (handle < 0 || ::fstat(handle, &st) != 0) {
        if (high) *high = 0;
        return 0xFFFFFFFFu;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    if (high) *high = static_cast<std::uint32_t>(size >> 32);
    return static_cast<std::uint32_t>(size);
}

std::int32_t LFile::SetSize(std::uint32_t size) {
    if (handle < 0) return 0;
    // The move is a Seek from the start: its distance is signed 32-bit, so a size of
    // 2 GiB or more cannot be reached and fails with the file left as it was.
    if (Seek(static_cast<std::int32_t>(size), 0) == -1) return 0;
    // Moving the end of the file needs the write right; append-data alone is not enough.
    if (!(access & GENERIC_WRITE)) return 0;
    int rc;
    do {
        rc = ::ftruncate(handle, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 1 : 0;
}
