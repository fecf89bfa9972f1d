#pragma once
// The chip's ROMs and the lookup tables derived from them, all built at compile
// time. The two 256-entry ROMs follow closed formulas; the math below is a
// constexpr evaluation of them, precise far beyond the rounding they need.
#include <stddef.h>
#include <stdint.h>

#include <array>

namespace opl2_tables {

constexpr double pi = 3.14159265358979323846;
constexpr double ln2 = 0.69314718055994530942;

// sin(x) for 0 < x <= pi/2 by its Taylor series.
constexpr double sine(double x)
{
    double term = x, sum = x;
    for (int n = 1; n < 30; ++n) {
        term *= -x * x / ((2.0 * n) * (2.0 * n + 1.0));
        sum += term;
    }
    return sum;
}

// log2(y) for y > 0: scale into [1, 2), then ln(m) = 2 atanh((m - 1) / (m + 1)).
constexpr double log2_of(double y)
{
    int exponent = 0;
    while (y < 1.0) { y *= 2.0; --exponent; }
    while (y >= 2.0) { y /= 2.0; ++exponent; }
    const double z = (y - 1.0) / (y + 1.0);
    double power = z, sum = 0.0;
    for (int k = 0; k < 60; ++k) {
        sum += power / (2.0 * k + 1.0);
        power *= z * z;
    }
    return exponent + 2.0 * sum / ln2;
}

// 2^t for 0 <= t <= 1.
constexpr double exp2_of(double t)
{
    const double x = t * ln2;
    double term = 1.0, sum = 1.0;
    for (int n = 1; n < 30; ++n) {
        term *= x / n;
        sum += term;
    }
    return sum;
}

constexpr int round_positive(double v) { return static_cast<int>(v + 0.5); }

// Quarter-wave log-sine ROM: attenuation of sin in 1/256 of a doubling.
constexpr std::array<uint16_t, 256> log_sine = [] {
    std::array<uint16_t, 256> rom{};
    for (int i = 0; i < 256; ++i)
        rom[i] = static_cast<uint16_t>(round_positive(-log2_of(sine((i + 0.5) * pi / 512.0)) * 256.0));
    return rom;
}();

// Exponent ROM, stored descending: the fraction of 2^((255 - i) / 256) above 1, in 1/1024.
constexpr std::array<uint16_t, 256> exponent = [] {
    std::array<uint16_t, 256> rom{};
    for (int i = 0; i < 256; ++i)
        rom[i] = static_cast<uint16_t>(round_positive((exp2_of((255 - i) / 256.0) - 1.0) * 1024.0));
    return rom;
}();

// The ROMs' known ends, and both falling monotonically: a slip in the
// constexpr math breaks these.
static_assert(log_sine[0] == 2137 && log_sine[255] == 0);
static_assert(exponent[0] == 1018 && exponent[255] == 0);
static_assert([] {
    for (int i = 1; i < 256; ++i)
        if (log_sine[i] > log_sine[i - 1] || exponent[i] > exponent[i - 1])
            return false;
    return true;
}());

// Attenuation (log-sine + 8 x envelope) to signed output. The chip saturates
// the envelope at 511 and the sum at 4095, where the magnitude is already 0;
// the table instead runs on with zeros to the largest unsaturated sum:
// log-sine 4095 (a silent wave position) + 8 x (level 511 + key scale 224 +
// total level 252 + tremolo 26). A second copy from negative_half holds the
// negative half of the wave: the magnitude's one's complement, as the chip
// outputs it. A wave position thus carries its sign in its table index.
constexpr uint16_t max_attenuation = 4095;
constexpr int max_envelope_sum = 511 + 224 + 252 + 26;
constexpr uint16_t negative_half = 12288;
constexpr std::array<int16_t, 2 * negative_half> magnitude = [] {
    std::array<int16_t, 2 * negative_half> table{};
    for (int att = 0; att <= max_attenuation; ++att) {
        const int value = ((1024 + exponent[att & 255]) * 2) >> (att >> 8);
        table[att] = static_cast<int16_t>(value);
        table[negative_half + att] = static_cast<int16_t>(~value);
    }
    for (int att = max_attenuation + 1; att < negative_half; ++att)
        table[negative_half + att] = ~0;
    return table;
}();
static_assert(magnitude[0] == 4084 && magnitude[3072] == 0);
static_assert(magnitude[max_attenuation] == 0 && magnitude[negative_half + max_attenuation] == -1);
static_assert(max_attenuation + 8 * max_envelope_sum < negative_half);

// One wave position (0..1023) per waveform: the index into the magnitude table
// of its log-sine attenuation, in the negative half for negative positions.
// Where a waveform is silent the attenuation is the maximum, which gives a
// magnitude of 0 (a positive zero).
constexpr std::array<std::array<uint16_t, 1024>, 4> wave = [] {
    std::array<std::array<uint16_t, 1024>, 4> table{};
    for (int index = 0; index < 1024; ++index) {
        const bool negative = index & 0x200;
        const bool mirrored = index & 0x100;
        const int position = mirrored ? 255 - (index & 255) : (index & 255);
        const uint16_t attenuation = log_sine[position];
        table[0][index] = static_cast<uint16_t>(attenuation + (negative ? negative_half : 0));
        table[1][index] = negative ? max_attenuation : attenuation;
        table[2][index] = attenuation;
        table[3][index] = mirrored ? max_attenuation : attenuation;
    }
    return table;
}();

// Key scale level ROM by F-number bits 9..6; it has no simple closed form.
constexpr uint8_t key_scale_rom[16] = {0, 32, 40, 45, 48, 51, 53, 55, 56, 58, 59, 60, 61, 62, 63, 64};
// KSL field value 0..3 scales the key scale attenuation by off, 3, 1.5, 6 dB/octave.
constexpr uint8_t key_scale_multiplier[4] = {0, 2, 1, 4};
// Twice the frequency multiple: x0.5, 1, 2 ... 10, 10, 12, 12, 15, 15.
constexpr uint8_t multiple_x2[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};

// Envelope step for one sample: 0 none, 1..3 the chip's s1..s3; the table
// below holds each step as the linear increase it makes (0, 1, 2, 4).
// Indexed by sample parity, latched counter shift (0..13), latched counter low
// bits, and effective rate (0..63; 64 = a rate register of 0, which never moves).
constexpr uint8_t no_rate = 64;
// The fastest rate steps in every row: slots whose envelope has something to do
// besides stepping (attack, key change, sustain reached, snap to silence) use it
// to take the full envelope path every sample.
constexpr uint8_t busy_rate = 63;
constexpr uint8_t stephi[4][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}};

