#include "card/link_protocol.h"

#include <initializer_list>

#include "chip/opl2_registers.h"
#include "driver/fm_compose.h"

namespace {
constexpr uint16_t second_register_set = 0x100;

// Port A of the RetroWave's expander, as the board's wiring reads it: bit 0 the
// chip's reset (low = reset), bit 1 A0, bit 2 A1, bits 3-4 chip select and write
// strobe (low = active), bits 5-7 unused and high.
constexpr uint8_t expander_address_set0 = 0xE1;
constexpr uint8_t expander_address_set1 = 0xE5;
constexpr uint8_t expander_data_set0 = 0xE3;
constexpr uint8_t expander_data_set1 = 0xE7;
constexpr uint8_t expander_released = 0xFB;

// Control register values of an LPT write: address phase of each register set
// and data phase, each as strobe high, strobe low, strobe high.
constexpr uint8_t lpt_address_set0[3] = {0x0D, 0x09, 0x0D};
constexpr uint8_t lpt_address_set1[3] = {0x05, 0x01, 0x05};
constexpr uint8_t lpt_data[3] = {0x0C, 0x08, 0x0C};

// The kernel's voice fields from the six registers of one operator cell.
snd_dm_fm_voice fm_voice_of(const fm_register_image& image, uint8_t channel, uint8_t op, uint8_t offset)
{
    uint8_t row[slot_record_length];
    fm_decompose_characteristic(image.reg[reg_flags_multiple + offset], row);
    fm_decompose_level(image.reg[reg_level + offset], row);
    fm_decompose_attack_decay(image.reg[reg_attack_decay + offset], row);
    fm_decompose_sustain_release(image.reg[reg_sustain_release + offset], row);
    fm_decompose_connection(image.reg[reg_connection + channel], row);
    snd_dm_fm_voice voice{};
    voice.op = op;
    voice.voice = channel;
    voice.am = row[param_tremolo];
    voice.vibrato = row[param_vibrato];
    voice.do_sustain = row[param_sustaining];
    voice.kbd_scale = row[param_rate_scaling];
    voice.harmonic = row[param_multiple];
    voice.scale_level = row[param_ksl];
    // The device takes a loudness and writes its complement as the attenuation.
    voice.volume = static_cast<uint8_t>(attenuation_mask - row[param_output_level]);
    voice.attack = row[param_attack];
    voice.decay = row[param_decay];
    voice.sustain = row[param_sustain_level];
    voice.release = row[param_release];
    voice.feedback = row[param_feedback];
    voice.connection = row[param_fm] ? 0 : 1;
    voice.left = image.opl3 ? 1 : 0;
    voice.right = image.opl3 ? 1 : 0;
    voice.waveform = fm_compose_waveform(image.reg[reg_waveform + offset]);
    return voice;
}
}

bool pair_encode(link_write write, uint8_t frame[pair_frame_size])
{
    if (write.reg >= second_register_set)
        return false;
    frame[0] = static_cast<uint8_t>(write.reg);
    frame[1] = write.value;
    return true;
}

void framed_encode(uint16_t address, uint8_t value, uint8_t frame[framed_frame_size])
{
    frame[0] = static_cast<uint8_t>(framed_sync_bit | ((address >> 6) & 0x0F));
    frame[1] = static_cast<uint8_t>(((address & 0x3F) << 1) | (value >> 7));
    frame[2] = value & 0x7F;
}

size_t retrowave_pack(const uint8_t* payload, size_t payload_bytes, uint8_t* out)
{
    size_t length = 0;
    out[length++] = retrowave_select;
    uint32_t bits = 0;
    unsigned held = 0;
    for (size_t i = 0; i < payload_bytes; ++i) {
        bits = (bits << 8) | payload[i];
        held += 8;
        while (held >= 7) {
            held -= 7;
            out[length++] = static_cast<uint8_t>((((bits >> held) & 0x7F) << 1) | 1);
        }
    }
    if (held > 0)
        out[length++] = static_cast<uint8_t>((((bits << (7 - held)) & 0x7F) << 1) | 1);
    out[length++] = retrowave_release;
    return length;
}

void retrowave_write_steps(link_write write, uint8_t steps[retrowave_write_payload])
{
    const bool set1 = write.reg >= second_register_set;
    steps[0] = set1 ? expander_address_set1 : expander_address_set0;
    steps[1] = static_cast<uint8_t>(write.reg);
    steps[2] = set1 ? expander_data_set1 : expander_data_set0;
    steps[3] = write.value;
    steps[4] = expander_released;
    steps[5] = write.value;
}

