/*
 * Serves reads at absolute positions from one 64 KiB window of the file. read_at copies what the
 * window holds and calls fill to move it when the next byte lies outside; the word readers build
 * on read_at. Each refill seeks first, so the stream's earlier position does not matter.
 */
#include "loader/image_reader.h"

#include <cstring>

#include "foundation/lfile.h"

namespace {
constexpr u32 WINDOW_SIZE = 0x10000;
constexpr u64 STREAM_LIMIT = 0x7FFFFFFF;  // Seek takes a signed 32-bit offset
}  // namespace

image_reader::image_reader(LFile& file_) : file(file_) {
    u32 high = 0;
    const u32 low = file.GetSize(&high);
    // A low half of all ones can belong to a real size, so it means failure only with the high
    // half.
    if (!file.IsOpen() || (low == 0xFFFFFFFFu && high == 0xFFFFFFFFu)) {
        file_size = 0;
    } else {
        const u64 size = (static_cast<u64>(high) << 32) | low;
        file_size = size > STREAM_LIMIT ? STREAM_LIMIT : size;
    }
}

bool image_reader::fill(u64 pos) {
    // Emptied first, so that after a failed seek read_at finds no stale bytes.
    window_len = 0;
    if (pos >= file_size) return false;
    if (window.empty()) window.resize(WINDOW_SIZE);
    const u64 want64 = remaining(pos) < WINDOW_SIZE ? remaining(pos) : WINDOW_SIZE;
    const u32 want = static_cast<u32>(want64);
    if (file.Seek(static_cast<i32>(pos), 0) != static_cast<i32>(pos)) return false;
    window_pos = pos;
    window_len = file.Read(window.data(), want);
    return window_len > 0;
}

u32 image_reader::read_at(u64 pos, void* buffer, u32 length) {
    u8* out = static_cast<u8*>(buffer);
    u32 done = 0;
    while (done < length) {
        const u64 at = pos + done;
        if (at >= file_size) break;
        // With a full window at 0, 8 bytes from 0xFFFC take 4, refill at 0x10000, then take 4
        // more.
        if (at < window_pos || at >= window_pos + window_len) {
            if (!fill(at)) break;
        }
        const u32 offset = static_cast<u32>(at - window_pos);
        u32 n = window_len - offset;
        if (n > length - done) n = length - done;
        std::memcpy(out + done, window.data() + offset, n);
        done += n;
    }
    return done;
}

u32 image_reader::read_u32(u64 pos) {
    u8 b[4] = {};
    read_at(pos, b, 4);
    return static_cast<u32>(b[0]) | (static_cast<u32>(b[1]) << 8) | (static_cast<u32>(b[2]) << 16) |
           (static_cast<u32>(b[3]) << 24);
}

u32 image_reader::read_u16(u64 pos) {
    u8 b[2] = {};
    read_at(pos, b, 2);
    return static_cast<u32>(b[0]) | (static_cast<u32>(b[1]) << 8);
}
