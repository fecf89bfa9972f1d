// What each link puts on its wire for a register write, checked against the
// boards' own decoding and the byte examples the boards document.
#include <gtest/gtest.h>

#include <vector>

#include "card/link_protocol.h"
#include "tests/card/link_decoders.h"

namespace {
using bytes = std::vector<uint8_t>;

// Sizes the buffer with retrowave_packed_size, then trims it to the count retrowave_pack returns.
// The vectors compared below therefore hold only the bytes that were actually packed.
bytes pack(const bytes& payload)
{
    bytes out(retrowave_packed_size(payload.size()));
    out.resize(retrowave_pack(payload.data(), payload.size(), out.data()));
    return out;
}

// A pair is the register byte then the value byte. A register of 0x100 or above has no pair
// encoding, so pair_encode returns false. The decoder turns the leading FF A5 pair into the
// flagged entry {0, 0, true} ahead of the ordinary 20=01 write; the set-up test below expects the
// same entry for a reset.
TEST(pair_protocol, sends_register_then_value_and_has_no_second_register_set)
{
    uint8_t frame[pair_frame_size];
    ASSERT_TRUE(pair_encode({0xB0, 0x31}, frame));
    EXPECT_EQ(bytes(frame, frame + 2), (bytes{0xB0, 0x31}));
    // 0x1B0 lies in the second register set, which this link cannot carry.
    EXPECT_FALSE(pair_encode({0x1B0, 0x31}, frame));
    EXPECT_EQ(decode_pairs({0xFF, 0xA5, 0x20, 0x01}), (std::vector<decoded_write>{{0, 0, true}, {0x20, 0x01}}));
}

// Each frame is compared byte for byte with a documented example. The address is printed in hex on
// failure to name the case.
TEST(framed_protocol, documented_frames)
{
    struct frame_case { uint16_t address; uint8_t value; bytes frame; };
    const frame_case cases[] = {
        {0x0B0, 0x31, {0x82, 0x60, 0x31}},
        {0x105, 0x01, {0x84, 0x0A, 0x01}},
        {0x220, 0xFF, {0x88, 0x41, 0x7F}},
        {0x0FF, 0xA5, {0x83, 0x7F, 0x25}},
    };
    for (const auto& c : cases) {
        uint8_t frame[framed_frame_size];
        framed_encode(c.address, c.value, frame);
        EXPECT_EQ(bytes(frame, frame + 3), c.frame) << std::hex << c.address;
    }
}

// Encodes 0x200 addresses times 256 values, 131072 frames, into one stream. The decoded list must
// equal the sent list in the same order.
TEST(framed_protocol, every_write_of_both_register_sets_decodes_back_with_only_the_first_byte_in_sync)
{
    bytes stream;
    std::vector<decoded_write> sent;
    for (uint16_t address = 0; address < 0x200; ++address)
        for (unsigned value = 0; value < 256; ++value) {
            uint8_t frame[framed_frame_size];
            framed_encode(address, static_cast<uint8_t>(value), frame);
            // Bit 7 is set on the lead byte and clear on both data bytes, so no data byte can be
            // taken for the start of a frame.
            ASSERT_TRUE(frame[0] & 0x80);
            ASSERT_FALSE(frame[1] & 0x80);
            ASSERT_FALSE(frame[2] & 0x80);
            stream.insert(stream.end(), frame, frame + 3);
            sent.push_back({address, static_cast<uint8_t>(value)});
        }
    EXPECT_EQ(decode_framed(stream), sent);
}

// The leftover lead byte 0x82 and the two resync bytes decode as one complete write. Exactly two
// writes come out, and the last is the intended B0=31. The value of the first is not checked.
TEST(framed_protocol, a_cut_frame_costs_one_write_and_the_resync_bytes_complete_it)
{
    uint8_t frame[framed_frame_size];
    framed_encode(0xB0, 0x31, frame);
    // A killed program left one byte of a frame; the next run sends 00 00 first.
    bytes stream = {0x82, framed_resync[0], framed_resync[1]};
    stream.insert(stream.end(), frame, frame + 3);
    const auto writes = decode_framed(stream);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes.back(), (decoded_write{0xB0, 0x31}));
}

