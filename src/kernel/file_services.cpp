// File and directory functions. Every failure is -1 in v0; success is a count, a
// UID or 1. Guest buffers reached through host pointers (write, directory entry,
// status record) must lie inside guest RAM with all the bytes touched, or the call
// is refused with -1.

#include "kernel/file_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

#include "core/cpu.h"
#include "core/guest_log.h"
#include "core/memory.h"
#include "foundation/lfile.h"
#include "kernel/console_output.h"
#include "kernel/guest_path.h"
#include "kernel/kernel.h"
#include "kernel/syscall_table.h"
#include "platform/host_path.h"

void psp_file_list::FreeObject(void* payload) {
    if (!payload) return;
    ReleaseStream(static_cast<psp_file*>(payload)->stream);
    LList::FreeObject(payload);
}

void psp_dir_list::FreeObject(void* payload) {
    if (!payload) return;
    host_find_close(static_cast<psp_dir*>(payload)->find_handle);
    LList::FreeObject(payload);
}

namespace {

// Open flags of the guest.
constexpr u32 IO_RDONLY = 0x0001;
constexpr u32 IO_WRONLY = 0x0002;
constexpr u32 IO_APPEND = 0x0100;
constexpr u32 IO_CREAT = 0x0200;

constexpr u32 FAIL = 0xFFFFFFFF;

u32 open_handles() {
    return static_cast<u32>(kernel.files.Count() + kernel.dirs.Count());
}

u32& reg(int i) {
    return cpu.gpr[i];
}

psp_file* find_file(u32 uid) {
    return static_cast<psp_file*>(kernel.files.get_object(uid));
}
psp_dir* find_dir(u32 uid) {
    return static_cast<psp_dir*>(kernel.dirs.get_object(uid));
}

void put16(u8* p, u32 v) {
    const u16 h = static_cast<u16>(v);
    std::memcpy(p, &h, 2);
}
void put32(u8* p, u32 v) {
    std::memcpy(p, &v, 4);
}

// A date-time block: year, month, day, hour, minute, second (u16 each), then the
// microseconds, at the millisecond resolution of the host's file-time conversion.
void put_date_time(u8* p, const host_date_time& t) {
    put16(p + 0, t.year);
    put16(p + 2, t.month);
    put16(p + 4, t.day);
    put16(p + 6, t.hour);
    put16(p + 8, t.minute);
    put16(p + 10, t.second);
    put32(p + 12, t.microseconds / 1000 * 1000);
}

// The guest path at address mapped below the program directory (kernel/guest_path.h).
bool guest_host_path(u32 address, std::string& text, std::string& host) {
    return read_guest_path(address, text) &&
           io_guest_path(text, kernel.io_cwd, io_program_folder(), host) == guest_path_result::ok;
}

// Opens host with the guest's flags; null when it cannot be opened.
LFile* open_stream(const std::string& host, u32 flags) {
    u32 access = 0;
    if (flags & IO_RDONLY) access |= GENERIC_READ;
    if (flags & IO_WRONLY) access |= GENERIC_WRITE;
    if (flags & IO_APPEND) access |= FILE_APPEND_DATA;
    const u32 disposition = (flags & IO_APPEND)  ? OPEN_ALWAYS
                            : (flags & IO_CREAT) ? CREATE_ALWAYS
                                                 : OPEN_EXISTING;
    LFile* stream = new (std::nothrow) LFile(host.c_str(), LFile::kBeneathCurrentDirectory);
    if (stream && !stream->Open(access, disposition, 0)) {
        ReleaseStream(stream);
        stream = nullptr;
    }
    return stream;
}

// sceIoOpen's work: the UID, or -1 / the too-many-files code. The path keeps its
// directories; when nothing opens there, the bare file name in the program directory
// is tried, for layouts that keep every file beside the program. A path that climbs
// above the program directory is refused outright.
u32 io_open(u32 path_address, u32 flags) {
    if (open_handles() >= IO_MAX_OPEN) return IO_ERROR_TOO_MANY_OPEN;
    std::string text, host, bare;
    if (!read_guest_path(path_address, text)) return FAIL;
    const guest_path_result mapped = io_guest_path(text, kernel.io_cwd, io_program_folder(), host);
    if (mapped == guest_path_result::climbs) return FAIL;
    LFile* stream =
        mapped == guest_path_result::ok && host != "." ? open_stream(host, flags) : nullptr;
    if (!stream && io_bare_name(text, bare) && bare != host) stream = open_stream(bare, flags);
    if (!stream) return FAIL;
    psp_file* f = new_record<psp_file>();
    if (!f) {
        ReleaseStream(stream);
        return FAIL;
    }
    f->stream = stream;
    const i32 uid = kernel.files.Add(f);
    if (uid == -1) {
        ReleaseStream(f->stream);
        free_record(f);
    }
    return static_cast<u32>(uid);
}

i32 sce_io_open() {
    reg(2) = io_open(reg(4), reg(5));
    return 300;
}

i32 sce_io_close() {
    psp_file* f = find_file(reg(4));
    if (!f) {
        reg(2) = FAIL;
        return 200;
    }
    f->stream->Close();
    kernel.files.RemoveAt(static_cast<u32>(kernel.files.IndexOf(f)), 1);
    reg(2) = 1;
    return 200;
}

// The longest run of guest bytes from address on that one host block holds, at most
// limit: RAM (whatever the view bits 30-31 say) up to its end, or VRAM up to the end
// of its 2 MiB mirror. Null when the address is unmapped; *run is then the distance
// to the next 16 MiB region, where a mapping may start.
u8* guest_run(u32 address, u64 limit, u64* run) {
    const u32 region = (address >> 24) & 0x3F;
    u64 n;
    u8* p = nullptr;
    if (region == 8 || region == 9) {
        const u32 offset = address & 0x1FFFFFF;
        p = guest_memory + offset;
        n = MEM_RAM_SIZE - offset;
    } else if (region == 4) {
        const u32 offset = address & 0x1FFFFF;
        p = mem_vram_base + offset;
        n = MEM_VRAM_SIZE - offset;
    } else {
        n = 0x1000000 - (address & 0xFFFFFF);
    }
    *run = n < limit ? n : limit;
    return p;
}

// sceIoRead's work on an open file: the count read; *landed the bytes that reached
// guest memory.
u32 io_read(psp_file* f, u32 address, u32 count, u32* landed) {
    // Byte i of the count goes to guest address a1 + i (32-bit, wrapping) as a byte
    // store would put it: into RAM or VRAM, and lost elsewhere. So the file is read
    // straight into each run of guest memory and skipped over where nothing is
    // mapped: the host's work follows the bytes that land, and the count and the
    // file position are those of reading every byte.
    u32 done = 0;
    *landed = 0;
    while (done < count) {
        u64 run = 0;
        u8* p = guest_run(address + done, count - done, &run);
        // Unmapped regions in a row are skipped in one move.
        for (u64 more = 0; !p && done + run < count; run += more)
            if (guest_run(address + done + static_cast<u32>(run), count - done - run, &more)) break;
        const u32 want = static_cast<u32>(run);
        const u32 got = p ? f->stream->Read(p, want) : f->stream->Skip(want);
        if (p) *landed += got;
        done += got;
        if (got < want) break;
    }
    return done;
}

// A read costs 200, plus 1 for every 64 bytes that land: guest time then follows
// the host's copying, so a guest that reads megabytes per call in a loop cannot
// hold one frame for minutes (the handheld's own media are slower still).
i32 read_cost(u32 landed) {
    return 200 + static_cast<i32>(landed / 64);
}

i32 sce_io_read() {
    psp_file* f = find_file(reg(4));
    if (!f) {
        reg(2) = FAIL;
        return 100;
    }
    u32 landed = 0;
    reg(2) = io_read(f, reg(5), reg(6), &landed);
    return read_cost(landed);
}

// The guest bytes of a write: a host pointer to all count of them in RAM, or null.
const u8* write_source(u32 address, u32 count) {
    // A zero-length write touches no guest memory, wherever it points.
    static const u8 nothing = 0;
    if (count == 0) return &nothing;
    return mem_ram_range_ok(address, count) ? mem_ram_ptr(address) : nullptr;
}

i32 sce_io_write() {
    const u32 handle = reg(4);
    const u32 count = reg(6);
    const u8* data = write_source(reg(5), count);
    if ((handle == IO_STDOUT_HANDLE || handle == IO_STDERR_HANDLE) && console_passthrough) {
        if (!data) {
            reg(2) = FAIL;
            return 100;
        }
        reg(2) = static_cast<u32>(console_write(handle, data, count));
        return 200;
    }
    psp_file* f = find_file(handle);
    if (!f || !data) {
        reg(2) = FAIL;
        return 100;
    }
    reg(2) = f->stream->Write(data, count);
    return 200;
}

i32 sce_io_lseek32() {
    psp_file* f = find_file(reg(4));
    if (!f || !f->stream->IsOpen()) {
        reg(2) = FAIL;
        return 100;
    }
    reg(2) = static_cast<u32>(f->stream->Seek(static_cast<i32>(reg(5)), static_cast<i32>(reg(6))));
    return 100;
}

// The 64-bit offset is in a2:a3; only its low word is used. The origin is in t0.
i32 sce_io_lseek() {
    psp_file* f = find_file(reg(4));
    if (!f || !f->stream->IsOpen()) {
        reg(2) = FAIL;
        reg(3) = FAIL;
        return 100;
    }
    reg(2) = static_cast<u32>(f->stream->Seek(static_cast<i32>(reg(6)), static_cast<i32>(reg(8))));
    reg(3) = 0;
    return 100;
}

bool is_directory(const std::string& host) {
    host_file_status st;
    return host_get_file_status(host.c_str(), &st) && (st.attributes & HOST_ATTR_DIRECTORY);
}

i32 sce_io_dopen() {
    if (open_handles() >= IO_MAX_OPEN) {
        reg(2) = IO_ERROR_TOO_MANY_OPEN;
        return 100;
    }
    // A directory lists its entries; any other last component is a name pattern.
    std::string text, pattern;
    if (!guest_host_path(reg(4), text, pattern)) {
        reg(2) = FAIL;
        return 100;
    }
    if (is_directory(pattern)) pattern += "\\*.*";
    psp_dir* d = new_record<psp_dir>();
    if (!d) {
        reg(2) = FAIL;
        return 100;
    }
    d->find_handle = pattern.size() <= GUEST_PATH_MAX
                         ? host_find_first(pattern.c_str(), &d->find_data)
                         : nullptr;
    if (!d->find_handle) {
        free_record(d);
        reg(2) = FAIL;
        return 100;
    }
    d->has_entry = 1;
    const i32 uid = kernel.dirs.Add(d);
    if (uid == -1) {
        host_find_close(d->find_handle);
        free_record(d);
    }
    reg(2) = static_cast<u32>(uid);
    return 100;
}

i32 sce_io_dread() {
    psp_dir* d = find_dir(reg(4));
    if (!d || !d->has_entry) {
        reg(2) = FAIL;
        return 100;
    }
    // The name, cut to 254 characters, and its terminator; the rest of the entry
    // keeps what the guest had there. A field outside RAM keeps the entry pending.
    const size_t len = strnlen(d->find_data.name, IO_DIRENT_NAME_MAX - 1);
    const u32 field = reg(5) + IO_DIRENT_NAME;
    if (!mem_ram_range_ok(field, static_cast<u32>(len + 1))) {
        reg(2) = FAIL;
        return 100;
    }
    u8* p = mem_ram_ptr(field);
    std::memcpy(p, d->find_data.name, len);
    p[len] = 0;
    d->has_entry = host_find_next(d->find_handle, &d->find_data) ? 1 : 0;
    reg(2) = 1;
    return 100;
}

i32 sce_io_dclose() {
    if (psp_dir* d = find_dir(reg(4))) {
        host_find_close(d->find_handle);
        d->find_handle = nullptr;
        kernel.dirs.RemoveAt(static_cast<u32>(kernel.dirs.IndexOf(d)), 1);
    }
    reg(2) = 1;
    return 100;
}

i32 sce_io_remove() {
    std::string text, host;
    if (guest_host_path(reg(4), text, host) && host != ".") host_delete_file(host.c_str());
    reg(2) = 1;
    return 300;
}

i32 sce_io_getstat() {
    const u32 record = reg(5);
    std::string text, host;
    host_file_status st;
    // Offsets 0-63 are written; the reserved words after them are not.
    if (reg(4) == 0 || !guest_host_path(reg(4), text, host) || !mem_ram_range_ok(record, 64) ||
        !host_get_file_status(host.c_str(), &st)) {
        reg(2) = FAIL;
        return 200;
    }
    u8* p = mem_ram_ptr(record);
    put32(p + 0, 0x1DE);  // mode, for files and directories alike
    put32(p + 4, 0x26);   // attributes
    put32(p + 8, static_cast<u32>(st.size));
    put32(p + 12, 0);
    put_date_time(p + 16, st.creation);
    put_date_time(p + 32, st.last_access);
    put_date_time(p + 48, st.last_write);
    reg(2) = 1;
    return 200;
}

// ---- directories, renames and the current directory -----------------------------

// The handheld's errno code for a host errno.
u32 errno_code(int e) {
    switch (e) {
        case ENOENT: return IO_ERRNO_ENOENT;
        case EACCES:
        case EPERM: return IO_ERRNO_EACCES;
        case EEXIST: return IO_ERRNO_EEXIST;
        case ENOTDIR: return IO_ERRNO_ENOTDIR;
        case EISDIR: return IO_ERRNO_EISDIR;
        case EINVAL: return IO_ERRNO_EINVAL;
        case ENOTEMPTY: return IO_ERRNO_ENOTEMPTY;
        default: return IO_ERRNO_EIO;
    }
}

// A host path ".\a\b" split into its directory, opened below the program directory,
// and its last name as stored (found without regard to case when it exists in
// another case). -1 with errno set when the directory cannot be reached.
int open_parent(const std::string& host, std::string& name) {
    const size_t cut = host.rfind('\\');
    if (cut == std::string::npos || host == ".") {
        errno = EINVAL;
        return -1;
    }
    name = host.substr(cut + 1);
    const int dir = host_open_beneath(host.substr(0, cut).c_str(), O_PATH | O_DIRECTORY);
    if (dir < 0) return -1;
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr) {
            while (const dirent* e = ::readdir(d)) {
                if (::strcasecmp(e->d_name, name.c_str()) == 0) {
                    name = e->d_name;
                    break;
                }
            }
            ::closedir(d);
        } else if (listing >= 0) {
            ::close(listing);
        }
    }
    return dir;
}

