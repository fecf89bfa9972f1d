/*
 * Opens the devices the board links run over and wraps each one in an object that owns it. These
 * are a serial tty set to raw 8N1 at the chosen rate, a ppdev parallel port claimed exclusively,
 * and an ALSA hardware-dependent FM device. Each wrapper releases its device in its destructor and
 * turns failed writes into messages that name the device. The open functions close what they
 * opened on every failure path. They explain open errors through device_open_reason, which names
 * the Unix group whose members may use that kind of device.
 */
#include "card/link_device.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <alsa/asoundlib.h>

namespace {
class serial_fd_line final : public serial_line {
public:
    serial_fd_line(int fd, std::string path) : fd(fd), path(std::move(path)) {}
    ~serial_fd_line() override
    {
        // Whatever the kernel has taken still goes out; wait for it so that the
        // board has had the last frames when the program ends.
        tcdrain(fd);
        close(fd);
    }

    bool send(const uint8_t* bytes, size_t count, std::string& error) override
    {
        // write may take only some of the bytes, so the loop carries on from where it stopped
        // until every byte is out.
        while (count > 0) {
            const ssize_t written = write(fd, bytes, count);
            if (written < 0) {
                // An interrupted or would-block write is retried at once with the same bytes.
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                error = "writing to " + path + " failed: " + strerror(errno);
                return false;
            }
            bytes += written;
            count -= static_cast<size_t>(written);
        }
        return true;
    }

private:
    int fd;
    std::string path;
};

class ppdev_port final : public parallel_port {
public:
    ppdev_port(int fd, std::string path) : fd(fd), path(std::move(path)) {}
    ~ppdev_port() override
    {
        // PPRELEASE gives back the port claimed in parallel_port_open before the descriptor is
        // closed.
        ioctl(fd, PPRELEASE);
        close(fd);
    }

    bool write_data(uint8_t value, std::string& error) override { return put(PPWDATA, value, error); }
    bool write_control(uint8_t raw, std::string& error) override { return put(PPWCONTROL, raw, error); }

private:
    bool put(unsigned long request, uint8_t value, std::string& error)
    {
        // The ioctl takes a pointer to a byte, hence the local copy.
        unsigned char byte = value;
        if (ioctl(fd, request, &byte) == 0)
            return true;
        error = "writing to " + path + " failed: " + strerror(errno);
        return false;
    }

    int fd;
    std::string path;
};

class alsa_fm_device final : public fm_device {
public:
    alsa_fm_device(snd_hwdep_t* handle, std::string name) : handle(handle), name(std::move(name)) {}
    ~alsa_fm_device() override { snd_hwdep_close(handle); }

    bool reset(std::string& error) override
    {
        return check(snd_hwdep_ioctl(handle, SNDRV_DM_FM_IOCTL_RESET, nullptr), error);
    }

    bool set_mode(int mode, std::string& error) override
    {
        // The mode travels as the ioctl's argument itself, not through a pointer.
        return check(snd_hwdep_ioctl(handle, SNDRV_DM_FM_IOCTL_SET_MODE,
                                     reinterpret_cast<void*>(static_cast<intptr_t>(mode))),
                     error);
    }

    bool call(const fm_call& call, std::string& error) override
    {
        // The ioctls take non-const pointers, so they are given a copy of the caller's structures.
        fm_call copy = call;
        switch (call.kind) {
        case fm_call_kind::voice: return check(snd_hwdep_ioctl(handle, SNDRV_DM_FM_IOCTL_SET_VOICE, &copy.voice), error);
        case fm_call_kind::note: return check(snd_hwdep_ioctl(handle, SNDRV_DM_FM_IOCTL_PLAY_NOTE, &copy.note), error);
        case fm_call_kind::params:
            return check(snd_hwdep_ioctl(handle, SNDRV_DM_FM_IOCTL_SET_PARAMS, &copy.params), error);
        // A call of kind none sends nothing and counts as success.
        case fm_call_kind::none: break;
        }
        return true;
    }

private:
    bool check(int result, std::string& error)
    {
        // ALSA reports failure as a negative error code, which snd_strerror turns into text.
        if (result >= 0)
            return true;
        error = "the FM device " + name + " refused a register group: " + snd_strerror(result);
        return false;
    }

