#pragma once
// The card on the host's I/O bus. The bus keeps its own time: every port access
// takes one ISA bus cycle, so the chip sees the driver's delays (its status
// reads) as the time they take on a PC, the same on every run. Before each access
// the emulated chip is brought up to the access's bus time, its samples going to
// the audio output, so a register write sounds at the sample its bus time names.
#include <stddef.h>
#include <stdint.h>

#include "chip/opl2.h"
#include "platform/posix/io_bus.h"

class audio_out;
class vgm_writer;

constexpr uint64_t bus_access_ns = 1000;

// The chip's sample position at `nanoseconds` of bus time, rounded down.
uint64_t card_samples_at(uint64_t nanoseconds);
// The bus time at which sample `samples` begins, rounded up.
uint64_t card_time_of_samples(uint64_t samples);

// What answers at the card's ports: our emulated chip, a real card reached by
// direct port I/O, nothing (an empty bus), or a real board over one of the links
// (card/board_link.h), behind a shadow chip of ours that answers the reads.
enum class card_kind { emulated, hardware, none, board };

class card_bus final : public io_bus {
public:
    // `audio` and `capture` may be nullptr; both stay owned by the caller.
    card_bus(card_kind kind, uint16_t base_port, audio_out* audio, vgm_writer* capture);

    void write(uint16_t port, uint8_t value) override;
    uint8_t read(uint16_t port) override;

    uint64_t bus_time() const { return now_ns; }
    // An idle bus: time moves on to `nanoseconds` (never back), the chip with it.
    void advance_to(uint64_t nanoseconds);
    // Hands every rendered sample to the audio output.
    void flush_audio();
    uint64_t samples_rendered() const { return rendered; }

private:
    void access();
    void bring_chip_up_to_date();

    card_kind kind;
    uint16_t base_port;
    audio_out* audio;
    vgm_writer* capture;
    opl2_chip chip;
    uint8_t address_latch = 0;
    uint64_t now_ns = 0;
    uint64_t rendered = 0;
    int16_t samples[1024];
    size_t samples_held = 0;
};

// Direct access to a real card's two ports. Returns false with a message when the
// machine refuses it or has no such ports.
bool card_hardware_grant(uint16_t base_port, char* message, size_t message_size);