// The handheld's code for a failed path function, from errno.
u32 path_failure() {
    return errno_code(errno);
}

i32 sce_io_chdir() {
    std::string text, host;
    if (!guest_host_path(reg(4), text, host)) {
        reg(2) = IO_ERRNO_ENOENT;
        return 200;
    }
    if (host != "." && !is_directory(host)) {
        reg(2) = IO_ERRNO_ENOENT;
        return 200;
    }
    kernel.io_cwd = host == "." ? std::string() : host.substr(2);
    reg(2) = 0;
    return 200;
}

i32 sce_io_mkdir() {
    std::string text, host, name;
    u32 result = IO_ERRNO_ENOENT;
    if (guest_host_path(reg(4), text, host)) {
        const int dir = open_parent(host, name);
        if (dir < 0) {
            result = path_failure();
        } else {
            result = ::mkdirat(dir, name.c_str(), 0777) == 0 ? 0 : path_failure();
            ::close(dir);
        }
    }
    reg(2) = result;
    return 300;
}

i32 sce_io_rmdir() {
    std::string text, host, name;
    u32 result = IO_ERRNO_ENOENT;
    if (guest_host_path(reg(4), text, host)) {
        const int dir = open_parent(host, name);
        if (dir < 0) {
            result = path_failure();
        } else {
            result = ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : path_failure();
            ::close(dir);
        }
    }
    reg(2) = result;
    return 300;
}

