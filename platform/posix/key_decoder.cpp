#include "platform/posix/key_decoder.h"

namespace {
constexpr uint8_t escape = 27;
// Longer than any sequence a terminal sends for a key.
constexpr size_t longest_sequence = 16;

// Scan codes of the PC keyboard for the keys terminals send as sequences.
constexpr uint8_t scan_up = 0x48, scan_down = 0x50, scan_right = 0x4D, scan_left = 0x4B;
constexpr uint8_t scan_home = 0x47, scan_end = 0x4F, scan_insert = 0x52, scan_delete = 0x53;
constexpr uint8_t scan_page_up = 0x49, scan_page_down = 0x51, scan_center = 0x4C;
constexpr uint8_t scan_f1 = 0x3B, scan_f6 = 0x40, scan_f11 = 0x85, scan_f12 = 0x86;

// The letter that ends ESC [ x or ESC O x. 0 when it names no key.
uint8_t scan_for_letter(uint8_t letter)
{
    switch (letter) {
    case 'A': return scan_up;
    case 'B': return scan_down;
    case 'C': return scan_right;
    case 'D': return scan_left;
    case 'E': return scan_center;
    case 'H': return scan_home;
    case 'F': return scan_end;
    case 'P': return scan_f1;
    case 'Q': return scan_f1 + 1;
    case 'R': return scan_f1 + 2;
    case 'S': return scan_f1 + 3;
    default: return 0;
    }
}

// The number of ESC [ n ~. 0 when it names no key.
uint8_t scan_for_number(unsigned number)
{
    switch (number) {
    case 1: case 7: return scan_home;
    case 2: return scan_insert;
    case 3: return scan_delete;
    case 4: case 8: return scan_end;
    case 5: return scan_page_up;
    case 6: return scan_page_down;
    case 11: case 12: case 13: case 14: case 15: return static_cast<uint8_t>(scan_f1 + (number - 11));
    case 17: case 18: case 19: case 20: case 21: return static_cast<uint8_t>(scan_f6 + (number - 17));
    case 23: return scan_f11;
    case 24: return scan_f12;
    default: return 0;
    }
}
}

void key_decoder::feed(const uint8_t* bytes, size_t count)
{
    raw.insert(raw.end(), bytes, bytes + count);
    decode(false);
}

void key_decoder::settle()
{
    decode(true);
}

uint8_t key_decoder::read_key()
{
    if (keys.empty())
        return 0;
    const uint8_t key = keys.front();
    keys.pop_front();
    return key;
}

void key_decoder::decode(bool settled)
{
    auto plain = [&](size_t consumed) {
        keys.push_back(raw.front());
        raw.erase(raw.begin(), raw.begin() + static_cast<long>(consumed));
    };
    auto extended = [&](uint8_t scan, size_t consumed) {
        keys.push_back(0);
        keys.push_back(scan);
        raw.erase(raw.begin(), raw.begin() + static_cast<long>(consumed));
    };
    while (!raw.empty()) {
        if (raw[0] != escape) {
            plain(1);
            continue;
        }
        if (raw.size() < 2) {
            if (!settled)
                return;
            plain(1);
            continue;
        }
        if (raw[1] == 'O') {
            if (raw.size() < 3) {
                if (!settled)
                    return;
                plain(1);
                continue;
            }
            const uint8_t scan = scan_for_letter(raw[2]);
            if (scan)
                extended(scan, 3);
            else
                plain(1);
            continue;
        }
        if (raw[1] != '[') {
            // ESC and another key (Alt held on many terminals): two keys.
            plain(1);
            continue;
        }
        // ESC [ parameters (digits and ';') then one final byte.
        size_t end = 2;
        unsigned first_number = 0;
        bool in_first_number = true;
        while (end < raw.size() && end < longest_sequence && raw[end] >= 0x20 && raw[end] < 0x40) {
            if (raw[end] >= '0' && raw[end] <= '9' && in_first_number)
                first_number = first_number * 10 + (raw[end] - '0');
            else
                in_first_number = false;
            ++end;
        }
        if (end == raw.size() && end < longest_sequence) {
            if (!settled)
                return;
            plain(1);
            continue;
        }
        const uint8_t final_byte = raw[end];
        if (end >= longest_sequence || final_byte < 0x40 || final_byte > 0x7E) {
            plain(1);
            continue;
        }
        const uint8_t scan = final_byte == '~' ? scan_for_number(first_number) : scan_for_letter(final_byte);
        if (scan) {
            extended(scan, end + 1);
        } else {
            // A key this table does not know still counts as a key: it reads as ESC.
            keys.push_back(escape);
            raw.erase(raw.begin(), raw.begin() + static_cast<long>(end + 1));
        }
    }
}
