#pragma once
// What boards this machine could reach: serial ports with their USB
// descriptions, parallel ports, ALSA FM devices, each with the VELTO_CARD value
// that selects it.
#include <stdio.h>

#include <string>
#include <vector>

struct board_port {
    std::string device;       // /dev/ttyACM0, /dev/parport0, hw:0,0
    std::string description;  // what the system says it is; may be empty
    std::vector<std::string> card_values;  // VELTO_CARD values that use it
};

struct board_ports {
    std::vector<board_port> serial;
    std::vector<board_port> parallel;
    std::vector<board_port> fm;
};

board_ports board_ports_list();

// The listing as veltoplay --cards prints it.
void board_ports_print(const board_ports& ports, FILE* out);
