/*
 * Checks the WAV output by reading back with libsndfile what it wrote: every sample at 49716 Hz,
 * mono, 16-bit; a valid empty file after no writes; and a readable, in-order prefix after the
 * writer is killed or hits a full disk. Those last two run the writer in a forked child, so the
 * kill and the file-size limit touch only the child.
 */
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "audio/audio_out.h"
#include "audio_test_env.h"

namespace {
// A ramp that wraps, so every sample differs from its neighbours and a lost or
// repeated block shows.
std::vector<int16_t> ramp(size_t count)
{
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = int16_t(int32_t(i * 37 % 65536) - 32768);
    return samples;
}

struct wav_contents {
    SF_INFO format{};
    std::vector<int16_t> samples;
    bool readable = false;
};

wav_contents read_wav(const std::filesystem::path& path)
{
    wav_contents contents;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &contents.format);
    if (!file)
        return contents;
    contents.readable = true;
    contents.samples.resize(size_t(contents.format.frames));
    // The second resize trims to what sf_read_short returned, so a file shorter than its header
    // claims shows as fewer samples rather than trailing zeros.
    contents.samples.resize(size_t(sf_read_short(file, contents.samples.data(), contents.format.frames)));
    sf_close(file);
    return contents;
}

using audio_wav = audio_scratch;

TEST_F(audio_wav, the_file_holds_every_sample_written_at_the_chip_rate)
{
    const auto path = folder / "out.wav";
    const std::vector<int16_t> samples = ramp(10000);
    auto out = audio_open(path.c_str());
    ASSERT_NE(out, nullptr);
    // Uneven pieces, as the bus hands them over between port accesses.
    size_t done = 0;
    // Pieces of 1, 4, 13, 40, 121 and so on, cut short at the end; after each write a file output
    // must count every sample handed over as played.
    for (size_t piece = 1; done < samples.size(); piece = piece * 3 + 1) {
        const size_t count = std::min(piece, samples.size() - done);
        out->write(samples.data() + done, count);
        done += count;
        EXPECT_EQ(out->played(), done);
    }
    out->finish();
    out->finish();

    const wav_contents contents = read_wav(path);
    ASSERT_TRUE(contents.readable);
    EXPECT_EQ(contents.format.samplerate, 49716);
    EXPECT_EQ(contents.format.channels, 1);
    EXPECT_EQ(contents.format.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(contents.samples, samples);
}

TEST_F(audio_wav, an_empty_run_leaves_a_valid_empty_file)
{
    const auto path = folder / "quiet.wav";
    // Opening and finishing at once must still leave a header libsndfile accepts.
    audio_open(path.c_str())->finish();
    const wav_contents contents = read_wav(path);
    ASSERT_TRUE(contents.readable);
    EXPECT_TRUE(contents.samples.empty());
}

TEST_F(audio_wav, a_killed_run_leaves_a_readable_file)
{
    const auto path = folder / "killed.wav";
    const std::vector<int16_t> samples = ramp(30000);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto out = audio_open(path.c_str());
        if (out)
            out->write(samples.data(), samples.size());
        // SIGKILL gives the output no chance to finish, so only what it had already stored reaches
        // the file; _exit runs only if the kill returns.
        kill(getpid(), SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    const wav_contents contents = read_wav(path);
    ASSERT_TRUE(contents.readable);
    // All but the last, unfinished block of samples is there and in order.
    EXPECT_GE(contents.samples.size(), samples.size() - 4096);
    ASSERT_LE(contents.samples.size(), samples.size());
    EXPECT_TRUE(std::equal(contents.samples.begin(), contents.samples.end(), samples.begin()));
}

TEST_F(audio_wav, a_full_disk_stops_the_file_with_one_message_and_keeps_it_readable)
{
    const auto path = folder / "full.wav";
    const auto messages = folder / "stderr.txt";
    const std::vector<int16_t> samples = ramp(100000);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The file may not grow past 40,000 bytes: the disk is full from there on.
        const int errors = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(errors, 2);
        signal(SIGXFSZ, SIG_IGN);
        // 40000 bytes hold fewer than 20000 of the 100000 samples, so the limit is reached
        // partway; with SIGXFSZ ignored, the failing write returns an error instead of killing the
        // child.
        const rlimit limit{40000, 40000};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto out = audio_open(path.c_str());
        if (!out)
            _exit(2);
        for (size_t done = 0; done < samples.size(); done += 1000)
            out->write(samples.data() + done, 1000);
        // played() must keep counting every sample after the disk fills, so exit code 3 means the
        // count stopped with the file.
        const bool counted = out->played() == samples.size();
        out->finish();
        _exit(counted ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::stringstream message;
    message << std::ifstream(messages).rdbuf();
    EXPECT_NE(message.str().find("cannot write sound file"), std::string::npos) << message.str();
    // One line, however many writes failed after the first.
    EXPECT_EQ(message.str().find('\n'), message.str().size() - 1) << message.str();
    const wav_contents contents = read_wav(path);
    ASSERT_TRUE(contents.readable);
    EXPECT_GT(contents.samples.size(), 0u);
    EXPECT_TRUE(std::equal(contents.samples.begin(), contents.samples.end(), samples.begin()));
}
}
