#include "audio/wav_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/temp_dir.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

u32 le32(const std::string& s, size_t at) {
    u32 v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<u8>(s[at + i]);
    return v;
}

u32 le16(const std::string& s, size_t at) {
    return static_cast<u8>(s[at]) | static_cast<u32>(static_cast<u8>(s[at + 1])) << 8;
}

class wav_writer_test : public TempDirTest {};

TEST_F(wav_writer_test, header_describes_the_data_even_before_close) {
    wav_writer w;
    std::string cause;
    ASSERT_TRUE(w.open(Path("out.wav"), &cause)) << cause;
    std::string s = read_file(Path("out.wav"));
    ASSERT_EQ(s.size(), 44u);  // an empty stream is a valid file
    EXPECT_EQ(s.substr(0, 4), "RIFF");
    EXPECT_EQ(s.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(s, 16), 16u);
    EXPECT_EQ(le16(s, 20), 1u);      // PCM
    EXPECT_EQ(le16(s, 22), 2u);      // stereo
    EXPECT_EQ(le32(s, 24), 44100u);  // frames a second
    EXPECT_EQ(le32(s, 28), 176400u);
    EXPECT_EQ(le16(s, 32), 4u);
    EXPECT_EQ(le16(s, 34), 16u);
    EXPECT_EQ(s.substr(36, 4), "data");
    EXPECT_EQ(le32(s, 40), 0u);

    const i16 frames[] = {1, -1, 0x1234, -32768, 32767, 0};
    w.write(frames, 3);
    w.write(frames, 2);
    // The run may end here without a close (an interrupted runner): the sizes match.
    s = read_file(Path("out.wav"));
    ASSERT_EQ(s.size(), 44u + 5 * 4);
    EXPECT_EQ(le32(s, 4), 36u + 20);
    EXPECT_EQ(le32(s, 40), 20u);
    EXPECT_EQ(le16(s, 44), 1u);
    EXPECT_EQ(le16(s, 46), 0xFFFFu);
    EXPECT_EQ(le16(s, 48), 0x1234u);
    EXPECT_EQ(le16(s, 50), 0x8000u);
    EXPECT_EQ(le16(s, 56), 1u);  // the second write follows the first
    EXPECT_TRUE(w.close(&cause)) << cause;
    EXPECT_EQ(read_file(Path("out.wav")).size(), 64u);
}

TEST_F(wav_writer_test, a_path_that_cannot_be_written_is_refused) {
    wav_writer w;
    std::string cause;
    EXPECT_FALSE(w.open(Path("missing/out.wav"), &cause));
    EXPECT_FALSE(cause.empty());
    EXPECT_FALSE(w.open(dir, &cause));  // a directory
    EXPECT_FALSE(w.is_open());
    // A device with no room: the header cannot be written.
    EXPECT_FALSE(w.open("/dev/full", &cause));
    EXPECT_NE(cause.find("space"), std::string::npos) << cause;
    const i16 frames[] = {1, 1};
    w.write(frames, 1);  // a closed writer ignores frames
    EXPECT_TRUE(w.close(nullptr));
}

}  // namespace
