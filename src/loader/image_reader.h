#pragma once

// Bounded reads from an executable file. The loader reads headers, section data and
// relocation tables at absolute file positions; every read is clipped to the file's
// size, so a garbled offset or length can only make a read short, never reach past
// the end or wrap. A small window keeps the many little reads of header and
// relocation walks from turning into one host call each.

#include <vector>

#include "core/types.h"

class LFile;

class image_reader {
public:
    // The file must be open for reading. Positions from 2 GiB on cannot be reached
    // through the stream and count as past the end.
    explicit image_reader(LFile& file);

    // Copies up to length bytes from position pos into buffer and returns how many were
    // copied: fewer than asked at the end of the file, 0 from the end on.
    u32 read_at(u64 pos, void* buffer, u32 length);
    // Little-endian words; bytes past the end of the file read as 0.
    u32 read_u32(u64 pos);
    u32 read_u16(u64 pos);

    u64 size() const { return file_size; }
    // Bytes from pos to the end of the file (0 when pos lies at or past it).
    u64 remaining(u64 pos) const { return pos < file_size ? file_size - pos : 0; }

private:
    bool fill(u64 pos);

    LFile& file;
    u64 file_size = 0;
    std::vector<u8> window;
    u64 window_pos = 0;
    u32 window_len = 0;
};
