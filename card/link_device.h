#pragma once
// The devices behind the links to real boards: a serial line, a parallel port
// through the kernel's ppdev, an ALSA FM hwdep device. Each is a small interface
// so that tests stand in for the device and record what reaches it.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "card/link_protocol.h"

// A serial line that takes whole frames: each send() hands its bytes to the
// device in one go (and goes on after short writes), so a frame is never split
// by the program.
class serial_line {
public:
    virtual ~serial_line() = default;
    // False with `error` set when the device refused the bytes.
    virtual bool send(const uint8_t* bytes, size_t count, std::string& error) = 0;
};

// A PC-style parallel port: data lines and the raw control register.
class parallel_port {
public:
    virtual ~parallel_port() = default;
    virtual bool write_data(uint8_t value, std::string& error) = 0;
    virtual bool write_control(uint8_t raw, std::string& error) = 0;
};

// The kernel's FM device of a sound card.
class fm_device {
public:
    virtual ~fm_device() = default;
    virtual bool reset(std::string& error) = 0;
    virtual bool set_mode(int mode, std::string& error) = 0;
    virtual bool call(const fm_call& call, std::string& error) = 0;
};

// Serial line rates the boards use.
enum class serial_rate { baud_115200, baud_2000000 };

// Opens a tty read/write without making it the controlling terminal, raw 8N1
// without flow control at `rate`. Works on pseudo-terminals too. nullptr with a
// message naming the device and the reason on failure.
std::unique_ptr<serial_line> serial_line_open(const std::string& path, serial_rate rate, std::string& error);

// Opens /dev/parportN exclusively and claims it. nullptr with a message on failure.
std::unique_ptr<parallel_port> parallel_port_open(const std::string& path, std::string& error);

// Opens the ALSA hwdep device `name` (hw:C,D), which must be an OPL2 or OPL3 FM
// device; `opl3` tells which. nullptr with a message on failure.
std::unique_ptr<fm_device> fm_device_open(const std::string& name, bool& opl3, std::string& error);

// The reason of an open that failed with `error_number`, with what usually
// grants access when the system refused it.
std::string device_open_reason(int error_number, const char* group);
