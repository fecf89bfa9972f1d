/*
 * Carries the card's register writes to a real board over one of five transports: a pair or framed
 * serial stream, retrowave serial packets, a parallel port, or an ALSA FM device. The base class
 * board_link keeps an image of the last value sent to each register, so finish can release every
 * key and attenuate every operator from the values last written, then reset the chip. Each
 * subclass supplies resync, which brings the line to a known state, reset_chip, and transfer,
 * which sends one batch of at most batch_limit writes. start clears the image, then resyncs, then
 * resets; send updates the image before transfer. link_choice_parse and board_link_open turn a
 * kind:device setting into an open link.
 */
#include "card/board_link.h"

#include <time.h>

#include <vector>

#include "chip/opl2.h"
#include "chip/opl2_registers.h"

namespace {
// OPL3's second register set lies 0x100 above the first, so register numbers take nine bits.
constexpr uint16_t second_register_set = 0x100;
constexpr uint16_t opl3_mode_register = 0x105;
// The low five bits of the rhythm register are the percussion keys.
constexpr uint8_t percussion_keys = 0x1F;
// All six level bits set: the operator's output is fully attenuated.
constexpr uint8_t full_attenuation = 0x3F;
// Three runs of six operator slots, each run starting 8 above the last, so offsets 0x06, 0x07,
// 0x0E and 0x0F are skipped.
constexpr uint8_t operator_offsets[opl2_operator_count] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x09, 0x0A,
                                                           0x0B, 0x0C, 0x0D, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15};

// The monotonic clock does not jump when the wall clock is set, so deadlines built on it stay in
// order.
uint64_t monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

// Waits of a few microseconds: a sleep would last far longer than asked.
void busy_wait(uint32_t nanoseconds)
{
    const uint64_t until = monotonic_ns() + nanoseconds;
    while (monotonic_ns() < until) {
    }
}

void sleep_for(uint64_t nanoseconds)
{
    timespec wait{static_cast<time_t>(nanoseconds / 1'000'000'000u), static_cast<long>(nanoseconds % 1'000'000'000u)};
    // An interrupted nanosleep leaves the time still to go in wait, so the loop sleeps only the
    // remainder instead of starting over.
    while (nanosleep(&wait, &wait) != 0) {
    }
}

// Writes that pair_encode declines are left out of the stream rather than failing the batch.
class pair_board final : public board_link {
public:
    explicit pair_board(std::unique_ptr<serial_line> line) : line(std::move(line)) {}

protected:
    // Nothing in a pair stream can bring a shifted receiver back in step.
    bool resync(std::string&) override { return true; }

    bool reset_chip(std::string& error) override
    {
        if (!line->send(pair_reset_code, sizeof pair_reset_code, error))
            return false;
        // The line stays quiet for pair_reset_quiet_ns after the reset code before anything else
        // may follow.
        sleep_for(pair_reset_quiet_ns);
        return true;
    }

    bool transfer(const link_write* writes, size_t count, std::string& error) override
    {
        // Sized for the largest batch; count must not exceed batch_limit.
        uint8_t frames[batch_limit * pair_frame_size];
        size_t length = 0;
        for (size_t i = 0; i < count; ++i)
            if (pair_encode(writes[i], frames + length))
                length += pair_frame_size;
        // A batch whose writes were all declined sends nothing and counts as sent.
        return length == 0 || line->send(frames, length, error);
    }

private:
    std::unique_ptr<serial_line> line;
};

class framed_board final : public board_link {
public:
    explicit framed_board(std::unique_ptr<serial_line> line) : line(std::move(line)) {}

protected:
    bool resync(std::string& error) override { return line->send(framed_resync, sizeof framed_resync, error); }

    // The board's reset code is not honoured in framed mode on every firmware.
    bool reset_chip(std::string& error) override { return rewrite_all_registers(true, error); }

    bool transfer(const link_write* writes, size_t count, std::string& error) override
    {
        uint8_t frames[batch_limit * framed_frame_size];
        for (size_t i = 0; i < count; ++i)
            framed_encode(writes[i].reg, writes[i].value, frames + i * framed_frame_size);
        // Frames have a fixed size and lie back to back, so write i starts at i *
        // framed_frame_size.
        return line->send(frames, count * framed_frame_size, error);
    }

private:
    std::unique_ptr<serial_line> line;
};

