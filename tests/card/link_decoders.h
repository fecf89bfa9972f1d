#pragma once
// Decoders for what the links send, written from the boards' side: the bytes of
// each serial protocol, the parallel port's line levels and the FM device's
// calls, each turned back into the register writes the chip would see.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "card/link_protocol.h"
#include "testing/link_stand_ins.h"

// A register write as the board takes it, or a reset of its chip.
struct decoded_write {
    uint16_t reg;
    uint8_t value;
    bool reset = false;
    bool operator==(const decoded_write&) const = default;
};

// 2-byte pairs; FF A5 is the reset code. A lone last byte is left in `rest`.
inline std::vector<decoded_write> decode_pairs(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* rest = nullptr)
{
    std::vector<decoded_write> writes;
    size_t at = 0;
    for (; at + 1 < bytes.size(); at += 2) {
        if (bytes[at] == 0xFF && bytes[at + 1] == 0xA5)
            writes.push_back({0, 0, true});
        else
            writes.push_back({bytes[at], bytes[at + 1]});
    }
    if (rest)
        rest->assign(bytes.begin() + static_cast<long>(at), bytes.end());
    return writes;
}

// Framed writes: bytes are dropped until one with the sync bit; the register
// set is the masked bank field, the unit bit goes to bit 9.
inline std::vector<decoded_write> decode_framed(const std::vector<uint8_t>& bytes, size_t* dropped = nullptr)
{
    std::vector<decoded_write> writes;
    size_t skipped = 0;
    size_t at = 0;
    while (at < bytes.size()) {
        if (!(bytes[at] & 0x80) || at + 2 >= bytes.size() || (bytes[at + 1] & 0x80) || (bytes[at + 2] & 0x80)) {
            ++skipped;
            ++at;
            continue;
        }
        const uint8_t b0 = bytes[at], b1 = bytes[at + 1], b2 = bytes[at + 2];
        const uint16_t unit = (b0 >> 3) & 1;
        const uint16_t bank = (b0 & 0x0C) >> 2 & 1;
        const uint16_t reg = static_cast<uint16_t>(((b0 & 0x03) << 6) | ((b1 >> 1) & 0x3F));
        writes.push_back({static_cast<uint16_t>(unit << 9 | bank << 8 | reg),
                          static_cast<uint8_t>(((b1 & 0x01) << 7) | (b2 & 0x7F))});
        at += 3;
    }
    if (dropped)
        *dropped = skipped;
    return writes;
}

// The RetroWave adapter: each control byte (bit 0 clear) ends a transaction and
// hands on the whole bytes decoded so far.
inline std::vector<std::vector<uint8_t>> unpack_retrowave(const std::vector<uint8_t>& bytes)
{
    std::vector<std::vector<uint8_t>> transactions;
    std::vector<uint8_t> payload;
    uint32_t bits = 0;
    unsigned held = 0;
    for (const uint8_t byte : bytes) {
        if (!(byte & 1)) {
            if (!payload.empty())
                transactions.push_back(payload);
            payload.clear();
            bits = 0;
            held = 0;
            continue;
        }
        bits = (bits << 7) | (byte >> 1);
        held += 7;
        if (held >= 8) {
            held -= 8;
            payload.push_back(static_cast<uint8_t>(bits >> held));
            bits &= (1u << held) - 1;
        }
    }
    return transactions;
}

// The OPL3 behind the expander: 42 12, then (port A, port B) pairs; a write
// happens when the strobe lines go low with A0 high (data), the address when
// they go low with A0 low. Port A bit 0 low is the chip's reset.
inline std::vector<decoded_write> decode_retrowave(const std::vector<uint8_t>& bytes)
{
    std::vector<decoded_write> writes;
    uint16_t address = 0;
    for (const auto& transaction : unpack_retrowave(bytes)) {
        if (transaction.size() < 4 || transaction[0] != 0x42 || transaction[1] != 0x12)
            continue;
        for (size_t at = 2; at + 1 < transaction.size(); at += 2) {
            const uint8_t a = transaction[at], b = transaction[at + 1];
            if (!(a & 0x01)) {
                writes.push_back({0, 0, true});
                continue;
            }
            if (a & 0x18)
                continue;  // strobes not active
            if (!(a & 0x02))
                address = static_cast<uint16_t>(((a & 0x04) ? 0x100 : 0) | b);
            else
                writes.push_back({address, b});
        }
    }
    return writes;
}

