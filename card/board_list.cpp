/*
 * Finds the devices through which this machine could reach a board, and pairs each device with the
 * VELTO_CARD values that would select it. list_serial asks libserialport for serial ports,
 * list_parallel globs the ppdev nodes, and list_fm walks the ALSA cards for hardware-dependent
 * devices with an OPL interface. Each lister only appends to its own group. A lister that cannot
 * enumerate leaves its group empty, and the printout then says "none found" instead of failing.
 */
#include "card/board_list.h"

#include <glob.h>

#include <alsa/asoundlib.h>
#include <libserialport.h>

#include "card/board_link.h"

namespace {
std::string value_of(link_kind kind, const std::string& device)
{
    // A value is the link's name, a colon and the device, such as "opl2board:/dev/ttyACM0"; this
    // is the KIND:DEVICE form that link_choice_parse reads back.
    return std::string(link_kind_name(kind)) + ":" + device;
}

void list_serial(std::vector<board_port>& found)
{
    sp_port** ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK)
        return;
    for (sp_port** port = ports; *port; ++port) {
        board_port entry;
        entry.device = sp_get_port_name(*port);
        if (const char* description = sp_get_port_description(*port))
            entry.description = description;
        // USB details are added to the system's description: ids 0x1a2b and 0x3c4d, a product and
        // a maker give "USB 1a2b:3c4d Product by Maker", joined to any existing description by ",
        // ".
        if (sp_get_port_transport(*port) == SP_TRANSPORT_USB) {
            const char* maker = sp_get_port_usb_manufacturer(*port);
            const char* product = sp_get_port_usb_product(*port);
            int vendor = 0;
            int product_id = 0;
            std::string usb = "USB";
            if (sp_get_port_usb_vid_pid(*port, &vendor, &product_id) == SP_OK) {
                char ids[16];
                snprintf(ids, sizeof ids, " %04x:%04x", vendor, product_id);
                usb += ids;
            }
            if (product)
                usb += std::string(" ") + product;
            if (maker)
                usb += std::string(" by ") + maker;
            entry.description = entry.description.empty() ? usb : entry.description + ", " + usb;
        }
        // Nothing on the line is probed, so every serial port is offered with all three serial
        // link kinds.
        for (const link_kind kind : {link_kind::opl2board, link_kind::opl3duo, link_kind::retrowave})
            entry.card_values.push_back(value_of(kind, entry.device));
        found.push_back(entry);
    }
    // The list is freed only after each entry has copied its strings out of it.
    sp_free_port_list(ports);
}

void list_parallel(std::vector<board_port>& found)
{
    glob_t names{};
    if (glob("/dev/parport[0-9]*", 0, nullptr, &names) == 0) {
        for (size_t i = 0; i < names.gl_pathc; ++i) {
            board_port entry;
            entry.device = names.gl_pathv[i];
            // Each parallel port is offered both as an OPL2LPT value and as an OPL3LPT value;
            // nothing on the port is probed.
            entry.card_values = {value_of(link_kind::opl2lpt, entry.device), value_of(link_kind::opl3lpt, entry.device)};
            found.push_back(entry);
        }
    }
    // names starts zeroed, so freeing it is also correct when glob failed or matched nothing.
    globfree(&names);
}

void list_fm(std::vector<board_port>& found)
{
    int card = -1;
    // snd_card_next moves from -1 to the first card, and sets -1 after the last card, which ends
    // the loop.
    while (snd_card_next(&card) == 0 && card >= 0) {
        snd_ctl_t* control = nullptr;
        const std::string control_name = "hw:" + std::to_string(card);
        if (snd_ctl_open(&control, control_name.c_str(), 0) < 0)
            continue;
        char* card_name = nullptr;
        snd_card_get_name(card, &card_name);
        int device = -1;
        // Devices are walked the same way: -1 goes in, and -1 comes back after the last device.
        while (snd_ctl_hwdep_next_device(control, &device) == 0 && device >= 0) {
            snd_hwdep_info_t* info = nullptr;
            snd_hwdep_info_alloca(&info);
            snd_hwdep_info_set_device(info, static_cast<unsigned>(device));
            if (snd_ctl_hwdep_info(control, info) < 0)
                continue;
            const auto iface = snd_hwdep_info_get_iface(info);
            if (iface != SND_HWDEP_IFACE_OPL2 && iface != SND_HWDEP_IFACE_OPL3 && iface != SND_HWDEP_IFACE_OPL4)
                continue;
            board_port entry;
            // The name has the hw:CARD,DEVICE form, such as "hw:0,0" for device 0 of card 0, which
            // is what fm_device_open parses.
            entry.device = control_name + "," + std::to_string(device);
            entry.description = snd_hwdep_info_get_name(info);
            if (card_name)
                entry.description += std::string(" on ") + card_name;
            entry.card_values = {value_of(link_kind::alsa, entry.device)};
            found.push_back(entry);
        }
        // ALSA allocates the card's name, so it is freed here; free on nullptr does nothing.
        free(card_name);
        snd_ctl_close(control);
    }
}

void print_group(const char* title, const std::vector<board_port>& ports, FILE* out)
{
    fprintf(out, "%s\n", title);
    if (ports.empty())
        fprintf(out, "  none found\n");
    for (const board_port& port : ports) {
        // The two spaces between device and description appear only when there is a description.
        fprintf(out, "  %s%s%s\n", port.device.c_str(), port.description.empty() ? "" : "  ",
                port.description.c_str());
        for (const std::string& value : port.card_values)
            fprintf(out, "    VELTO_CARD=%s\n", value.c_str());
    }
}
}

board_ports board_ports_list()
{
    board_ports ports;
    list_serial(ports.serial);
    list_parallel(ports.parallel);
    list_fm(ports.fm);
    return ports;
}

void board_ports_print(const board_ports& ports, FILE* out)
{
    print_group("Serial ports (opl2board: OPL2 Audio Board sketch; opl3duo: 3-byte frames; retrowave: RetroWave "
                "OPL3 Express):",
                ports.serial, out);
    print_group("Parallel ports (OPL2LPT, OPL3LPT):", ports.parallel, out);
    print_group("ALSA FM devices (a sound card's own OPL2/OPL3):", ports.fm, out);
    fprintf(out, "Also: VELTO_CARD=hardware (a card at VELTO_CARD_PORT by direct port I/O, root), "
                 "VELTO_CARD=emulated, VELTO_CARD=none\n");
}
