#pragma once

// LStream: the byte-stream interface. Every operation is pure virtual. There is no
// virtual destructor: a stream is disposed of through its own Release, which each
// concrete class implements by deleting itself (the destructor is protected so that
// nobody deletes through this interface).
//
// Failures are results: Open 0; Read and Write 0 bytes; Seek, Tell and GetSize -1;
// SetSize, SeekToStart, SeekToEnd and IsOpen 0.

#include <cstdint>

class LStream {
public:
    // (access mask, creation disposition, attribute flags) -> 1 if open, 0 if not.
    virtual std::int32_t Open(std::uint32_t access, std::uint32_t disposition,
                              std::uint32_t flags) = 0;
    virtual void Close() = 0;
    // Returns the number of bytes actually transferred.
    virtual std::uint32_t Read(void* buffer, std::uint32_t count) = 0;
    virtual std::uint32_t Write(const void* buffer, std::uint32_t count) = 0;
    // origin: 0 start, 1 current, 2 end. Returns the new position or -1.
    virtual std::int32_t Seek(std::int32_t offset, std::int32_t origin) = 0;
    virtual std::int32_t SeekToStart() = 0;
    virtual std::int32_t SeekToEnd() = 0;
    // Low 32 bits of the size (0xFFFFFFFF when it cannot be had); the high 32 bits go
    // to *high when high is not null.
    virtual std::uint32_t GetSize(std::uint32_t* high) = 0;
    // Truncates or extends to size; the position ends at the new end. Nonzero on success.
    virtual std::int32_t SetSize(std::uint32_t size) = 0;
    virtual std::int32_t Tell() = 0;
    virtual std::int32_t IsOpen() = 0;
    virtual void Release() = 0;

protected:
    ~LStream() = default;
};

// Release for a stream pointer that may be null.
inline void ReleaseStream(LStream* stream) {
    if (stream) stream->Release();
}

// Formats into a 2000-byte buffer and writes the first 1024 characters at most (the
// limit of the formatter this stands in for), without the terminator. Reports nothing.
void StreamPrintf(LStream* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