// A new name without a directory stays in the old name's directory, as on the
// handheld; either way both ends lie below the program directory.
i32 sce_io_rename() {
    std::string old_text, old_host, new_text, new_host, old_name, new_name;
    if (!guest_host_path(reg(4), old_text, old_host) || !read_guest_path(reg(5), new_text)) {
        reg(2) = IO_ERRNO_ENOENT;
        return 300;
    }
    const bool bare = new_text.find_first_of("\\:") == std::string::npos;
    if (bare) {
        new_host = old_host.substr(0, old_host.rfind('\\') + 1) + new_text;
        if (new_text.empty() || new_text == "." || new_text == ".." ||
            new_host.size() > GUEST_PATH_MAX) {
            reg(2) = IO_ERRNO_EINVAL;
            return 300;
        }
    } else if (io_guest_path(new_text, kernel.io_cwd, io_program_folder(), new_host) !=
               guest_path_result::ok) {
        reg(2) = IO_ERRNO_ENOENT;
        return 300;
    }
    const int from = open_parent(old_host, old_name);
    if (from < 0) {
        reg(2) = path_failure();
        return 300;
    }
    const int to = open_parent(new_host, new_name);
    if (to < 0) {
        reg(2) = path_failure();
        ::close(from);
        return 300;
    }
    reg(2) = ::renameat(from, old_name.c_str(), to, new_name.c_str()) == 0 ? 0 : path_failure();
    ::close(from);
    ::close(to);
    return 300;
}

