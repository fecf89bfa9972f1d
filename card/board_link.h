#pragma once
// A link to a real board: the protocol of one kind of board over its device.
// A link starts by bringing the board into a known state (in step with the
// line, chip reset: a killed program may have left it sounding), sends register
// writes in order, and ends by silencing every voice and resetting the chip.
// None of these boards can be read back.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "card/link_device.h"
#include "card/link_protocol.h"

enum class link_kind { opl2board, opl3duo, retrowave, opl2lpt, opl3lpt, alsa };

struct link_choice {
    link_kind kind = link_kind::opl2board;
    std::string device;
};

// The VELTO_CARD spelling of each link, "opl2board" and so on.
const char* link_kind_name(link_kind kind);

// Reads a VELTO_CARD value of the form KIND:DEVICE. False when the value names
// no link; `error` is set when it does but the device part is malformed.
bool link_choice_parse(const std::string& value, link_choice& choice, std::string& error);

class board_link {
public:
    virtual ~board_link() = default;

    // The start-up sequence: back in step with the line, chip reset.
    bool start(std::string& error);
    // Sends writes in order; a link may carry several in one transfer.
    bool send(const link_write* writes, size_t count, std::string& error);
    // Every voice silenced (key off, outputs at full attenuation, percussion
    // off), then the chip reset.
    bool finish(std::string& error);

    // Writes that a link takes in one transfer at most.
    static constexpr size_t batch_limit = 64;

protected:
    virtual bool resync(std::string& error) = 0;
    virtual bool reset_chip(std::string& error) = 0;
    virtual bool transfer(const link_write* writes, size_t count, std::string& error) = 0;
    // Resets by rewriting every register (boards with no reset line of their own).
    bool rewrite_all_registers(bool opl3, std::string& error);

private:
    // What the board's registers hold as far as this link has sent.
    uint8_t image[0x200] = {};
};

// Each link over a device the caller has opened (tests hand in stand-ins).
std::unique_ptr<board_link> pair_link(std::unique_ptr<serial_line> line);
std::unique_ptr<board_link> framed_link(std::unique_ptr<serial_line> line);
std::unique_ptr<board_link> retrowave_link(std::unique_ptr<serial_line> line);
std::unique_ptr<board_link> lpt_link(std::unique_ptr<parallel_port> port, bool opl3);
std::unique_ptr<board_link> fm_device_link(std::unique_ptr<fm_device> device, bool opl3);

// Opens the device of `choice` and builds its link (not yet started). nullptr
// with a message naming the device and the reason on failure.
std::unique_ptr<board_link> board_link_open(const link_choice& choice, std::string& error);