    snd_hwdep_t* handle;
    std::string name;
};

speed_t speed_of(serial_rate rate)
{
    // Any rate other than 2,000,000 baud opens the line at 115,200.
    return rate == serial_rate::baud_2000000 ? B2000000 : B115200;
}
}

std::string device_open_reason(int error_number, const char* group)
{
    switch (error_number) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return "no such device";
    case EACCES:
    // For example, EACCES with group "dialout" gives "permission denied (the user needs to be in
    // group dialout)".
    case EPERM: return std::string("permission denied (the user needs to be in group ") + group + ")";
    case EBUSY: return "in use by another program";
    default: return strerror(error_number);
    }
}

std::unique_ptr<serial_line> serial_line_open(const std::string& path, serial_rate rate, std::string& error)
{
    // O_NOCTTY keeps the port from becoming the program's controlling terminal.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + device_open_reason(errno, "dialout");
        return nullptr;
    }
    termios line{};
    // isatty rejects regular files and other non-terminals before any termios setting is applied.
    if (!isatty(fd) || tcgetattr(fd, &line) != 0) {
        error = path + " is not a serial port";
        close(fd);
        return nullptr;
    }
    // This sets raw input and output: no break, parity or newline handling, no software flow
    // control, no output processing, and no echo or signal characters.
    line.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    line.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // The line gets eight data bits, no parity, one stop bit and no hardware flow control; CLOCAL
    // makes it ignore the modem status lines.
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    line.c_cflag |= CS8 | CREAD | CLOCAL;
    // VMIN and VTIME of 0 make a read return at once with whatever has arrived.
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    cfsetispeed(&line, speed_of(rate));
    cfsetospeed(&line, speed_of(rate));
    if (tcsetattr(fd, TCSANOW, &line) != 0) {
        error = "cannot set up " + path + " (raw 8N1): " + strerror(errno);
        close(fd);
        return nullptr;
    }
    return std::make_unique<serial_fd_line>(fd, path);
}

std::unique_ptr<parallel_port> parallel_port_open(const std::string& path, std::string& error)
{
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + device_open_reason(errno, "lp");
        return nullptr;
    }
    // PPEXCL must come before PPCLAIM to make the claim exclusive.
    if (ioctl(fd, PPEXCL) != 0 || ioctl(fd, PPCLAIM) != 0) {
        const int reason = errno;
        // ENOTTY means the file takes no ppdev ioctls, so it is reported as not a parallel port.
        error = "cannot claim " + path + ": " +
                (reason == ENOTTY ? std::string("not a parallel port") : device_open_reason(reason, "lp"));
        close(fd);
        return nullptr;
    }
    return std::make_unique<ppdev_port>(fd, path);
}

std::unique_ptr<fm_device> fm_device_open(const std::string& name, bool& opl3, std::string& error)
{
    // The card number follows the colon: "hw:1,0" gives atoi("1,0"), which stops at the comma and
    // yields 1.
    const int card = atoi(name.c_str() + name.find(':') + 1);
    // A missing card gets its own message here, before the hwdep open is tried.
    if (!snd_card_load(card)) {
        error = "cannot open " + name + ": no such sound card";
        return nullptr;
    }
    snd_hwdep_t* handle = nullptr;
    const int opened = snd_hwdep_open(&handle, name.c_str(), SND_HWDEP_OPEN_DUPLEX);
    if (opened < 0) {
        // snd_hwdep_open returns a negative errno, which is negated here for device_open_reason.
        error = "cannot open " + name + ": " + device_open_reason(-opened, "audio");
        return nullptr;
    }
    snd_hwdep_info_t* info = nullptr;
    snd_hwdep_info_alloca(&info);
    if (snd_hwdep_info(handle, info) < 0) {
        error = "cannot identify " + name;
        snd_hwdep_close(handle);
        return nullptr;
    }
    const auto iface = snd_hwdep_info_get_iface(info);
    if (iface != SND_HWDEP_IFACE_OPL2 && iface != SND_HWDEP_IFACE_OPL3 && iface != SND_HWDEP_IFACE_OPL4) {
        error = name + " (" + snd_hwdep_info_get_name(info) + ") is not an FM synthesizer device";
        snd_hwdep_close(handle);
        return nullptr;
    }
    // OPL3 and OPL4 interfaces both set opl3; only an OPL2 interface leaves it false.
    opl3 = iface != SND_HWDEP_IFACE_OPL2;
    return std::make_unique<alsa_fm_device>(handle, name);
}
