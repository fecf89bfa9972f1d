/*
 * Reads the VELTO_* settings through a lookup function. Settings start from their defaults.
 * VELTO_CARD, VELTO_CARD_PORT, VELTO_AUDIO with VELTO_CAPTURE, and VELTO_STOP_AFTER are then
 * checked in that order. The first malformed value ends the read with a one-line message, and an
 * unset or empty value keeps its default.
 */
#include "card/card_settings.h"

#include <sys/stat.h>

#include <filesystem>

#include "audio/audio_out.h"

namespace {
// Long enough for any unattended test and far from the limits of the nanosecond count.
constexpr uint64_t longest_stop_after_seconds = 1'000'000;

bool parse_port(const std::string& text, uint16_t& port)
{
    size_t start = 0;
    // The "0x" or "0X" prefix is skipped only when something follows it; "0x" alone is read as
    // digits and fails on the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        start = 2;
    // One to four hex digits are accepted: "388" gives 0x388 and "0x3C0" gives 0x3C0, while
    // "12345" fails.
    if (text.size() == start || text.size() - start > 4)
        return false;
    unsigned value = 0;
    for (size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        value = value * 16 + digit;
    }
    // The data port sits one above the base port and must exist too.
    if (value > 0xFFFE)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// True when two paths name one file: the same path spelled another way, a
// link, or a second name of the file.
bool same_file(const std::string& first, const std::string& second)
{
    struct stat first_status, second_status;
    // When both paths exist, their device and inode numbers decide, which catches hard links,
    // symbolic links and other spellings.
    if (stat(first.c_str(), &first_status) == 0 && stat(second.c_str(), &second_status) == 0)
        return first_status.st_dev == second_status.st_dev && first_status.st_ino == second_status.st_ino;
    // If either file is missing, as a capture file not yet written may be, the normalized absolute
    // paths are compared instead; errors there are ignored.
    std::error_code ignored;
    auto resolved = [&](const std::string& path) {
        return std::filesystem::weakly_canonical(std::filesystem::absolute(path, ignored), ignored);
    };
    return resolved(first) == resolved(second);
}

bool parse_seconds(const std::string& text, uint64_t& nanoseconds)
{
    uint64_t whole = 0;
    uint64_t fraction_ns = 0;
    // The first fraction digit is worth a tenth of a second (100,000,000 ns), and each later digit
    // a tenth of the one before.
    uint64_t fraction_scale = 100'000'000;
    bool any_digit = false;
    bool in_fraction = false;
    for (const char c : text) {
        // Only the first dot starts the fraction; a second dot fails as a non-digit.
        if (c == '.' && !in_fraction) {
            in_fraction = true;
            continue;
        }
        if (c < '0' || c > '9')
            return false;
        any_digit = true;
        const auto digit = static_cast<uint64_t>(c - '0');
        if (!in_fraction) {
            whole = whole * 10 + digit;
            // Because the check runs after every digit, whole never exceeds ten times the limit,
            // far inside 64 bits.
            if (whole > longest_stop_after_seconds)
                return false;
        } else {
            // Digits beyond the nanosecond are read and dropped.
            fraction_ns += digit * fraction_scale;
            fraction_scale /= 10;
        }
    }
    // A lone "." has no digit and fails; "3." is accepted as three seconds.
    if (!any_digit)
        return false;
    // "2.5" gives 2 * 1,000,000,000 + 5 * 100,000,000 = 2,500,000,000 ns.
    nanoseconds = whole * 1'000'000'000 + fraction_ns;
    return true;
}
}

bool card_settings_read(const setting_lookup& lookup, card_settings& settings, std::string& error)
{
    auto value_of = [&](const char* name) -> std::string {
        const char* value = lookup(name);
        return value ? value : "";
    };

    // Starting from the defaults means an unset VELTO_CARD_PORT leaves 0x388, and nothing from an
    // earlier read is carried over.
    settings = card_settings{};
    const std::string card = value_of("VELTO_CARD");
    // An unset or empty VELTO_CARD selects the emulated chip.
    if (card.empty() || card == "emulated") {
        settings.card = card_kind::emulated;
    } else if (card == "none") {
        settings.card = card_kind::none;
    } else if (card == "hardware") {
        settings.card = card_kind::hardware;
    } else if (link_choice_parse(card, settings.board, error)) {
        settings.card = card_kind::board;
    } else {
        // link_choice_parse fills error only when the value names a link but the device part is
        // bad; any other value gets the general list of accepted forms.
        if (error.empty())
            error = "VELTO_CARD=" + card +
                    ": expected emulated, none, hardware, or a board as opl2board:DEVICE, opl3duo:DEVICE, "
                    "retrowave:DEVICE, opl2lpt:DEVICE, opl3lpt:DEVICE or alsa:hw:CARD,DEVICE";
        return false;
    }

    const std::string port = value_of("VELTO_CARD_PORT");
    if (!port.empty() && !parse_port(port, settings.port)) {
        error = "VELTO_CARD_PORT=" + port + ": expected the card's base port in hexadecimal, 0 to FFFE (such as 388)";
        return false;
    }

    settings.audio = value_of("VELTO_AUDIO");
    settings.capture_path = value_of("VELTO_CAPTURE");
    // The clash check runs only when VELTO_AUDIO names a WAV file and a capture path is set.
    if (!settings.capture_path.empty() && audio_names_wav_file(settings.audio.c_str()) &&
        same_file(settings.audio, settings.capture_path)) {
        error = "VELTO_AUDIO and VELTO_CAPTURE both name " + settings.capture_path +
                "; the sound and the capture each need a file of their own";
        return false;
    }

    const std::string stop_after = value_of("VELTO_STOP_AFTER");
    // Empty means unset, as for every other setting.
    if (!stop_after.empty()) {
        if (!parse_seconds(stop_after, settings.stop_after_ns)) {
            error = "VELTO_STOP_AFTER=" + stop_after + ": expected a number of seconds such as 3 or 2.5 (at most " +
                    std::to_string(longest_stop_after_seconds) + ")";
            return false;
        }
        // Any valid stop time, even 0, makes the run unattended.
        settings.unattended = true;
    }
    return true;
}
