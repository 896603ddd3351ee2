// The mixer's cost: one second of sound (44,100 frames) from 1 and from all 8
// channels, fed in buffers of 1024 frames as a blocking guest hands them over.
#include <benchmark/benchmark.h>

#include <vector>

#include "audio/audio_stream.h"

namespace {

struct null_sink : audio_sink {
    i64 sum = 0;
    void write(const i16* frames, u32 count) override { sum += frames[0] + count; }
};

void BM_MixOneSecond(benchmark::State& state) {
    const u32 channels = static_cast<u32>(state.range(0));
    std::vector<u8> buffer(1024 * 4);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<u8>(i * 7);
    null_sink sink;
    audio_stream_sink = &sink;
    const u64 per_buffer = AUDIO_CYCLES_PER_SECOND * 1024 / MIX_RATE + 1;
    for (auto _ : state) {
        audio_stream_reset(0);
        for (u32 c = 0; c < channels; ++c) guest_mixer.reserve(c, sample_format::stereo);
        u64 now = 0;
        for (int b = 0; b < 43; ++b) {
            for (u32 c = 0; c < channels; ++c) audio_stream_queue(now, c, buffer.data(), 1024);
            now += per_buffer;
        }
        audio_stream_advance(now);
    }
    benchmark::DoNotOptimize(sink.sum);
    audio_stream_sink = nullptr;
    state.SetItemsProcessed(state.iterations() * 43 * 1024);
}
BENCHMARK(BM_MixOneSecond)->Arg(1)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
