/*
 * Writes a provisional header, appends samples after it and rewrites the two size fields as the
 * data grows. Every write names its own file offset, so patching the header never disturbs where
 * the next samples go. The first failure is kept in error_, which stops further writes until
 * close() reports it.
 */
#include "audio/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

void put16(u8* p, u32 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}

void put32(u8* p, u32 v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

bool write_all(int fd, const void* data, size_t length, off_t offset) {
    const u8* p = static_cast<const u8*>(data);
    // A short write resumes after the bytes that got through, and an interrupted one is retried. A
    // zero return fails without setting errno, hence the callers' EIO fallback.
    while (length > 0) {
        const ssize_t n = pwrite(fd, p, length, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

constexpr u32 HEADER_BYTES = 44;

}  // namespace

wav_writer::~wav_writer() {
    close(nullptr);
}

bool wav_writer::open(const std::string& path, std::string* cause) {
    close(nullptr);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (cause) *cause = std::strerror(errno);
        return false;
    }
    u8 h[HEADER_BYTES] = {};
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);            // fmt chunk size
    put16(h + 20, 1);             // PCM
    put16(h + 22, 2);             // channels
    put32(h + 24, MIX_RATE);      // frames per second
    put32(h + 28, MIX_RATE * 4);  // bytes per second
    put16(h + 32, 4);             // bytes per frame
    put16(h + 34, 16);            // bits per sample
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, 0);
    if (!write_all(fd, h, sizeof h, 0)) {
        // Read errno before closing, which may overwrite it. fd_ is not set yet, so the writer
        // stays closed.
        if (cause) *cause = std::strerror(errno ? errno : EIO);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    data_bytes_ = 0;
    error_ = 0;
    return true;
}

bool wav_writer::write_sizes() {
    u8 riff[4], data[4];
    // The RIFF size also counts the 36 header bytes after it: 1024 frames give 4096 and 4132.
    // kDataMax keeps this sum within 32 bits.
    put32(riff, 36 + data_bytes_);
    put32(data, data_bytes_);
    return write_all(fd_, riff, 4, 4) && write_all(fd_, data, 4, 40);
}

void wav_writer::write(const i16* frames, u32 count) {
    if (fd_ < 0 || error_ || count == 0) return;
    // Room in whole frames, so a file at its limit never ends in half a pair.
    const u32 room = (kDataMax - data_bytes_) / 4;
    if (count > room) count = room;
    if (count == 0) return;
    // The file is little-endian whatever the host; build the bytes explicitly.
    u8 bytes[4096];
    u32 done = 0;
    while (done < count) {
        // Batches of at most 1024 frames: 2500 go out as 1024, 1024 and 452.
        const u32 n = count - done < sizeof bytes / 4 ? count - done : sizeof bytes / 4;
        for (u32 i = 0; i < n * 2; ++i)
            put16(bytes + i * 2, static_cast<u16>(frames[(done * 2) + i]));
        if (!write_all(fd_, bytes, n * 4, static_cast<off_t>(HEADER_BYTES) + data_bytes_)) {
            error_ = errno ? errno : EIO;
            return;
        }
        // Counted only once the whole batch is written, so the sizes never cover a partial one.
        data_bytes_ += n * 4;
        done += n;
    }
    if (!write_sizes()) error_ = errno ? errno : EIO;
}

bool wav_writer::close(std::string* cause) {
    if (fd_ < 0) return true;
    bool ok = error_ == 0 && write_sizes();
    if (!ok && error_ == 0) error_ = errno ? errno : EIO;
    // The descriptor is closed even after a failure, but an earlier error is the one reported.
    if (::close(fd_) != 0 && ok) {
        ok = false;
        error_ = errno;
    }
    fd_ = -1;
    if (!ok && cause) *cause = std::strerror(error_);
    return ok;
}