// Every write reaches the host at once: nothing is left to flush.
i32 sce_io_sync() {
    reg(2) = 0;
    return 100;
}

// ---- device queries ---------------------------------------------------------------

// Device names of the memory stick that programs ask ("ms0:", "fatms0:", ...).
bool memory_stick_device(const std::string& name) {
    for (const char* d : {"ms0:", "fatms0:", "mscmhc0:"})
        if (::strcasecmp(name.c_str(), d) == 0) return true;
    return false;
}

bool put_guest_word(u32 address, u32 value) {
    if (!mem_ram_range_ok(address, 4)) return false;
    put32(mem_ram_ptr(address), value);
    return true;
}

// The memory stick's free space, from the host's file system: 32 KiB clusters,
// counts capped at 31 bits (the guest multiplies them out in 32-bit words).
void memory_stick_space(u32 counts[5]) {
    constexpr u64 cluster = 32 * 1024;
    u64 total = 0, free = 0;
    struct statvfs fs;
    if (::statvfs(".", &fs) == 0) {
        total = static_cast<u64>(fs.f_blocks) * fs.f_frsize / cluster;
        free = static_cast<u64>(fs.f_bavail) * fs.f_frsize / cluster;
    }
    const auto cap = [](u64 v) { return static_cast<u32>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v); };
    counts[0] = cap(total);  // clusters in all
    counts[1] = cap(free);   // free clusters
    counts[2] = cap(free);   // free clusters, as the second count reads them
    counts[3] = 512;         // bytes per sector
    counts[4] = 64;          // sectors per cluster
}

