/*
 * Puts the card on the I/O bus with a clock of its own. Every read or write first costs one bus
 * cycle. For the emulated chip and the board's shadow chip, it also renders the chip up to that
 * time before the access is applied. Rendered samples collect in a fixed buffer, which goes to the
 * audio output when it fills or when flush_audio is called.
 */
#include "card/card_bus.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "audio/audio_out.h"
#include "capture/vgm_writer.h"
#include "platform/posix/host_exit.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define VELTO_HAS_PORT_IO 1
#else
#define VELTO_HAS_PORT_IO 0
#endif

namespace {
constexpr uint8_t floating_bus = 0xFF;

void hardware_write(uint16_t port, uint8_t value)
{
#if VELTO_HAS_PORT_IO
    outb(value, port);
#else
    (void)port;
    (void)value;
#endif
}

uint8_t hardware_read(uint16_t port)
{
#if VELTO_HAS_PORT_IO
    return inb(port);
#else
    (void)port;
    return floating_bus;
#endif
}
}

uint64_t card_samples_at(uint64_t nanoseconds)
{
    // The product is taken in 128 bits, because nanoseconds times the rate can exceed 64 bits on a
    // long run; the division rounds down.
    return static_cast<uint64_t>(static_cast<unsigned __int128>(nanoseconds) * opl2_sample_rate / 1'000'000'000u);
}

uint64_t card_time_of_samples(uint64_t samples)
{
    const unsigned __int128 scaled = static_cast<unsigned __int128>(samples) * 1'000'000'000u;
    // Adding rate minus one before dividing rounds up, so card_samples_at of the returned time is
    // never below `samples`.
    return static_cast<uint64_t>((scaled + opl2_sample_rate - 1) / opl2_sample_rate);
}

card_bus::card_bus(card_kind kind, uint16_t base_port, audio_out* audio, vgm_writer* capture)
    : kind(kind), base_port(base_port), audio(audio), capture(capture)
{
    opl2_reset(chip);
}

void card_bus::access()
{
    // A fatal signal is acted on at the next port access the program makes.
    host_check_fatal_signal();
    // The cycle is also counted for reads and for ports the card ignores, so a driver's
    // status-read delay loop moves the chip's time forward.
    now_ns += bus_access_ns;
    if (kind == card_kind::emulated || kind == card_kind::board)
        bring_chip_up_to_date();
}

void card_bus::write(uint16_t port, uint8_t value)
{
    access();
    const bool address_port = port == base_port;
    const bool data_port = port == static_cast<uint16_t>(base_port + 1);
    if (!address_port && !data_port)
        return;
    if (address_port)
        address_latch = value;
    else if (capture)
        capture->write_register(now_ns, address_latch, value);
    switch (kind) {
    case card_kind::emulated:
    case card_kind::board:
        if (address_port)
            opl2_write_address(chip, value);
        else
            opl2_write_data(chip, value);
        break;
    case card_kind::hardware:
        // Only the two card ports get this far, and they are the same two that card_hardware_grant
        // opens.
        hardware_write(port, value);
        break;
    case card_kind::none:
        break;
    }
}

uint8_t card_bus::read(uint16_t port)
{
    access();
    // Only the base port answers, with the status; the data port and every other port read as an
    // undriven bus.
    if (port != base_port)
        return floating_bus;
    switch (kind) {
    case card_kind::emulated:
    case card_kind::board:
        return opl2_read_status(chip);
    case card_kind::hardware:
        return hardware_read(port);
    case card_kind::none:
        break;
    }
    return floating_bus;
}

void card_bus::advance_to(uint64_t nanoseconds)
{
    if (nanoseconds <= now_ns)
        return;
    now_ns = nanoseconds;
    if (kind == card_kind::emulated || kind == card_kind::board)
        bring_chip_up_to_date();
}

void card_bus::bring_chip_up_to_date()
{
    const uint64_t target = card_samples_at(now_ns);
    if (!audio) {
        if (target > rendered) {
            // With no audio output, the chip still runs through the same number of samples, which
            // keeps rendered in step with the bus time.
            opl2_generate(chip, nullptr, static_cast<size_t>(target - rendered));
            rendered = target;
        }
        return;
    }
    while (rendered < target) {
        const size_t room = sizeof samples / sizeof samples[0] - samples_held;
        // Each pass makes at most what fits in the buffer. With 1000 held and 100 due, 24 are
        // made, the buffer is flushed, and then 76 follow.
        const size_t count = static_cast<size_t>(target - rendered < room ? target - rendered : room);
        opl2_generate(chip, samples + samples_held, count);
        samples_held += count;
        rendered += count;
        if (samples_held == sizeof samples / sizeof samples[0])
            flush_audio();
    }
}

void card_bus::flush_audio()
{
    if (audio && samples_held > 0)
        audio->write(samples, samples_held);
    // Held samples are dropped when there is no output, so the buffer never stays full.
    samples_held = 0;
}

bool card_hardware_grant(uint16_t base_port, char* message, size_t message_size)
{
#if VELTO_HAS_PORT_IO && defined(__linux__)
    if (ioperm(base_port, 2, 1) == 0)
        return true;
    // errno is saved before snprintf and strerror can change it.
    const int reason = errno;
    snprintf(message, message_size, "VELTO_CARD=hardware: no access to ports %X-%X (%s)%s", base_port,
             base_port + 1, strerror(reason),
             reason == EPERM ? "; it needs root or the CAP_SYS_RAWIO capability" : "");
    return false;
#else
    snprintf(message, message_size,
             "VELTO_CARD=hardware: direct port access to %X needs an x86 PC running Linux", base_port);
    return false;
#endif
}
