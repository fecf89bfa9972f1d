/*
 * Runs the ALSA output against a default device that discards samples, checking that its played
 * position never falls and never exceeds what was written.
 */
#include <vector>

#include "audio/audio_out.h"
#include "audio_test_env.h"

namespace {
using audio_alsa = audio_scratch;

TEST_F(audio_alsa, played_position_rises_and_reaches_all_written_after_finish)
{
    use_alsa_config(alsa_null_default);
    auto out = audio_open("alsa");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->live());
    const std::vector<int16_t> block(997, 1000);
    uint64_t last = 0;
    for (int i = 0; i < 50; ++i) {
        out->write(block.data(), block.size());
        const uint64_t played = out->played();
        EXPECT_GE(played, last);
        EXPECT_LE(played, uint64_t(i + 1) * block.size());
        last = played;
    }
    out->finish();
    // A second finish must be harmless and leave the count at all 49,850 samples.
    out->finish();
    EXPECT_EQ(out->played(), 50u * block.size());
}
}