i32 sce_io_devctl() {
    std::string device;
    const u32 cmd = reg(5), in = reg(6), out = reg(8);
    if (!read_guest_path(reg(4), device) || !memory_stick_device(device)) {
        reg(2) = IO_ERROR_NODEV;
        return 200;
    }
    u32 result = 0;
    switch (cmd) {
        case DEVCTL_MS_GET_FREE_SPACE: {
            // in holds the address of the record to fill.
            u32 counts[5];
            memory_stick_space(counts);
            const u32 record = mem_ram_range_ok(in, 4) ? mem_read32(in) : 0;
            if (!mem_ram_range_ok(record, 20)) {
                result = IO_ERRNO_EINVAL;
                break;
            }
            for (u32 i = 0; i < 5; ++i) put32(mem_ram_ptr(record + 4 * i), counts[i]);
            break;
        }
        case DEVCTL_MS_CHECK_INSERTED:
            if (!put_guest_word(out, 1)) result = IO_ERRNO_EINVAL;
            break;
        case DEVCTL_MS_GET_STATE:
            if (!put_guest_word(out, 4)) result = IO_ERRNO_EINVAL;
            break;
        case DEVCTL_MS_REGISTER_CALLBACK:  // the stick is never taken out: nothing to call
        case DEVCTL_MS_UNREGISTER_CALLBACK: break;
        default:
            guest_log("sceIoDevctl: command 0x%08X of %s is not supported", cmd, device.c_str());
            result = IO_ERROR_UNSUP;
    }
    reg(2) = result;
    return 200;
}