// A low pulse on nInit (raw bit 2 clear) strobes the data lines in; nStrobe's
// pin is A0 (raw bit 0 set: pin low, an address) and nSelectIn's pin A1 (raw bit
// 3 clear: pin high, the second register set).
inline std::vector<decoded_write> decode_lpt(const std::vector<line_event>& events)
{
    std::vector<decoded_write> writes;
    uint8_t data = 0;
    uint8_t control = lpt_control_idle;
    uint16_t address = 0;
    for (const line_event& event : events) {
        if (!event.control) {
            data = event.value;
            continue;
        }
        const bool strobe_falls = (control & 0x04) && !(event.value & 0x04);
        control = event.value;
        if (!strobe_falls)
            continue;
        if (control & 0x01)
            address = static_cast<uint16_t>((control & 0x08 ? 0 : 0x100) | data);
        else
            writes.push_back({address, data});
    }
    return writes;
}

// The registers one FM device call writes, in the kernel driver's order.
inline std::vector<decoded_write> decode_fm_call(const fm_call& call, bool opl3)
{
    std::vector<decoded_write> writes;
    if (call.kind == fm_call_kind::voice) {
        const snd_dm_fm_voice& v = call.voice;
        static constexpr uint8_t cell[2][9] = {{0, 1, 2, 8, 9, 10, 16, 17, 18}, {3, 4, 5, 11, 12, 13, 19, 20, 21}};
        const uint8_t s = cell[v.op & 1][v.voice % 9];
        writes.push_back({static_cast<uint16_t>(0x20 + s),
                          static_cast<uint8_t>(v.am * 0x80 | v.vibrato * 0x40 | v.do_sustain * 0x20 |
                                               v.kbd_scale * 0x10 | (v.harmonic & 15))});
        writes.push_back({static_cast<uint16_t>(0x40 + s), static_cast<uint8_t>((v.scale_level << 6) | (~v.volume & 0x3F))});
        writes.push_back({static_cast<uint16_t>(0x60 + s), static_cast<uint8_t>(v.attack << 4 | v.decay)});
        writes.push_back({static_cast<uint16_t>(0x80 + s), static_cast<uint8_t>(v.sustain << 4 | v.release)});
        uint8_t connection = static_cast<uint8_t>(((v.feedback << 1) & 0x0E) | v.connection);
        if (opl3)
            connection |= static_cast<uint8_t>((v.left ? 0x10 : 0) | (v.right ? 0x20 : 0));
        writes.push_back({static_cast<uint16_t>(0xC0 + v.voice % 9), connection});
        writes.push_back({static_cast<uint16_t>(0xE0 + s), static_cast<uint8_t>(v.waveform & 7)});
    } else if (call.kind == fm_call_kind::note) {
        const snd_dm_fm_note& n = call.note;
        writes.push_back({static_cast<uint16_t>(0xA0 + n.voice), static_cast<uint8_t>(n.fnum & 0xFF)});
        writes.push_back({static_cast<uint16_t>(0xB0 + n.voice),
                          static_cast<uint8_t>(n.key_on * 0x20 | ((n.octave << 2) & 0x1C) | ((n.fnum >> 8) & 3))});
    } else if (call.kind == fm_call_kind::params) {
        const snd_dm_fm_params& p = call.params;
        writes.push_back({0x08, static_cast<uint8_t>(p.kbd_split * 0x40)});
        writes.push_back({0xBD, static_cast<uint8_t>(p.am_depth * 0x80 | p.vib_depth * 0x40 | p.rhythm * 0x20 |
                                                     p.bass * 0x10 | p.snare * 0x08 | p.tomtom * 0x04 |
                                                     p.cymbal * 0x02 | p.hihat)});
    }
    return writes;
}
