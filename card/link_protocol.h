#pragma once
// What one register write becomes on each link to a real board: the bytes on a
// serial line, the line levels on a parallel port, the FM ioctl of an ALSA
// hwdep device. Pure functions over plain values, so that tests can decode what
// they produce and the links only move the results to their devices.
#include <stddef.h>
#include <stdint.h>

#include <sound/asound_fm.h>

// One chip register write. Bit 8 of `reg` selects the second register set of an
// OPL3 (0x100-0x1FF); the YM3812 has the first only.
struct link_write {
    uint16_t reg;
    uint8_t value;
    bool operator==(const link_write&) const = default;
};

// ---- OPL2 Audio Board: [register, value], no header, no reply -----------------

constexpr size_t pair_frame_size = 2;
// The pair FF A5 pulses the chip's reset line instead of writing register FF.
constexpr uint8_t pair_reset_code[pair_frame_size] = {0xFF, 0xA5};
// The board's firmware rewrites its registers after the reset pulse while its
// 64-byte receive buffer would fill in under 6 ms: nothing may follow sooner.
constexpr uint64_t pair_reset_quiet_ns = 20'000'000;

// The frame of one write; false for registers of the second set, which an OPL2
// board does not have.
bool pair_encode(link_write write, uint8_t frame[pair_frame_size]);

// ---- 3-byte framed writes with a sync bit (OPL3 Duo, bank editors) ------------
//   byte 0: 1 0 0 0 U B A7 A6     U = chip on a two-chip board, B = register set
//   byte 1: 0 A5 A4 A3 A2 A1 A0 D7
//   byte 2: 0 D6 D5 D4 D3 D2 D1 D0
// The receiver drops bytes until one with bit 7 set, so a cut frame costs one
// wrong write at most.

constexpr size_t framed_frame_size = 3;
constexpr uint8_t framed_sync_bit = 0x80;
// Two bytes without the sync bit complete a frame cut short by an earlier
// program, and are dropped by a receiver that is in step.
constexpr uint8_t framed_resync[2] = {0x00, 0x00};

// `address` = unit << 9 | set << 8 | register.
void framed_encode(uint16_t address, uint8_t value, uint8_t frame[framed_frame_size]);

// ---- RetroWave OPL3 Express: SPI transactions packed into 7-bit groups --------
// A transaction on the wire: 00 (chip-select asserted), the payload as a bit
// string cut into 7-bit groups each sent as (group << 1) | 1, then 02 (released).

constexpr uint8_t retrowave_select = 0x00;
constexpr uint8_t retrowave_release = 0x02;
// The OPL3's expander answers this device byte; register 0x12 is its port A
// latch, after which data bytes alternate port A (control lines) and port B
// (the chip's data bus).
constexpr uint8_t retrowave_device = 0x42;
constexpr uint8_t expander_latch = 0x12;
constexpr size_t retrowave_write_payload = 6;

constexpr size_t retrowave_packed_size(size_t payload_bytes) { return (8 * payload_bytes + 6) / 7 + 2; }

// Packs one transaction; `out` holds retrowave_packed_size(payload_bytes) bytes.
size_t retrowave_pack(const uint8_t* payload, size_t payload_bytes, uint8_t* out);

// The six expander bytes (port A, port B) x (address, data, release) of one
// register write, to follow a 42 12 header.
void retrowave_write_steps(link_write write, uint8_t steps[retrowave_write_payload]);

// The expander set-up and chip reset after power-up, as whole transactions:
// each is a payload of up to four bytes.
struct retrowave_transaction {
    uint8_t bytes[4];
    uint8_t size;
};
constexpr size_t retrowave_setup_count = 8 * 3 + 2;
extern const retrowave_transaction retrowave_setup[retrowave_setup_count];

// ---- OPL2LPT / OPL3LPT on a parallel port -------------------------------------
// The data lines carry the register number, then the value; a low pulse on
// nInit strobes each into the chip; nStrobe's pin is A0 and nSelectIn's pin A1.
// Control values are the port's raw register (PC-style inverted bits).

enum class lpt_step_kind : uint8_t { data, control, wait };
struct lpt_step {
    lpt_step_kind kind;
    uint8_t value;        // data lines or raw control register
    uint32_t wait_ns;     // for a wait: how long the chip needs before the next phase
};
constexpr size_t lpt_steps_per_write = 10;
// Idle lines: strobe high, A0 high, A1 low.
constexpr uint8_t lpt_control_idle = 0x0C;
// The chip's recovery after an address write and after a data write.
constexpr uint32_t lpt_address_wait_ns = 3'300;
constexpr uint32_t lpt_data_wait_ns = 23'000;

// The line steps of one write; 0 when the board has no second register set.
size_t lpt_encode(link_write write, bool opl3, lpt_step steps[lpt_steps_per_write]);

// ---- ALSA FM hwdep device -------------------------------------------------------
// The kernel's FM device takes register groups, not single registers: one voice
// operator's six registers, one channel's note, the two global registers. The
// encoder keeps an image of every register so that a group can be resent whole
// when one of its registers changes.

enum class fm_call_kind : uint8_t { none, voice, note, params };
struct fm_call {
    fm_call_kind kind = fm_call_kind::none;
    snd_dm_fm_voice voice{};
    snd_dm_fm_note note{};
    snd_dm_fm_params params{};
};

struct fm_register_image {
    uint8_t reg[0x100] = {};
    // On an OPL3 card the chip runs in OPL3 mode, where a channel sounds only
    // with its left and right outputs on.
    bool opl3 = false;
};

// Records the write in the image and gives the call that carries it to the chip;
// kind none for registers the device cannot reach (timers, test register, 0x01).
fm_call fm_encode(fm_register_image& image, link_write write);

// The chip's operator cell behind a per-operator register offset (0x00-0x15):
// channel 0-8 and 0 for the modulator, 1 for the carrier; false for the four
// offsets that name no cell.
bool opl2_operator_cell(uint8_t offset, uint8_t& channel, uint8_t& op);
