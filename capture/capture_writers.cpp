// A chip script as each capture format: register log, VGM, DRO v2.0, IMF type 1.
#include <stdio.h>

#include <algorithm>
#include <array>
#include <vector>

#include "capture/capture_formats.h"
#include "capture/vgm_writer.h"
#include "chip/opl2.h"
#include "chip/opl2_registers.h"

namespace {

// Nearest position in units of `units_per_second` of chip sample `samples`.
uint64_t units_at(uint64_t samples, uint64_t units_per_second)
{
    const unsigned __int128 scaled = static_cast<unsigned __int128>(samples) * 72u * units_per_second;
    return static_cast<uint64_t>((scaled + opl2_clock_hz / 2) / opl2_clock_hz);
}

void put_le16(std::string& out, uint16_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void put_le32_at(std::string& out, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// DRO v2.0 as DOSBox writes it: its codemap of the OPL2 registers, short and
// long delay codes right after the map, hardware 0 (OPL2).
constexpr size_t dro_field_pairs = 0x0C;
constexpr size_t dro_field_length_ms = 0x10;
constexpr size_t dro_header_size = 0x1A;
constexpr uint16_t dro_max_short_delay = 256;      // (S, v): v + 1 ms
constexpr uint32_t dro_long_delay_unit = 256;      // (L, v): (v + 1) * 256 ms

struct dro_codemap {
    std::vector<uint8_t> registers;
    std::array<int16_t, 256> code_of{};
};

dro_codemap make_dro_codemap()
{
    dro_codemap map;
    map.code_of.fill(-1);
    auto add = [&](uint8_t reg) {
        map.code_of[reg] = static_cast<int16_t>(map.registers.size());
        map.registers.push_back(reg);
    };
    for (uint8_t reg : {reg_test, reg_timer_control, uint8_t{0x05}, reg_note_select, reg_rhythm})
        add(reg);
    for (uint8_t i = 0; i < 24; ++i) {
        if ((i & 7) >= 6)
            continue;
        for (uint8_t base : {reg_flags_multiple, reg_level, reg_attack_decay, reg_sustain_release, reg_waveform})
            add(static_cast<uint8_t>(base + i));
    }
    for (uint8_t channel = 0; channel < 9; ++channel)
        for (uint8_t base : {reg_fnum_low, reg_keyon_block, reg_connection})
            add(static_cast<uint8_t>(base + channel));
    return map;
}

}  // namespace

std::string register_log_image(const chip_script& script)
{
    std::string out = "# register log: w RR VV writes VV to register RR (hex), s N lets N samples pass at " +
                      std::to_string(opl2_sample_rate) + " Hz\n";
    char line[32];
    for (const chip_command& command : script.commands) {
        if (command.wait_samples != 0) {
            snprintf(line, sizeof line, "s %u\n", command.wait_samples);
            out += line;
        }
        if (command.write) {
            snprintf(line, sizeof line, "w %02X %02X\n", command.reg, command.value);
            out += line;
        }
    }
    return out;
}

std::string vgm_image(const chip_script& script)
{
    std::vector<uint8_t> data;
    uint64_t chip_samples = 0;
    uint64_t vgm_samples = 0;
    for (const chip_command& command : script.commands) {
        chip_samples += command.wait_samples;
        const uint64_t target = units_at(chip_samples, vgm_sample_rate);
        vgm_encode_wait(target - vgm_samples, data);
        vgm_samples = target;
        if (command.write)
            data.insert(data.end(), {vgm_ym3812_write, command.reg, command.value});
    }
    data.push_back(vgm_end_of_data);
    std::string out(vgm_header_size, '\0');
    vgm_pack_header(reinterpret_cast<uint8_t*>(out.data()), vgm_header_size + data.size(), vgm_samples);
    out.append(data.begin(), data.end());
    return out;
}

std::string dro_image(const chip_script& script, size_t& dropped)
{
    static const dro_codemap map = make_dro_codemap();
    const auto codemap_length = static_cast<uint8_t>(map.registers.size());
    const uint8_t short_delay = codemap_length;
    const uint8_t long_delay = static_cast<uint8_t>(codemap_length + 1);

    std::string pairs;
    dropped = 0;
    uint64_t chip_samples = 0;
    uint64_t written_ms = 0;
    for (const chip_command& command : script.commands) {
        chip_samples += command.wait_samples;
        const uint64_t target = units_at(chip_samples, 1000);
        uint64_t gap = target - written_ms;
        written_ms = target;
        while (gap > 0) {
            if (gap <= dro_max_short_delay) {
                pairs.push_back(static_cast<char>(short_delay));
                pairs.push_back(static_cast<char>(gap - 1));
                gap = 0;
            } else {
                const uint64_t blocks = std::min<uint64_t>(gap / dro_long_delay_unit, 256);
                pairs.push_back(static_cast<char>(long_delay));
                pairs.push_back(static_cast<char>(blocks - 1));
                gap -= blocks * dro_long_delay_unit;
            }
        }
        if (!command.write)
            continue;
        const int16_t code = map.code_of[command.reg];
        if (code < 0) {
            ++dropped;
            continue;
        }
        pairs.push_back(static_cast<char>(code));
        pairs.push_back(static_cast<char>(command.value));
    }
    std::string out = "DBRAWOPL";
    put_le16(out, 2);
    put_le16(out, 0);
    out.append(8, '\0');           // pair count and length, filled in below
    out.push_back(0);              // hardware: OPL2
    out.push_back(0);              // data format: interleaved pairs
    out.push_back(0);              // no compression
    out.push_back(static_cast<char>(short_delay));
    out.push_back(static_cast<char>(long_delay));
    out.push_back(static_cast<char>(codemap_length));
    out.append(map.registers.begin(), map.registers.end());
    put_le32_at(out, dro_field_pairs, static_cast<uint32_t>(pairs.size() / 2));
    put_le32_at(out, dro_field_length_ms, static_cast<uint32_t>(written_ms));
    static_assert(dro_header_size == 0x1A);
    out += pairs;
    return out;
}

std::string imf_image(const chip_script& script, uint32_t tick_rate)
{
    // Each unit waits after its write, so a wait is added to the unit before
    // it; a wait before the first write, or one longer than a unit holds, is
    // carried by units that write register 0 (no effect on the chip).
    std::string units;
    auto add_unit = [&](uint8_t reg, uint8_t value) {
        units.push_back(static_cast<char>(reg));
        units.push_back(static_cast<char>(value));
        put_le16(units, 0);
    };
    auto add_delay = [&](uint64_t ticks) {
        while (ticks > 0) {
            if (units.empty())
                add_unit(0, 0);
            const size_t at = units.size() - 2;
            const uint16_t held = static_cast<uint16_t>(static_cast<uint8_t>(units[at]) |
                                                        static_cast<uint8_t>(units[at + 1]) << 8);
            const uint64_t room = 0xFFFF - held;
            const uint64_t step = std::min(ticks, room);
            units[at] = static_cast<char>((held + step) & 0xFF);
            units[at + 1] = static_cast<char>((held + step) >> 8);
            ticks -= step;
            if (ticks > 0)
                add_unit(0, 0);
        }
    };
    uint64_t chip_samples = 0;
    uint64_t written_ticks = 0;
    for (const chip_command& command : script.commands) {
        chip_samples += command.wait_samples;
        const uint64_t target = units_at(chip_samples, tick_rate);
        add_delay(target - written_ticks);
        written_ticks = target;
        if (command.write)
            add_unit(command.reg, command.value);
    }
    std::string out;
    if (units.size() > 0xFFFF) {
        // Type 1 holds at most 65,535 bytes of units; a longer capture is type 0,
        // which starts with a unit of register 0 so its first word is zero.
        out.assign(4, '\0');
        return out + units;
    }
    // A type-1 length of 0 would read as type 0: such a file is a lone empty unit.
    if (units.empty())
        add_unit(0, 0);
    put_le16(out, static_cast<uint16_t>(units.size()));
    return out + units;
}