// Linear (decay, sustain, release) level increase for steps none, s1, s2, s3.
constexpr uint8_t linear_increment[4] = {0, 1, 2, 4};

constexpr uint8_t envelope_step(int odd, int shift, int low, int rate)
{
    if (rate >= no_rate)
        return 0;
    const int high = rate >> 2, fine = rate & 3;
    if (high < 12) {
        if (!odd)
            return 0;
        const int sum = high + shift;
        const bool step = sum == 12 || (sum == 13 && (fine & 2)) || (sum == 14 && (fine & 1));
        return step ? 1 : 0;
    }
    const bool hi = stephi[fine][low];
    switch (high) {
    case 12: return (hi || odd) ? 1 : 0;
    case 13: return hi ? 2 : 1;
    case 14: return hi ? 3 : 2;
    default: return 3;
    }
}

// The step rows: one per sample kind, indexed (odd * 16 + shift) * 4 + low,
// each holding the step of every effective rate, no_rate included.
constexpr size_t step_row_count = 2 * 16 * 4;
constexpr int step_row_size = no_rate + 1;
using step_row = std::array<uint8_t, step_row_size>;
constexpr std::array<step_row, step_row_count> envelope_steps = [] {
    std::array<step_row, step_row_count> table{};
    for (size_t row = 0; row < step_row_count; ++row) {
        const int odd = static_cast<int>(row / 64), shift = static_cast<int>(row / 4 % 16), low = static_cast<int>(row % 4);
        for (int rate = 0; rate < step_row_size; ++rate)
            table[row][rate] = linear_increment[envelope_step(odd, shift, low, rate)];
    }
    return table;
}();

// Per row, a bit for each effective rate 0..63 that steps in it.
constexpr std::array<uint64_t, step_row_count> step_masks = [] {
    std::array<uint64_t, step_row_count> masks{};
    for (size_t row = 0; row < step_row_count; ++row)
        for (int rate = 0; rate < no_rate; ++rate)
            if (envelope_steps[row][rate] != 0)
                masks[row] |= uint64_t{1} << rate;
    return masks;
}();
static_assert([] {
    for (uint64_t mask : step_masks)
        if (!(mask >> busy_rate & 1))
            return false;
    return true;
}());

}  // namespace opl2_tables