// Until hardware addressing is on, an expander answers any device byte, so each
// of the eight is set up: addressing on with sequential access off (data bytes
// then alternate between ports A and B), both ports outputs, all lines idle high.
// Then the chip's reset line is pulled low and let go.
const retrowave_transaction retrowave_setup[retrowave_setup_count] = {
#define VELTO_EXPANDER_SETUP(d) \
    {{d, 0x0A, 0x28}, 3}, {{d, 0x00, 0x00, 0x00}, 4}, {{d, expander_latch, 0xFF, 0xFF}, 4}
    VELTO_EXPANDER_SETUP(0x40), VELTO_EXPANDER_SETUP(0x42), VELTO_EXPANDER_SETUP(0x44),
    VELTO_EXPANDER_SETUP(0x46), VELTO_EXPANDER_SETUP(0x48), VELTO_EXPANDER_SETUP(0x4A),
    VELTO_EXPANDER_SETUP(0x4C), VELTO_EXPANDER_SETUP(0x4E),
#undef VELTO_EXPANDER_SETUP
    {{retrowave_device, expander_latch, 0xFE, 0x00}, 4},
    {{retrowave_device, expander_latch, 0xFF, 0x00}, 4},
};

size_t lpt_encode(link_write write, bool opl3, lpt_step steps[lpt_steps_per_write])
{
    const bool set1 = write.reg >= second_register_set;
    if (set1 && !opl3)
        return 0;
    const uint8_t* address = set1 ? lpt_address_set1 : lpt_address_set0;
    size_t count = 0;
    steps[count++] = {lpt_step_kind::data, static_cast<uint8_t>(write.reg), 0};
    for (int i = 0; i < 3; ++i)
        steps[count++] = {lpt_step_kind::control, address[i], 0};
    steps[count++] = {lpt_step_kind::wait, 0, lpt_address_wait_ns};
    steps[count++] = {lpt_step_kind::data, write.value, 0};
    for (int i = 0; i < 3; ++i)
        steps[count++] = {lpt_step_kind::control, lpt_data[i], 0};
    steps[count++] = {lpt_step_kind::wait, 0, lpt_data_wait_ns};
    return count;
}

bool opl2_operator_cell(uint8_t offset, uint8_t& channel, uint8_t& op)
{
    // Three rows of six cells, 8 offsets apart; in each row the modulators of
    // three channels come first, then their carriers.
    const uint8_t row = offset / 8;
    const uint8_t column = offset % 8;
    if (row > 2 || column > 5)
        return false;
    channel = static_cast<uint8_t>(row * 3 + column % 3);
    op = column / 3;
    return true;
}

fm_call fm_encode(fm_register_image& image, link_write write)
{
    fm_call call;
    if (write.reg >= second_register_set)
        return call;
    const uint8_t reg = static_cast<uint8_t>(write.reg);
    image.reg[reg] = write.value;
    uint8_t channel = 0;
    uint8_t op = 0;
    const auto operator_register = [&](uint8_t base) {
        return reg >= base && reg < base + 0x16 && opl2_operator_cell(static_cast<uint8_t>(reg - base), channel, op);
    };
    for (const uint8_t base : {reg_flags_multiple, reg_level, reg_attack_decay, reg_sustain_release, reg_waveform}) {
        if (operator_register(base)) {
            call.kind = fm_call_kind::voice;
            call.voice = fm_voice_of(image, channel, op, static_cast<uint8_t>(reg - base));
            return call;
        }
    }
    if (reg >= reg_connection && reg < reg_connection + 9) {
        // Either operator's voice call rewrites the channel's connection register.
        channel = static_cast<uint8_t>(reg - reg_connection);
        call.kind = fm_call_kind::voice;
        call.voice = fm_voice_of(image, channel, 0, static_cast<uint8_t>(channel / 3 * 8 + channel % 3));
        return call;
    }
    if ((reg >= reg_fnum_low && reg < reg_fnum_low + 9) || (reg >= reg_keyon_block && reg < reg_keyon_block + 9)) {
        channel = static_cast<uint8_t>(reg & 0x0F);
        const uint8_t block = image.reg[reg_keyon_block + channel];
        call.kind = fm_call_kind::note;
        call.note.voice = channel;
        call.note.octave = (block >> 2) & 0x07;
        call.note.fnum = static_cast<unsigned>((block & 0x03) << 8 | image.reg[reg_fnum_low + channel]);
        call.note.key_on = (block & keyon_bit) ? 1 : 0;
        return call;
    }
    if (reg == reg_note_select || reg == reg_rhythm) {
        const uint8_t rhythm = image.reg[reg_rhythm];
        call.kind = fm_call_kind::params;
        call.params.am_depth = (rhythm >> 7) & 1;
        call.params.vib_depth = (rhythm >> 6) & 1;
        call.params.kbd_split = (image.reg[reg_note_select] & note_select_bit) ? 1 : 0;
        call.params.rhythm = (rhythm >> 5) & 1;
        call.params.bass = (rhythm >> 4) & 1;
        call.params.snare = (rhythm >> 3) & 1;
        call.params.tomtom = (rhythm >> 2) & 1;
        call.params.cymbal = (rhythm >> 1) & 1;
        call.params.hihat = rhythm & 1;
    }
    return call;
}