class retrowave_board final : public board_link {
public:
    explicit retrowave_board(std::unique_ptr<serial_line> line) : line(std::move(line)) {}

protected:
    // A killed program may have left chip-select asserted: release it alone.
    bool resync(std::string& error) override
    {
        const uint8_t release = retrowave_release;
        return line->send(&release, 1, error);
    }

    bool reset_chip(std::string& error) override
    {
        for (const retrowave_transaction& transaction : retrowave_setup) {
            // Sized for the transaction's whole byte array, whatever part of it size actually
            // uses.
            uint8_t frame[retrowave_packed_size(sizeof transaction.bytes)];
            const size_t length = retrowave_pack(transaction.bytes, transaction.size, frame);
            if (!line->send(frame, length, error))
                return false;
        }
        return true;
    }

    // One transaction carries the whole batch after a single device and latch byte.
    bool transfer(const link_write* writes, size_t count, std::string& error) override
    {
        // Two leading bytes, then a fixed payload per write: a batch of 3 writes packs 2 + 3 *
        // retrowave_write_payload bytes.
        constexpr size_t most_payload = 2 + batch_limit * retrowave_write_payload;
        uint8_t payload[most_payload];
        uint8_t frame[retrowave_packed_size(most_payload)];
        payload[0] = retrowave_device;
        payload[1] = expander_latch;
        for (size_t i = 0; i < count; ++i)
            retrowave_write_steps(writes[i], payload + 2 + i * retrowave_write_payload);
        const size_t length = retrowave_pack(payload, 2 + count * retrowave_write_payload, frame);
        return line->send(frame, length, error);
    }

private:
    std::unique_ptr<serial_line> line;
};

// Each write becomes a short list of steps: a data byte, control lines, or a busy wait; the first
// port write that fails ends the batch.
class lpt_board final : public board_link {
public:
    lpt_board(std::unique_ptr<parallel_port> port, bool opl3) : port(std::move(port)), opl3(opl3) {}

protected:
    // The lines keep whatever a killed program left: strobe back to idle.
    bool resync(std::string& error) override { return port->write_control(lpt_control_idle, error); }

    // Zeroes every register, the second set too when the port drives an OPL3.
    bool reset_chip(std::string& error) override { return rewrite_all_registers(opl3, error); }

    bool transfer(const link_write* writes, size_t count, std::string& error) override
    {
        for (size_t i = 0; i < count; ++i) {
            lpt_step steps[lpt_steps_per_write];
            const size_t step_count = lpt_encode(writes[i], opl3, steps);
            for (size_t s = 0; s < step_count; ++s) {
                const lpt_step& step = steps[s];
                bool sent = true;
                if (step.kind == lpt_step_kind::data)
                    sent = port->write_data(step.value, error);
                else if (step.kind == lpt_step_kind::control)
                    sent = port->write_control(step.value, error);
                else
                    busy_wait(step.wait_ns);
                if (!sent)
                    return false;
            }
        }
        return true;
    }

private:
    std::unique_ptr<parallel_port> port;
    bool opl3;
};

// Keeps its own register image for fm_encode, which turns a write into one device call or into
// none.
class fm_device_board final : public board_link {
public:
    fm_device_board(std::unique_ptr<fm_device> device, bool opl3) : device(std::move(device))
    {
        image.opl3 = opl3;
    }

protected:
    bool resync(std::string&) override { return true; }

    // On an OPL3 card the chip stays in OPL3 mode whatever the driver mode says;
    // only the OPL3 mode sets the left and right outputs that make it heard.
    bool reset_chip(std::string& error) override
    {
        // The mode is set only if the reset succeeded.
        return device->reset(error) &&
               device->set_mode(image.opl3 ? SNDRV_DM_FM_MODE_OPL3 : SNDRV_DM_FM_MODE_OPL2, error);
    }