TEST(retrowave_protocol, packing_of_every_length_is_framed_by_select_and_release)
{
    // Lengths 1 to 200 reach every remainder of 8n modulo 7. The value i*37+n gives each length
    // its own byte pattern.
    for (size_t n = 1; n <= 200; ++n) {
        bytes payload(n);
        for (size_t i = 0; i < n; ++i)
            payload[i] = static_cast<uint8_t>(i * 37 + n);
        const bytes frame = pack(payload);
        // The 8n payload bits are split into 7-bit groups rounded up, plus one select and one
        // release byte. For n=8 that is (64+6)/7+2 = 12, the size of the first documented frame.
        ASSERT_EQ(frame.size(), (8 * n + 6) / 7 + 2) << n;
        EXPECT_EQ(frame.front(), 0x00);
        EXPECT_EQ(frame.back(), 0x02);
        // Every interior byte has bit 0 set, so neither the 0x00 opener nor the 0x02 closer can
        // occur inside a frame.
        for (size_t i = 1; i + 1 < frame.size(); ++i)
            ASSERT_TRUE(frame[i] & 1) << n << " at " << i;
        EXPECT_EQ(unpack_retrowave(frame), std::vector<bytes>{payload}) << n;
    }
}

TEST(retrowave_protocol, documented_frames)
{
    struct pack_case { bytes payload; bytes frame; };
    const pack_case cases[] = {
        {{0x42, 0x12, 0xE1, 0xB0, 0xE3, 0x31, 0xFB, 0x31},
         {0x00, 0x43, 0x09, 0xB9, 0x37, 0x0F, 0x19, 0xC7, 0xF7, 0x31, 0x81, 0x02}},
        {{0x42, 0x12, 0xE5, 0x05, 0xE7, 0x01, 0xFB, 0x01},
         {0x00, 0x43, 0x09, 0xB9, 0xA1, 0x5F, 0x39, 0x07, 0xF7, 0x01, 0x81, 0x02}},
        {{0x42, 0x12, 0xE1, 0xA0, 0xE3, 0x98, 0xFB, 0x98, 0xE1, 0xB0, 0xE3, 0x31, 0xFB, 0x31},
         {0x00, 0x43, 0x09, 0xB9, 0x35, 0x0F, 0x1D, 0x63, 0xF7, 0x99, 0x71, 0x6D, 0x1D, 0x33, 0x8F, 0xED, 0x63, 0x02}},
        {{0x00}, {0x00, 0x01, 0x01, 0x02}},
        {{0x40, 0x0A, 0x28}, {0x00, 0x41, 0x05, 0x8B, 0x01, 0x02}},
        {{0x42, 0x00, 0x00, 0x00}, {0x00, 0x43, 0x01, 0x01, 0x01, 0x01, 0x02}},
        {{0x42, 0x12, 0xFF, 0xFF}, {0x00, 0x43, 0x09, 0xBF, 0xFF, 0xF1, 0x02}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pack(c.payload), c.frame);

    // The six steps for 105=01 equal the second documented payload after its first two bytes.
    uint8_t steps[retrowave_write_payload];
    retrowave_write_steps({0x105, 0x01}, steps);
    EXPECT_EQ(bytes(steps, steps + 6), (bytes{0xE5, 0x05, 0xE7, 0x01, 0xFB, 0x01}));
}

// Entry 0 is the payload of the fifth documented case, and index 23 means the table holds at least
// 24 entries. Packing every entry and concatenating the frames must decode to one reset entry and
// no writes.
TEST(retrowave_protocol, set_up_configures_every_expander_then_pulses_the_reset)
{
    EXPECT_EQ(bytes(retrowave_setup[0].bytes, retrowave_setup[0].bytes + retrowave_setup[0].size),
              (bytes{0x40, 0x0A, 0x28}));
    EXPECT_EQ(bytes(retrowave_setup[23].bytes, retrowave_setup[23].bytes + 4), (bytes{0x4E, 0x12, 0xFF, 0xFF}));
    bytes wire;
    for (const auto& transaction : retrowave_setup) {
        const bytes frame = pack(bytes(transaction.bytes, transaction.bytes + transaction.size));
        wire.insert(wire.end(), frame.begin(), frame.end());
    }
    // The board sees exactly one reset and no register write.
    EXPECT_EQ(decode_retrowave(wire), (std::vector<decoded_write>{{0, 0, true}}));
}

// Register set 0 gets the same control levels with opl3 on or off. For 0x1B0 only the first three
// levels differ.
TEST(lpt_protocol, line_sequences_of_each_register_set)
{
    struct lpt_case { link_write write; bool opl3; bytes controls; };
    const lpt_case cases[] = {
        {{0xB0, 0x31}, false, {0x0D, 0x09, 0x0D, 0x0C, 0x08, 0x0C}},
        {{0xB0, 0x31}, true, {0x0D, 0x09, 0x0D, 0x0C, 0x08, 0x0C}},
        {{0x1B0, 0x31}, true, {0x05, 0x01, 0x05, 0x0C, 0x08, 0x0C}},
    };
    for (const auto& c : cases) {
        lpt_step steps[lpt_steps_per_write];
        const size_t count = lpt_encode(c.write, c.opl3, steps);
        ASSERT_EQ(count, lpt_steps_per_write);
        bytes controls;
        std::vector<line_event> lines;
        for (size_t i = 0; i < count; ++i) {
            // Wait steps carry no line level. Only control and data steps reach decode_lpt, each
            // tagged by whether it is a control step.
            if (steps[i].kind == lpt_step_kind::control)
                controls.push_back(steps[i].value);
            if (steps[i].kind != lpt_step_kind::wait)
                lines.push_back({steps[i].kind == lpt_step_kind::control, steps[i].value});
        }
        EXPECT_EQ(controls, c.controls) << std::hex << c.write.reg;
        // Through libieee1284 the same levels are the raw values XOR 0B.
        EXPECT_EQ(controls[0] ^ 0x0B, c.write.reg >= 0x100 ? 0x0E : 0x06);
        EXPECT_EQ(decode_lpt(lines), (std::vector<decoded_write>{{c.write.reg, c.write.value}}));
        // Pins the positions of the two waits: step 4 holds the address wait and step 9 the data
        // wait.
        EXPECT_EQ(steps[4].wait_ns, lpt_address_wait_ns);
        EXPECT_EQ(steps[9].wait_ns, lpt_data_wait_ns);
    }
    lpt_step steps[lpt_steps_per_write];
    // With opl3 false, a register of 0x100 or above yields a count of zero steps.
    EXPECT_EQ(lpt_encode({0x1B0, 0x31}, false, steps), 0u) << "an OPL2LPT has no second register set";
}

TEST(fm_device_protocol, register_groups_carry_the_documented_fields)
{
    fm_register_image image;
    // The instrument sheet's modulator: 20=01 40=4F 60=F1 80=53 C0=06 E0=00.
    fm_call call;
    // The call kept is the one from the E0 write, and it decodes to all six registers. Its fields
    // are derived as follows: volume 63 - (0x4F & 0x3F = 15) = 48, scale level 0x4F >> 6 = 1,
    // feedback (0x06 >> 1) & 7 = 3.
    for (const link_write write : {link_write{0x20, 0x01}, {0x40, 0x4F}, {0x60, 0xF1}, {0x80, 0x53}, {0xC0, 0x06},
                                   {0xE0, 0x00}})
        call = fm_encode(image, write);
    ASSERT_EQ(call.kind, fm_call_kind::voice);
    EXPECT_EQ(call.voice.volume, 48) << "the device takes 63 - TL";
    EXPECT_EQ(call.voice.scale_level, 1);
    EXPECT_EQ(call.voice.feedback, 3);
    EXPECT_EQ(decode_fm_call(call, false),
              (std::vector<decoded_write>{{0x20, 0x01}, {0x40, 0x4F}, {0x60, 0xF1}, {0x80, 0x53}, {0xC0, 0x06},
                                          {0xE0, 0x00}}));

    // The result of the A0 write is not checked. B0=31 then yields a note call: fnum (0x31 & 3) <<
    // 8 | 0x98 = 0x198, octave (0x31 >> 2) & 7 = 4, key-on bit 5 = 1. That call decodes back to
    // both A0 and B0.
    fm_encode(image, {0xA0, 0x98});
    call = fm_encode(image, {0xB0, 0x31});
    ASSERT_EQ(call.kind, fm_call_kind::note);
    EXPECT_EQ(call.note.voice, 0);
    EXPECT_EQ(call.note.octave, 4);
    EXPECT_EQ(call.note.fnum, 0x198u);
    EXPECT_EQ(call.note.key_on, 1);
    EXPECT_EQ(decode_fm_call(call, false), (std::vector<decoded_write>{{0xA0, 0x98}, {0xB0, 0x31}}));
}

// Every register that produces a call must reappear in its own decoded group. Every register in
// that group must match the image masked to its used bits. 18*5 + 9*3 + 2 = 119 registers are
// reached.
TEST(fm_device_protocol, every_reachable_register_decodes_to_itself_and_the_rest_are_not_sent)
{
    fm_register_image image;
    unsigned reached = 0;
    for (unsigned reg = 0; reg < 0x100; ++reg) {
        // The value reg*7+3 gives neighbouring registers different values, so a field written to
        // the wrong register shows up.
        const uint8_t value = static_cast<uint8_t>(reg * 7 + 3);
        const fm_call call = fm_encode(image, {static_cast<uint16_t>(reg), value});
        if (call.kind == fm_call_kind::none)
            continue;
        ++reached;
        bool found = false;
        for (const decoded_write& write : decode_fm_call(call, false)) {
            // Every register of the group carries what the image holds in the
            // bits a YM3812 uses: two of the waveform, four of the connection
            // register, six of a key-on register, one of 08.
            const uint8_t used = write.reg >= 0xE0                                 ? 0x03
                                 : (write.reg & 0xF0) == 0xC0                    ? 0x0F
                                 : write.reg >= 0xB0 && write.reg <= 0xB8        ? 0x3F
                                 : write.reg == 0x08                             ? 0x40
                                                                                 : 0xFF;
            const uint8_t expected = image.reg[write.reg] & used;
            EXPECT_EQ(write.value, expected) << std::hex << reg << " group register " << write.reg;
            found = found || write.reg == reg;
        }
        EXPECT_TRUE(found) << std::hex << reg;
    }
    // 18 cells x 5 operator registers, 9 channels x 3 (C0, A0, B0), 08 and BD.
    EXPECT_EQ(reached, 18u * 5 + 9 * 3 + 2);
    // These registers all yield no call on a default image.
    for (const uint16_t unreachable : {0x01, 0x02, 0x03, 0x04, 0x06, 0x26, 0xA9, 0x105})
        EXPECT_EQ(fm_encode(image, {unreachable, 1}).kind, fm_call_kind::none) << std::hex << unreachable;
}

// With opl3 set, the decoded connection register gains bits 0x30: 0x01 | 0x30 = 0x31. Index 4 is
// that register, given the group order 20, 40, 60, 80, C0, E0 seen above.
TEST(fm_device_protocol, an_opl3_card_gets_both_outputs_on)
{
    fm_register_image image;
    image.opl3 = true;
    const fm_call call = fm_encode(image, {0xC3, 0x01});
    ASSERT_EQ(call.kind, fm_call_kind::voice);
    EXPECT_EQ(call.voice.voice, 3);
    EXPECT_EQ(decode_fm_call(call, true)[4], (decoded_write{0xC3, 0x31}));
}
}  // namespace
