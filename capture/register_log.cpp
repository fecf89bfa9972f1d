// Register log reader.
#include "capture/chip_script.h"

#include <charconv>

namespace {

// Hands out the words of one line in turn, consuming rest as it goes.
struct line_reader {
    std::string_view rest;

    // Words are split on spaces, tabs and carriage returns, so CRLF files parse; returns false
    // once only blanks remain, which makes a blank or comment-only line skip.
    bool next_word(std::string_view& word)
    {
        size_t start = 0;
        while (start < rest.size() && (rest[start] == ' ' || rest[start] == '\t' || rest[start] == '\r'))
            ++start;
        size_t end = start;
        while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t' && rest[end] != '\r')
            ++end;
        word = rest.substr(start, end - start);
        rest = rest.substr(end);
        return !word.empty();
    }
};

bool parse_number(std::string_view word, int base, uint64_t limit, uint64_t& value)
{
    // The 20-character cap rejects overlong words before conversion; from_chars takes no sign or
    // 0x prefix, so "0x1F" fails because parsing stops at the x, short of the word's end.
    if (word.empty() || word.size() > 20)
        return false;
    const auto result = std::from_chars(word.data(), word.data() + word.size(), value, base);
    return result.ec == std::errc() && result.ptr == word.data() + word.size() && value <= limit;
}

}  // namespace

// Printable ASCII is kept and any other byte is shown as \x with two hex digits, so byte 0xC3
// appears as \xC3; after longest input bytes the text is cut and "..." appended.
std::string text_excerpt(std::string_view text, size_t longest)
{
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == longest)
            return shown + "...";
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += static_cast<char>(byte);
        } else {
            constexpr char digits[] = "0123456789ABCDEF";
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 0xF];
        }
    }
    return shown;
}

// Lines hold "w reg value" in hex or "s count" in decimal, with anything after # ignored; waits
// accumulate in pending_wait and become the wait of the next write.
bool read_register_log(const std::string& file_name, std::string_view text, chip_script& script,
                       std::string& error)
{
    script = chip_script{};
    uint32_t pending_wait = 0;
    size_t line_number = 0;
    auto fail = [&](const std::string& message) {
        error = file_name_shown(file_name) + ":" + std::to_string(line_number) + ": " + message;
        return false;
    };
    while (!text.empty()) {
        // Counted before the line is read so error messages are 1-based.
        ++line_number;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is still read, and the text then ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const size_t comment = line.find('#');
        if (comment != std::string_view::npos)
            line = line.substr(0, comment);

        line_reader reader{line};
        std::string_view command, first, second, extra;
        if (!reader.next_word(command))
            continue;
        if (command == "w") {
            uint64_t reg = 0, value = 0;
            if (!reader.next_word(first) || !reader.next_word(second))
                return fail("'w' needs a register and a value, both hex");
            if (!parse_number(first, 16, 0xFF, reg))
                return fail("register '" + text_excerpt(first) + "' is not a hex byte");
            if (!parse_number(second, 16, 0xFF, value))
                return fail("value '" + text_excerpt(second) + "' is not a hex byte");
            if (reader.next_word(extra))
                return fail("unexpected '" + text_excerpt(extra) + "' after the write");
            script.commands.push_back({pending_wait, static_cast<uint8_t>(reg), static_cast<uint8_t>(value), true});
            pending_wait = 0;
        } else if (command == "s") {
            uint64_t samples = 0;
            if (!reader.next_word(first))
                return fail("'s' needs a sample count");
            if (!parse_number(first, 10, chip_script_max_samples, samples))
                return fail("sample count '" + text_excerpt(first) + "' is not a decimal number up to " +
                            std::to_string(chip_script_max_samples));
            if (reader.next_word(extra))
                return fail("unexpected '" + text_excerpt(extra) + "' after the wait");
            // The total is checked after each wait, so the error points at the line that crosses
            // the cap.
            script.total_samples += samples;
            if (script.total_samples > chip_script_max_samples)
                return fail("the log runs longer than two hours");
            // Waits between two writes add up; a single wait fits 32 bits by the cap above.
            pending_wait = static_cast<uint32_t>(pending_wait + samples);
        } else {
            return fail("unknown command '" + text_excerpt(command) + "' (expected w, s or #)");
        }
    }
    // Waits after the last write are kept as a write-less command so the script's length covers
    // them.
    if (pending_wait != 0)
        script.commands.push_back({pending_wait, 0, 0, false});
    return true;
}
