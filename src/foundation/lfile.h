#pragma once

// LFile: a named host file as a stream. The access mask and creation dispositions
// keep their Windows meanings on top of POSIX calls:
//   - Read needs GENERIC_READ; Write needs GENERIC_WRITE or FILE_APPEND_DATA. A file
//     opened without the right reads or writes nothing.
//   - With FILE_APPEND_DATA every Write first moves to the end, so appended data lands
//     there whatever Seek did, while Read keeps reading at the sought position.
//   - OPEN_EXISTING fails on a missing file, CREATE_ALWAYS creates or truncates,
//     OPEN_ALWAYS creates a missing file (CREATE_NEW and TRUNCATE_EXISTING as on Windows).
// The name is a guest-style or native path; host_path turns it into the host's form
// when the file is opened. Only regular files open. A file the guest opens is looked
// up below the current directory and never through a link that leads out of it.

#include <cstdint>

#include "foundation/lstream.h"

inline constexpr std::uint32_t GENERIC_READ = 0x80000000u;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000u;
inline constexpr std::uint32_t FILE_APPEND_DATA = 0x00000004u;

inline constexpr std::uint32_t CREATE_NEW = 1;
inline constexpr std::uint32_t CREATE_ALWAYS = 2;
inline constexpr std::uint32_t OPEN_EXISTING = 3;
inline constexpr std::uint32_t OPEN_ALWAYS = 4;
inline constexpr std::uint32_t TRUNCATE_EXISTING = 5;

inline constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

class LFile : public LStream {
public:
    // The longest name kept, without its terminator (the host's maximum path length).
    static constexpr int kMaxName = 259;

    // Where the name is looked up: anywhere (the user's own files), or, for files the
    // guest names, only below the current directory (the program directory).
    enum Scope { kAnyPath, kBeneathCurrentDirectory };

    // Created closed. A null path gives an empty name; a longer name than kMaxName
    // is cut, and such a file never opens (it would name another file).
    explicit LFile(const char* path = nullptr, Scope scope = kAnyPath);
    LFile(const LFile&) = delete;
    LFile& operator=(const LFile&) = delete;

    std::int32_t Open(std::uint32_t access, std::uint32_t disposition,
                      std::uint32_t flags) override;
    void Close() override;
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    std::int32_t Seek(std::int32_t offset, std::int32_t origin) override;
    std::int32_t SeekToStart() override;
    std::int32_t SeekToEnd() override;
    std::uint32_t GetSize(std::uint32_t* high) override;
    std::int32_t SetSize(std::uint32_t size) override;
    std::int32_t Tell() override;
    std::int32_t IsOpen() override;
    // Deletes the object: only for files made with new.
    void Release() override;

    virtual ~LFile();
    // The host file descriptor, -1 while closed.
    virtual int GetHandle();

    const char* GetName() const { return name; }
    std::uint32_t GetAccess() const { return access; }

    // Moves past up to count bytes as Read would take them, without reading them:
    // min(count, bytes left before the end). Needs the read right, as Read does;
    // returns the count passed.
    std::uint32_t Skip(std::uint32_t count);

private:
    char name[kMaxName + 1] = {};
    int handle = -1;
    std::uint32_t access = 0;
    bool name_cut = false;
    Scope scope = kAnyPath;
};
