// oru-run --audio: the sound a guest program plays, as a WAV file.

#include <cmath>
#include <cstdint>

#include "e2e/e2e_fixture.h"

namespace e2e {
namespace {

struct wav_file {
    bool ok = false;
    std::string error;
    std::vector<int16_t> left, right;
};

uint32_t le(const std::string& s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

// A 16-bit stereo 44.1 kHz PCM file with the 44-byte header oru-run writes.
wav_file read_wav(const fs::path& path) {
    wav_file w;
    const std::string s = read_text(path);
    if (s.size() < 44 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 8, "WAVEfmt ") != 0 ||
        s.compare(36, 4, "data") != 0) {
        w.error = "not a WAV file";
        return w;
    }
    if (le(s, 20, 2) != 1 || le(s, 22, 2) != 2 || le(s, 24, 4) != 44100 || le(s, 34, 2) != 16) {
        w.error = "not 16-bit stereo PCM at 44100 Hz";
        return w;
    }
    const uint32_t data = le(s, 40, 4);
    if (data != s.size() - 44 || le(s, 4, 4) != 36 + data || data % 4 != 0) {
        w.error = "header sizes do not match the file";
        return w;
    }
    for (size_t at = 44; at < s.size(); at += 4) {
        w.left.push_back(static_cast<int16_t>(le(s, at, 2)));
        w.right.push_back(static_cast<int16_t>(le(s, at + 2, 2)));
    }
    w.ok = true;
    return w;
}

// The signal's power at frequency f (Goertzel).
double power_at(const std::vector<int16_t>& x, double f) {
    const double k = 2 * std::cos(2 * M_PI * f / 44100.0);
    double s1 = 0, s2 = 0;
    for (int16_t v : x) {
        const double s0 = v + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

class audio_e2e : public guest_run {};

// tone.elf plays 43 buffers of 1024 frames of a 1102.5 Hz sine, left at unity and
// right at half volume, then exits.
TEST_F(audio_e2e, TheToneProgramIsCapturedAtItsLengthAndFrequency) {
    install("tone.elf");
    const run_result r = run({"--audio", "tone.wav", "tone.elf"});
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.err;
    const wav_file w = read_wav(work / "tone.wav");
    ASSERT_TRUE(w.ok) << w.error;
    // The 43 buffers, plus the start-up before the first (well under 0.1 s).
    const size_t played = 43 * 1024;
    EXPECT_GE(w.left.size(), played);
    EXPECT_LE(w.left.size(), played + 4410);

    // The strongest frequency from 100 Hz to 10 kHz, in 12.5 Hz steps.
    double best_f = 0, best_p = -1;
    for (double f = 100; f <= 10000; f += 12.5) {
        const double p = power_at(w.left, f);
        if (p > best_p) {
            best_p = p;
            best_f = f;
        }
    }
    EXPECT_NEAR(best_f, 1102.5, 12.5);

    // The peaks: 8000 on the left, 4000 on the right, and nothing above.
    int16_t peak_left = 0, peak_right = 0;
    for (size_t i = 0; i < w.left.size(); ++i) {
        peak_left = std::max<int16_t>(peak_left, static_cast<int16_t>(std::abs(w.left[i])));
        peak_right = std::max<int16_t>(peak_right, static_cast<int16_t>(std::abs(w.right[i])));
    }
    EXPECT_EQ(peak_left, 8000);
    EXPECT_EQ(peak_right, 4000);

    // The buffers join without gaps: the sine is 0 only at single samples (every 20th)
    // from its start to its end, although the guest wakes late from each wait.
    size_t start = 0;
    while (start < w.left.size() && w.left[start] == 0) ++start;
    size_t end = w.left.size();
    while (end > start && w.left[end - 1] == 0) --end;
    EXPECT_EQ(end - start + 1, played);  // the sine's first sample, 0, was trimmed
    size_t zero_pairs = 0;
    for (size_t i = start; i + 1 < end; ++i)
        if (w.left[i] == 0 && w.left[i + 1] == 0) ++zero_pairs;
    EXPECT_EQ(zero_pairs, 0u);
}

TEST_F(audio_e2e, AnUnwritableWavPathIsRefusedBeforeTheRun) {
    install("tone.elf");
    const run_result r = run({"--audio", "missing/tone.wav", "tone.elf"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("oru-run: Unable to write missing/tone.wav: "), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(work / "missing"));
}

// A run cut short by a frame limit still leaves a file whose header fits its data.
TEST_F(audio_e2e, AFrameLimitLeavesAConsistentFile) {
    install("tone.elf");
    const run_result r = run({"--frames", "10", "--audio", "short.wav", "tone.elf"});
    ASSERT_EQ(r.status, 0) << r.err;
    const wav_file w = read_wav(work / "short.wav");
    ASSERT_TRUE(w.ok) << w.error;
    // Ten frames of 59.94 a second: about 7357 frames of sound.
    EXPECT_NEAR(static_cast<double>(w.left.size()), 44100.0 * 10 / 59.94, 800);
}

}  // namespace
}  // namespace e2e
