/*
 * Writes the run's samples to a 16-bit mono WAV file through libsndfile. write gathers samples
 * into 4096-sample blocks, and flush hands each full block to the file and rewrites the header. A
 * failed write closes the file for good and sets the flag that failed() reports, while played()
 * keeps counting what it is given. finish flushes the last partial block and closes the file, and
 * it runs at most once because it clears the file pointer.
 */
#include <errno.h>
#include <sndfile.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "audio/devices.h"

namespace {
// Samples are handed to the file in blocks of this size, each followed by a
// header update, so a run that is killed leaves a valid file short of at most
// one block (about 80 ms).
constexpr size_t samples_per_block = 4096;

class wav_file final : public audio_out {
public:
    wav_file(SNDFILE* file, const char* path) : file(file), path(path)
    {
        pending.reserve(samples_per_block);
    }
    ~wav_file() override { finish(); }

    void write(const int16_t* samples, size_t count) override
    {
        // Counted before the file check, so played() keeps growing after the file has been lost.
        written += count;
        if (!file)
            return;
        while (count > 0) {
            // Room is never zero here, because flush empties pending even when it fails. With 4000
            // samples pending and 200 given, 96 fill the block, flush runs, and 104 start the next
            // block.
            const size_t room = samples_per_block - pending.size();
            const size_t taken = count < room ? count : room;
            pending.insert(pending.end(), samples, samples + taken);
            samples += taken;
            count -= taken;
            if (pending.size() == samples_per_block)
                flush();
        }
    }

    bool live() const override { return false; }
    bool failed() const override { return lost; }
    uint64_t played() override { return written; }

    void finish() override
    {
        if (!file)
            return;
        flush();
        // flush may have closed the file after a failed write, and that error has already been
        // reported.
        if (file && sf_close(file) != 0) {
            fprintf(stderr, "%s: cannot complete sound file %s\n", audio_program_name(), path.c_str());
            lost = true;
        }
        file = nullptr;
    }

private:
    void flush()
    {
        if (pending.empty() || !file)
            return;
        const sf_count_t wanted = sf_count_t(pending.size());
        // Cleared so that a nonzero errno afterwards comes from this write; otherwise libsndfile's
        // own message is used.
        errno = 0;
        const sf_count_t stored = sf_write_short(file, pending.data(), wanted);
        // Emptied even on failure, so the loop in write still finds room after the file is gone.
        pending.clear();
        if (stored != wanted) {
            // A full disk or a vanished medium: keep what is there, stop writing.
            const int cause = errno;
            fprintf(stderr, "%s: cannot write sound file %s: %s\n", audio_program_name(), path.c_str(),
                    cause ? strerror(cause) : sf_strerror(file));
            sf_close(file);
            file = nullptr;
            lost = true;
            return;
        }
        sf_command(file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    }

    SNDFILE* file;
    std::string path;
    std::vector<int16_t> pending;
    uint64_t written = 0;
    bool lost = false;
};
}

std::unique_ptr<audio_out> audio_open_wav(const char* path)
{
    SF_INFO format{};
    format.samplerate = int(opl2_sample_rate);
    format.channels = 1;
    format.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // Same reason as in flush: an errno set by sf_open picks the message, and sf_strerror(nullptr)
    // gives the library's error from the failed open.
    errno = 0;
    SNDFILE* file = sf_open(path, SFM_WRITE, &format);
    if (!file) {
        const int cause = errno;
        fprintf(stderr, "%s: cannot create sound file %s: %s\n", audio_program_name(), path,
                cause ? strerror(cause) : sf_strerror(nullptr));
        return nullptr;
    }
    return std::make_unique<wav_file>(file, path);
}