    bool transfer(const link_write* writes, size_t count, std::string& error) override
    {
        for (size_t i = 0; i < count; ++i) {
            const fm_call call = fm_encode(image, writes[i]);
            if (call.kind != fm_call_kind::none && !device->call(call, error))
                return false;
        }
        return true;
    }

private:
    std::unique_ptr<fm_device> device;
    fm_register_image image;
};

struct link_name {
    link_kind kind;
    const char* name;
};
// One table serves both ways: parsing a kind's name and naming a kind in messages.
constexpr link_name link_names[] = {
    {link_kind::opl2board, "opl2board"}, {link_kind::opl3duo, "opl3duo"}, {link_kind::retrowave, "retrowave"},
    {link_kind::opl2lpt, "opl2lpt"},     {link_kind::opl3lpt, "opl3lpt"}, {link_kind::alsa, "alsa"},
};

// One to three digits: "0" and "007" pass; "", "1000" and "1a" fail.
bool is_number(const std::string& text)
{
    if (text.empty() || text.size() > 3)
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// hw:C,D with a card and a device number.
bool is_hwdep_name(const std::string& name)
{
    // A prefix test: rfind from position 0 matches only at the start.
    if (name.rfind("hw:", 0) != 0)
        return false;
    const size_t comma = name.find(',');
    // The card number lies between "hw:" and the first comma, the device number after it: "hw:0,0"
    // passes, while "hw:0" and "hw:0,0,1" fail.
    return comma != std::string::npos && is_number(name.substr(3, comma - 3)) && is_number(name.substr(comma + 1));
}
}

const char* link_kind_name(link_kind kind)
{
    for (const link_name& entry : link_names)
        if (entry.kind == kind)
            return entry.name;
    // A kind missing from the table gets an empty name.
    return "";
}

// Returns false with error untouched when there is no colon or the kind is unknown, and false with
// a message when a known kind has a bad device. The device is everything after the first colon, so
// "alsa:hw:0,0" gives "hw:0,0"; "opl2lpt:parport0" fails and suggests ":/dev/parport0".
bool link_choice_parse(const std::string& value, link_choice& choice, std::string& error)
{
    const size_t colon = value.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string kind = value.substr(0, colon);
    for (const link_name& entry : link_names) {
        if (kind != entry.name)
            continue;
        choice.kind = entry.kind;
        choice.device = value.substr(colon + 1);
        if (choice.kind == link_kind::alsa && !is_hwdep_name(choice.device)) {
            error = "VELTO_CARD=" + value + ": expected the FM device as alsa:hw:CARD,DEVICE (such as alsa:hw:0,0)";
            return false;
        }
        // ALSA names were checked above and never start with '/', so only the other kinds need an
        // absolute path.
        if (choice.device.empty() || choice.device[0] != '/') {
            if (choice.kind != link_kind::alsa) {
                error = "VELTO_CARD=" + value + ": expected the device's path after the colon, such as " + kind +
                        (choice.kind == link_kind::opl2lpt || choice.kind == link_kind::opl3lpt ? ":/dev/parport0"
                                                                                               : ":/dev/ttyUSB0");
                return false;
            }
        }
        return true;
    }
    return false;
}

bool board_link::start(std::string& error)
{
    // Cleared so that finish, for registers never written, works from zero.
    for (uint8_t& held : image)
        held = 0;
    // The line is brought back in step before any reset bytes go over it.
    return resync(error) && reset_chip(error);
}

bool board_link::send(const link_write* writes, size_t count, std::string& error)
{
    // The register number is masked to nine bits before indexing; the image is updated even if the
    // transfer then fails.
    for (size_t i = 0; i < count; ++i)
        image[writes[i].reg & 0x1FF] = writes[i].value;
    return transfer(writes, count, error);
}

