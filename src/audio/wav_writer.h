#pragma once

// Writes the mixed stream as a 16-bit stereo 44,100 Hz PCM WAV file. The header's
// two sizes are brought up to date after every write, so a run that ends early (a
// guest that exits, an interrupted runner) still leaves a file whose header matches
// its data.

#include <string>

#include "audio/audio_stream.h"

class wav_writer : public audio_sink {
public:
    wav_writer() = default;
    ~wav_writer() override;
    wav_writer(const wav_writer&) = delete;
    wav_writer& operator=(const wav_writer&) = delete;

    // Creates (or empties) the file and writes an empty stream's header; on failure
    // *cause says why.
    bool open(const std::string& path, std::string* cause);
    void write(const i16* frames, u32 count) override;
    // False when a write failed since open (the disk is full, ...): *cause says why.
    bool close(std::string* cause);

    bool is_open() const { return fd_ >= 0; }
    u32 data_bytes() const { return data_bytes_; }

    // The largest data chunk a WAV header can describe; later frames are dropped.
    static constexpr u32 kDataMax = 0xFFFFFFFFu - 36u - 3u;

private:
    bool write_sizes();

    int fd_ = -1;
    u32 data_bytes_ = 0;
    int error_ = 0;  // the first errno of a failed write
};