// No per-file command is served: every one fails with the unsupported code.
u32 io_ioctl(u32 handle, u32 cmd) {
    if (!find_file(handle)) return IO_ERROR_BADF;
    guest_log("sceIoIoctl: command 0x%08X is not supported", cmd);
    return IO_ERROR_UNSUP;
}

i32 sce_io_ioctl() {
    reg(2) = io_ioctl(reg(4), reg(5));
    return 100;
}

// The memory stick is a block device; the console handles are character devices.
i32 sce_io_get_dev_type() {
    const u32 handle = reg(4);
    if (handle == IO_STDOUT_HANDLE || handle == IO_STDERR_HANDLE)
        reg(2) = 0x20;
    else
        reg(2) = find_file(handle) ? 0x10 : IO_ERROR_BADF;
    return 100;
}

// ---- asynchronous forms -----------------------------------------------------------

// Keeps the result of an operation that ran at once for the wait or poll; 0.
u32 keep_async(psp_file* f, u64 result) {
    f->async_result = result;
    f->async_pending = 1;
    return 0;
}

u64 sign_extend(u32 v) {
    return static_cast<u64>(static_cast<i64>(static_cast<i32>(v)));
}

i32 sce_io_open_async() {
    const u32 uid = io_open(reg(4), reg(5));
    if (psp_file* f = uid != FAIL ? find_file(uid) : nullptr) keep_async(f, uid);
    reg(2) = uid;
    return 300;
}

// The file of an asynchronous operation; null (with v0 set to the bad-handle code)
// when the handle names none or its file is closing.
psp_file* async_file() {
    psp_file* f = find_file(reg(4));
    if (!f || f->async_closing) {
        reg(2) = IO_ERROR_BADF;
        return nullptr;
    }
    return f;
}

i32 sce_io_read_async() {
    psp_file* f = async_file();
    if (!f) return 100;
    u32 landed = 0;
    reg(2) = keep_async(f, io_read(f, reg(5), reg(6), &landed));
    return read_cost(landed);
}

i32 sce_io_write_async() {
    psp_file* f = async_file();
    if (!f) return 100;
    const u8* data = write_source(reg(5), reg(6));
    reg(2) = keep_async(f, data ? f->stream->Write(data, reg(6)) : sign_extend(FAIL));
    return 200;
}

// A seek of the handle in a0 by the offset in one register, from the origin in another.
i32 seek_async(int offset_reg, int origin_reg) {
    psp_file* f = async_file();
    if (!f) return 100;
    const i32 at =
        f->stream->Seek(static_cast<i32>(reg(offset_reg)), static_cast<i32>(reg(origin_reg)));
    reg(2) = keep_async(f, sign_extend(static_cast<u32>(at)));
    return 100;
}

// The 64-bit offset in a2:a3 (its low word used), the origin in t0.
i32 sce_io_lseek_async() {
    return seek_async(6, 8);
}

// The offset in a1, the origin in a2.
i32 sce_io_lseek32_async() {
    return seek_async(5, 6);
}

i32 sce_io_ioctl_async() {
    psp_file* f = async_file();
    if (!f) return 100;
    reg(2) = keep_async(f, sign_extend(io_ioctl(reg(4), reg(5))));
    return 100;
}

