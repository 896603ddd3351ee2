// File and directory functions. Every failure is -1 in v0; success is a count, a
// UID or 1. Guest buffers reached through host pointers (write, directory entry,
// status record) must lie inside guest RAM with all the bytes touched, or the call
// is refused with -1.

#include "kernel/file_services.h"

#include <cstring>
#include <new>
#include <string>

#include "core/cpu.h"
#include "core/memory.h"
#include "foundation/lfile.h"
#include "kernel/console_output.h"
#include "kernel/guest_path.h"
#include "kernel/kernel.h"
#include "kernel/syscall_table.h"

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

i32 sce_io_open() {
    if (open_handles() >= IO_MAX_OPEN) {
        reg(2) = IO_ERROR_TOO_MANY_OPEN;
        return 300;
    }
    std::string text, host;
    if (!read_guest_path(reg(4), text) || !io_open_host_path(text, host)) {
        reg(2) = FAIL;
        return 300;
    }
    const u32 flags = reg(5);
    u32 access = 0;
    if (flags & IO_RDONLY) access |= GENERIC_READ;
    if (flags & IO_WRONLY) access |= GENERIC_WRITE;
    if (flags & IO_APPEND) access |= FILE_APPEND_DATA;
    const u32 disposition = (flags & IO_APPEND)  ? OPEN_ALWAYS
                            : (flags & IO_CREAT) ? CREATE_ALWAYS
                                                 : OPEN_EXISTING;

    psp_file* f = new_record<psp_file>();
    if (!f) {
        reg(2) = FAIL;
        return 300;
    }
    f->stream = new (std::nothrow) LFile(host.c_str(), LFile::kBeneathCurrentDirectory);
    if (!f->stream || !f->stream->Open(access, disposition, 0)) {
        ReleaseStream(f->stream);
        free_record(f);
        reg(2) = FAIL;
        return 300;
    }
    const i32 uid = kernel.files.Add(f);
    if (uid == -1) {
        ReleaseStream(f->stream);
        free_record(f);
    }
    reg(2) = static_cast<u32>(uid);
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

i32 sce_io_read() {
    psp_file* f = find_file(reg(4));
    if (!f) {
        reg(2) = FAIL;
        return 100;
    }
    // Byte i of the count goes to guest address a1 + i (32-bit, wrapping) as a byte
    // store would put it: into RAM or VRAM, and lost elsewhere. So the file is read
    // straight into each run of guest memory and skipped over where nothing is
    // mapped: the host's work follows the bytes that land, and the count and the
    // file position are those of reading every byte.
    // A read costs 200, plus 1 for every 64 bytes that land: guest time then follows
    // the host's copying, so a guest that reads megabytes per call in a loop cannot
    // hold one frame for minutes (the handheld's own media are slower still).
    const u32 address = reg(5);
    const u32 count = reg(6);
    u32 done = 0;
    u32 landed = 0;
    while (done < count) {
        u64 run = 0;
        u8* p = guest_run(address + done, count - done, &run);
        // Unmapped regions in a row are skipped in one move.
        for (u64 more = 0; !p && done + run < count; run += more)
            if (guest_run(address + done + static_cast<u32>(run), count - done - run, &more)) break;
        const u32 want = static_cast<u32>(run);
        const u32 got = p ? f->stream->Read(p, want) : f->stream->Skip(want);
        if (p) landed += got;
        done += got;
        if (got < want) break;
    }
    reg(2) = done;
    return 200 + static_cast<i32>(landed / 64);
}

i32 sce_io_write() {
    const u32 handle = reg(4);
    const u32 address = reg(5);
    const u32 count = reg(6);
    // A zero-length write touches no guest memory, wherever it points.
    static const u8 nothing = 0;
    const bool in_ram = mem_ram_range_ok(address, count);
    const u8* data = count == 0 ? &nothing : in_ram ? mem_ram_ptr(address) : nullptr;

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

i32 sce_io_dopen() {
    if (open_handles() >= IO_MAX_OPEN) {
        reg(2) = IO_ERROR_TOO_MANY_OPEN;
        return 100;
    }
    std::string text, pattern;
    if (!read_guest_path(reg(4), text) || !io_dopen_pattern(text, pattern)) {
        reg(2) = FAIL;
        return 100;
    }
    psp_dir* d = new_record<psp_dir>();
    if (!d) {
        reg(2) = FAIL;
        return 100;
    }
    d->find_handle = host_find_first(pattern.c_str(), &d->find_data);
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
    if (read_guest_path(reg(4), text) && io_plain_host_path(text, host))
        host_delete_file(host.c_str());
    reg(2) = 1;
    return 300;
}

i32 sce_io_getstat() {
    const u32 record = reg(5);
    std::string text, host;
    host_file_status st;
    // Offsets 0-63 are written; the reserved words after them are not.
    if (reg(4) == 0 || !read_guest_path(reg(4), text) || !io_plain_host_path(text, host) ||
        !mem_ram_range_ok(record, 64) || !host_get_file_status(host.c_str(), &st)) {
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
}