bool board_link::finish(std::string& error)
{
    // Built from the image: each channel's key-on bit is cleared with its block and frequency bits
    // kept, the percussion keys are released, and every operator's level bits are set with its
    // other bits kept.
    std::vector<link_write> silence;
    for (uint8_t channel = 0; channel < opl2_channel_count; ++channel) {
        const uint16_t reg = static_cast<uint16_t>(reg_keyon_block + channel);
        silence.push_back({reg, static_cast<uint8_t>(image[reg] & ~keyon_bit)});
    }
    silence.push_back({reg_rhythm, static_cast<uint8_t>(image[reg_rhythm] & ~percussion_keys)});
    for (const uint8_t offset : operator_offsets) {
        const uint16_t reg = static_cast<uint16_t>(reg_level + offset);
        silence.push_back({reg, static_cast<uint8_t>(image[reg] | full_attenuation)});
    }
    // Sent in slices of at most batch_limit, the last slice taking what remains, because transfer
    // buffers hold one batch.
    for (size_t at = 0; at < silence.size(); at += batch_limit) {
        const size_t count = silence.size() - at < batch_limit ? silence.size() - at : batch_limit;
        if (!send(silence.data() + at, count, error))
            return false;
    }
    // The silencing is sent before the reset, so sound stops even where reset_chip only rewrites
    // registers.
    return reset_chip(error);
}

bool board_link::rewrite_all_registers(bool opl3, std::string& error)
{
    std::vector<link_write> writes;
    // Going through send keeps the image in step with the zeroed registers.
    for (uint16_t reg = reg_first; reg <= reg_last; ++reg)
        writes.push_back({reg, 0});
    if (opl3) {
        // The second set too, then the OPL3 mode off last: the chip is left as
        // an OPL2, whose channels sound without left and right output bits.
        for (uint16_t reg = second_register_set + reg_first; reg <= second_register_set + reg_last; ++reg)
            if (reg != opl3_mode_register)
                writes.push_back({reg, 0});
        writes.push_back({opl3_mode_register, 0});
    }
    // Same slicing as finish.
    for (size_t at = 0; at < writes.size(); at += batch_limit) {
        const size_t count = writes.size() - at < batch_limit ? writes.size() - at : batch_limit;
        if (!send(writes.data() + at, count, error))
            return false;
    }
    return true;
}

std::unique_ptr<board_link> pair_link(std::unique_ptr<serial_line> line)
{
    return std::make_unique<pair_board>(std::move(line));
}

std::unique_ptr<board_link> framed_link(std::unique_ptr<serial_line> line)
{
    return std::make_unique<framed_board>(std::move(line));
}

std::unique_ptr<board_link> retrowave_link(std::unique_ptr<serial_line> line)
{
    return std::make_unique<retrowave_board>(std::move(line));
}

std::unique_ptr<board_link> lpt_link(std::unique_ptr<parallel_port> port, bool opl3)
{
    return std::make_unique<lpt_board>(std::move(port), opl3);
}

std::unique_ptr<board_link> fm_device_link(std::unique_ptr<fm_device> device, bool opl3)
{
    return std::make_unique<fm_device_board>(std::move(device), opl3);
}

std::unique_ptr<board_link> board_link_open(const link_choice& choice, std::string& error)
{
    std::string reason;
    std::unique_ptr<board_link> link;
    switch (choice.kind) {
    case link_kind::opl2board:
    case link_kind::opl3duo:
    case link_kind::retrowave: {
        // Retrowave runs at 2,000,000 baud, the two other serial boards at 115,200.
        const serial_rate rate =
            choice.kind == link_kind::retrowave ? serial_rate::baud_2000000 : serial_rate::baud_115200;
        auto line = serial_line_open(choice.device, rate, reason);
        if (line)
            link = choice.kind == link_kind::opl2board ? pair_link(std::move(line))
                   : choice.kind == link_kind::opl3duo ? framed_link(std::move(line))
                                                       : retrowave_link(std::move(line));
        break;
    }
    case link_kind::opl2lpt:
    case link_kind::opl3lpt:
        if (auto port = parallel_port_open(choice.device, reason))
            link = lpt_link(std::move(port), choice.kind == link_kind::opl3lpt);
        break;
    case link_kind::alsa: {
        bool opl3 = false;
        // fm_device_open reports through opl3 whether the device is an OPL3, and the link uses
        // that in reset_chip.
        if (auto device = fm_device_open(choice.device, opl3, reason))
            link = fm_device_link(std::move(device), opl3);
        break;
    }
    }
    // reason comes from whichever opener failed, and the message repeats the setting as given.
    if (!link)
        error = std::string("VELTO_CARD=") + link_kind_name(choice.kind) + ":" + choice.device + ": " + reason;
    return link;
}