// The stream closes now; the handle goes when the close's result is collected.
i32 sce_io_close_async() {
    psp_file* f = async_file();
    if (!f) return 100;
    f->stream->Close();
    f->async_closing = 1;
    reg(2) = keep_async(f, 0);
    return 200;
}

// Hands out the kept result (8 bytes at result_address, when that lies in RAM): 0, or
// the bad-handle or no-operation code.
u32 collect_async(u32 handle, u32 result_address) {
    psp_file* f = find_file(handle);
    if (!f) return IO_ERROR_BADF;
    if (!f->async_pending) return IO_ERROR_NOASYNC;
    if (mem_ram_range_ok(result_address, 8)) {
        put32(mem_ram_ptr(result_address), static_cast<u32>(f->async_result));
        put32(mem_ram_ptr(result_address + 4), static_cast<u32>(f->async_result >> 32));
    }
    f->async_pending = 0;
    if (f->async_closing) kernel.files.RemoveAt(static_cast<u32>(kernel.files.IndexOf(f)), 1);
    return 0;
}

// Every operation has ended by the time it returns, so waiting and polling agree.
i32 sce_io_wait_async() {
    reg(2) = collect_async(reg(4), reg(5));
    return 100;
}

i32 sce_io_get_async_stat() {
    reg(2) = collect_async(reg(4), reg(6));
    return 100;
}

// No worker thread runs the operations, so its priority changes nothing.
i32 sce_io_change_async_priority() {
    const u32 handle = reg(4);
    reg(2) = handle == FAIL || find_file(handle) ? 0 : IO_ERROR_BADF;
    return 100;
}

}  // namespace

void install_file_handlers() {
    syscall_set_handler("sceIoOpen", sce_io_open);
    syscall_set_handler("sceIoClose", sce_io_close);
    syscall_set_handler("sceIoRead", sce_io_read);
    syscall_set_handler("sceIoWrite", sce_io_write);
    syscall_set_handler("sceIoLseek", sce_io_lseek);
    syscall_set_handler("sceIoLseek32", sce_io_lseek32);
    syscall_set_handler("sceIoDopen", sce_io_dopen);
    syscall_set_handler("sceIoDread", sce_io_dread);
    syscall_set_handler("sceIoDclose", sce_io_dclose);
    syscall_set_handler("sceIoRemove", sce_io_remove);
    syscall_set_handler("sceIoGetstat", sce_io_getstat);
    syscall_set_handler("sceIoChdir", sce_io_chdir);
    syscall_set_handler("sceIoMkdir", sce_io_mkdir);
    syscall_set_handler("sceIoRmdir", sce_io_rmdir);
    syscall_set_handler("sceIoRename", sce_io_rename);
    syscall_set_handler("sceIoSync", sce_io_sync);
    syscall_set_handler("sceIoDevctl", sce_io_devctl);
    syscall_set_handler("sceIoIoctl", sce_io_ioctl);
    syscall_set_handler("sceIoGetDevType", sce_io_get_dev_type);
    syscall_set_handler("sceIoOpenAsync", sce_io_open_async);
    syscall_set_handler("sceIoReadAsync", sce_io_read_async);
    syscall_set_handler("sceIoWriteAsync", sce_io_write_async);
    syscall_set_handler("sceIoLseekAsync", sce_io_lseek_async);
    syscall_set_handler("sceIoLseek32Async", sce_io_lseek32_async);
    syscall_set_handler("sceIoIoctlAsync", sce_io_ioctl_async);
    syscall_set_handler("sceIoCloseAsync", sce_io_close_async);
    syscall_set_handler("sceIoWaitAsync", sce_io_wait_async);
    syscall_set_handler("sceIoWaitAsyncCB", sce_io_wait_async);
    syscall_set_handler("sceIoPollAsync", sce_io_wait_async);
    syscall_set_handler("sceIoGetAsyncStat", sce_io_get_async_stat);
    syscall_set_handler("sceIoChangeAsyncPriority", sce_io_change_async_priority);
}
