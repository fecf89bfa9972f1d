#pragma once
// Instruments and banks for the audition tests, and the pitch of what they render.
#include <math.h>
#include <sndfile.h>
#include <stdint.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "bank/bank.h"

// A plain sine: the carrier alone at full level, sustained while the key is
// held, its `multiple` setting the pitch; the modulator never starts (attack 0)
// and is at its softest.
inline instrument_record sine_instrument(uint8_t multiple)
{
    //                        ksl mul fb att sl sus dec rel out trm vib rs fm
    const uint16_t modulator[13] = {0, 1, 0, 0, 0, 1, 0, 0, 63, 0, 0, 0, 1};
    const uint16_t carrier[13] = {0, multiple, 0, 15, 0, 1, 0, 12, 0, 0, 0, 0, 0};
    instrument_record record{};
    std::copy(std::begin(modulator), std::end(modulator), record.values);
    std::copy(std::begin(carrier), std::end(carrier), record.values + 13);
    return record;
}

inline void write_instrument_file(const std::string& path, const instrument_record& record)
{
    uint8_t image[instrument_file_size];
    instrument_prepare_image(image);
    instrument_pack_record(record, image);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image), sizeof image);
}

struct bank_sound {
    const char* name;
    uint8_t multiple;
};

// A bank made by the bank code itself, the sounds added in the order given.
inline bool write_bank(const std::string& path, const std::vector<bank_sound>& sounds)
{
    open_bank bank;
    if (bank_create(path.c_str(), bank) != bank_ok)
        return false;
    bool written = true;
    for (const bank_sound& sound : sounds)
        written &= bank_write_timbre(sound.name, sine_instrument(sound.multiple), bank) == bank_ok;
    return bank_close(bank) == 0 && written;
}

constexpr double chip_rate = 49716.0;

inline std::vector<double> read_wav(const std::string& path, int* rate = nullptr)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<double> samples(static_cast<size_t>(info.frames));
    sf_read_double(file, samples.data(), info.frames);
    sf_close(file);
    if (rate)
        *rate = info.samplerate;
    for (double& sample : samples)
        sample *= 32768.0;
    return samples;
}

inline double note_frequency(int note)
{
    return 440.0 * pow(2.0, (note - 69) / 12.0);
}

// Where the sound starts: the first sample clearly above silence.
inline size_t onset_of(const std::vector<double>& samples, size_t from = 0)
{
    for (size_t i = from; i < samples.size(); ++i)
        if (fabs(samples[i]) > 200)
            return i;
    return samples.size();
}

inline std::vector<double> window_of(const std::vector<double>& samples, size_t start, double from_s, double to_s)
{
    const size_t begin = std::min(samples.size(), start + static_cast<size_t>(from_s * chip_rate));
    const size_t end = std::min(samples.size(), start + static_cast<size_t>(to_s * chip_rate));
    return {samples.begin() + static_cast<std::ptrdiff_t>(begin), samples.begin() + static_cast<std::ptrdiff_t>(end)};
}

// The pitch of a single tone: rising zero crossings, placed between samples by
// linear interpolation, counted over the window. 0 when there are too few.
inline double zero_crossing_pitch(const std::vector<double>& window)
{
    double first = -1, last = -1;
    int cycles = -1;
    for (size_t i = 1; i < window.size(); ++i) {
        if (window[i - 1] <= 0 && window[i] > 0) {
            const double at = static_cast<double>(i - 1) + (-window[i - 1]) / (window[i] - window[i - 1]);
            if (first < 0)
                first = at;
            last = at;
            ++cycles;
        }
    }
    return cycles < 2 ? 0 : cycles * chip_rate / (last - first);
}

// The strongest `count` spectral peaks between `low` and `high` Hz: the
// magnitude of a Hann-windowed Fourier sum, scanned in 0.2 Hz steps, its local
// maxima taken in order of height and returned in order of frequency.
inline std::vector<double> strongest_pitches(const std::vector<double>& window, double low, double high, size_t count)
{
    const size_t n = window.size();
    std::vector<double> weighted(n);
    for (size_t i = 0; i < n; ++i)
        weighted[i] = window[i] * (0.5 - 0.5 * cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n - 1)));
    constexpr double step = 0.2;
    std::vector<double> magnitude;
    for (double frequency = low; frequency <= high; frequency += step) {
        // The sum's rotation advanced by a recurrence: one complex product per sample.
        const double turn = 2 * M_PI * frequency / chip_rate;
        const double turn_cos = cos(turn), turn_sin = sin(turn);
        double rotation_cos = 1, rotation_sin = 0, real = 0, imaginary = 0;
        for (size_t i = 0; i < n; ++i) {
            real += weighted[i] * rotation_cos;
            imaginary -= weighted[i] * rotation_sin;
            const double next_cos = rotation_cos * turn_cos - rotation_sin * turn_sin;
            rotation_sin = rotation_sin * turn_cos + rotation_cos * turn_sin;
            rotation_cos = next_cos;
        }
        magnitude.push_back(hypot(real, imaginary));
    }
    std::vector<std::pair<double, double>> peaks;  // height, frequency
    for (size_t i = 1; i + 1 < magnitude.size(); ++i)
        if (magnitude[i] > magnitude[i - 1] && magnitude[i] >= magnitude[i + 1])
            peaks.push_back({magnitude[i], low + step * static_cast<double>(i)});
    std::sort(peaks.begin(), peaks.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<double> pitches;
    for (size_t i = 0; i < peaks.size() && i < count; ++i)
        pitches.push_back(peaks[i].second);
    std::sort(pitches.begin(), pitches.end());
    return pitches;
}

inline bool within(double heard, double expected, double share)
{
    return fabs(heard - expected) <= expected * share;
}
