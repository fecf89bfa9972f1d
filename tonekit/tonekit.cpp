// The bank tool's command line. Changes to a bank are made on a working copy
// beside it, which takes the bank's place only when the whole command has
// succeeded: a disk that fills up part-way leaves the bank as it was.
#include <string.h>

#include "platform/files.h"
#include "platform/machine.h"
#include "tonekit/tonekit.h"

namespace {
constexpr char default_pattern[] = "*.INS";
constexpr char instrument_extension[] = ".INS";
// A working copy's path: the bank's directory (that of the file a link leads
// to) and a name of the file services' choosing.
constexpr size_t work_path_capacity = 260;
// Bank and instrument files are copied in pieces of this size.
constexpr uint16_t copy_piece = 512;

// Text from files and arguments reaches the terminal without control characters.
constexpr size_t shown_capacity = find_name_capacity + tool_text_capacity;
const char* shown(const char* text, char* buffer)
{
    size_t i = 0;
    for (; text[i] && i + 1 < shown_capacity; ++i) {
        const uint8_t byte = static_cast<uint8_t>(text[i]);
        buffer[i] = (byte < 0x20 || byte == 0x7F) ? '?' : text[i];
    }
    buffer[i] = '\0';
    return buffer;
}

char shown_char(char c)
{
    const uint8_t byte = static_cast<uint8_t>(c);
    return (byte < 0x20 || byte == 0x7F) ? '?' : c;
}

void print_one(const char* format, const char* value)
{
    char buffer[shown_capacity];
    console_print(format, shown(value, buffer));
}

void print_two(const char* format, const char* first, const char* second)
{
    char first_shown[shown_capacity];
    char second_shown[shown_capacity];
    console_print(format, shown(first, first_shown), shown(second, second_shown));
}

// Two hexadecimal digits of a byte, for naming a byte that cannot be shown.
void hex_byte(uint8_t byte, char* text)
{
    constexpr char digits[] = "0123456789ABCDEF";
    text[0] = '0';
    text[1] = 'x';
    text[2] = digits[byte >> 4];
    text[3] = digits[byte & 0xF];
    text[4] = '\0';
}

void print_usage()
{
    console_print("\nUSE: tonekit { /g  /p } [ /a] [/i<ins-files.ins>] <bank-file.bnk>");
    console_print("\noptions:   /p: add .INS to bank file");
    console_print("\n           /g: copy from bank to .INS files");
    console_print("\n           /i<files>: .INS source file path-name");
    console_print("\n           /a: with /p, append .INS if bank-file exist");
}

// Copies the whole of one open file into another, from the start.
uint8_t copy_file(int16_t from, int16_t to)
{
    if (file_seek(from, 0) != 0 || file_seek(to, 0) != 0)
        return 0;
    uint8_t piece[copy_piece];
    for (;;) {
        const uint16_t got = file_read(from, piece, sizeof piece);
        if (got == 0)
            return 1;
        if (file_write(to, piece, got) != got)
            return 0;
        if (got < sizeof piece)
            return 1;
    }
}

struct add_settings {
    const char* bank_name;
    const char* pattern;
    uint8_t append;
};

// Ends an add command: the working copy goes and the bank is free for other
// runs again.
int end_add(int status, open_bank& work, const char* work_path)
{
    if (work.handle >= 0)
        bank_close(work);
    if (work_path[0])
        file_delete(work_path);
    file_unlock();
    return status;
}

// Gives up on a command that could not be completed; the bank is left as it
// was (a new one is not made).
int give_up(const add_settings& settings, open_bank& work, const char* work_path)
{
    print_one("\nUnable to write bank '%s'; it is left as it was.", settings.bank_name);
    return end_add(1, work, work_path);
}

int cannot_create(const add_settings& settings)
{
    print_two("\nUnable to create new bank '%s': %s.", settings.bank_name, file_last_error_text());
    return 1;
}

// A new bank that cannot be made: with /a the bank could be neither created
// nor opened.
int cannot_make(const add_settings& settings)
{
    if (!settings.append)
        return cannot_create(settings);
    print_one("\nUnable to open bank file '%s'.", settings.bank_name);
    return 1;
}

// With /a on a bank that exists: holds it for this run alone and opens it.
// 0, or the exit status after a message.
int open_for_adding(const add_settings& settings, open_bank& original)
{
    // Another run adding to the same bank finishes first: its sounds are in the
    // bank this run then opens.
    if (file_lock(settings.bank_name) != 0) {
        print_one("\nBank '%s' is being changed by another program; it is left as it was.", settings.bank_name);
        return 1;
    }
    if (bank_open(settings.bank_name, 1, original) != bank_ok) {
        print_one("\nUnable to open bank file '%s'.", settings.bank_name);
        file_unlock();
        return 1;
    }
    return 0;
}

// Every change is made on a working copy beside the bank. A new bank is made
// as a working copy too and takes its name only when the command succeeded,
// so a run stopped any way at all leaves no half-made bank behind, only a
// working copy that the next run in that folder removes.
int run_add(const add_settings& settings)
{
    const uint8_t bank_exists = file_name_free(settings.bank_name) != 0;
    if (bank_exists && !settings.append)
        return cannot_create(settings);
    open_bank original{};
    original.handle = file_failed;
    if (bank_exists)
        if (const int refused = open_for_adding(settings, original))
            return refused;

    char work_path[work_path_capacity] = "";
    open_bank work;
    work.header = original.header;
    work.handle = file_create_sibling(settings.bank_name, work_path, sizeof work_path);
    if (work.handle < 0) {
        work_path[0] = '\0';
        if (!bank_exists)
            return cannot_make(settings);
        bank_close(original);
        return give_up(settings, work, work_path);
    }
    if (!bank_exists) {
        if (bank_make_empty(work.handle, work) != bank_ok) {
            cannot_make(settings);
            return end_add(1, work, work_path);
        }
        // The bank as it was before this run: one without names.
        original.header = work.header;
    } else if (!copy_file(original.handle, work.handle)) {
        bank_close(original);
        return give_up(settings, work, work_path);
    }

    // The bank as it was stays open beside its copy, so that a name stored
    // twice in this run can be told from one the bank held before.
    const int16_t added = tool_add_all(settings.pattern, work, &original);
    const uint8_t original_closed = !bank_exists || bank_close(original) == 0;
    if (added == tool_write_failed || !original_closed)
        return give_up(settings, work, work_path);
    if (bank_close(work) != 0)
        return end_add(255, work, work_path);
    if (!bank_exists) {
        // Another program may have made a file of that name meanwhile: it is kept.
        if (file_move_to_free_name(work_path, settings.bank_name) != 0) {
            cannot_create(settings);
            return end_add(1, work, work_path);
        }
    } else if (file_replace(work_path, settings.bank_name) != 0) {
        return give_up(settings, work, work_path);
    }
    file_unlock();
    return added == tool_done ? 0 : 1;
}

int run_extract(const char* bank_name)
{
    open_bank bank;
    if (bank_open(bank_name, 0, bank) != bank_ok) {
        print_one("\nUnable to open bank '%s'.", bank_name);
        return 1;
    }
    const int16_t extracted = tool_extract_all(bank);
    if (bank_close(bank) != 0)
        return 255;
    return extracted == tool_done ? 0 : 1;
}

// Writes one extracted image under `file_name`, or under the '$' name when a
// file of that name exists. No file is ever written over: when the '$' name is
// taken too (by an earlier file, or by an earlier name of this run) the name is
// not extracted. 1 written, 0 not created (said why), -1 created but not
// written in full (the partial file is removed).
int16_t write_instrument_file(const char* file_name, const uint8_t* image)
{
    const char* written_name = file_name;
    char other_name[tool_text_capacity];
    uint8_t exists = 0;
    int16_t handle = file_create_new_write(file_name, &exists);
    if (handle < 0 && exists) {
        text_copy(other_name, sizeof other_name, file_name);
        other_name[0] = '$';
        handle = file_create_new_write(other_name, &exists);
        if (handle < 0 && exists) {
            print_one("File already exist, and so does '%s'; not extracted.", other_name);
            return 0;
        }
        print_one("File already exist. Replace to '%s'", other_name);
        written_name = other_name;
    }
    if (handle < 0) {
        print_two("\n Unable to create '%s': %s.", file_name, file_last_error_text());
        return 0;
    }
    const uint8_t written = file_write(handle, image, instrument_file_size) == instrument_file_size;
    if (file_close(handle) == 0 && written)
        return 1;
    file_delete(written_name);
    print_one("\n Unable to write '%s'.", written_name);
    return -1;
}

// Nonzero when a name can be stored and later written back as a file: 1 to 8
// characters, none of them a control byte, a separator or a drive's ':'.
// Otherwise, when `tell` is set, says why on the console.
uint8_t name_can_be_stored(const char* name, const char* file_name, uint8_t tell)
{
    if (name[0] == '\0' || text_length(name) > bank_max_name_length) {
        if (tell)
            console_print("\n A bank name has 1 to 8 characters before the '.'; file skipped.");
        return 0;
    }
    for (const char* c = name; *c; ++c) {
        const uint8_t byte = static_cast<uint8_t>(*c);
        if (byte < 0x20 || byte == 0x7F) {
            char code[5];
            hex_byte(byte, code);
            if (tell)
                print_two("\n '%s' holds the control byte %s, which no name may; file skipped.", file_name, code);
            return 0;
        }
        if (byte == ':' || byte == '\\' || byte == '/') {
            char shown_byte[2] = {*c, '\0'};
            if (tell)
                print_two("\n '%s' holds '%s', which no name may; file skipped.", file_name, shown_byte);
            return 0;
        }
    }
    return 1;
}

// The instrument name of a file: its name up to the first '.', cut to fit
// `name` (tool_text_capacity bytes).
void name_of_file(const char* file_name, char* name)
{
    size_t length = 0;
    while (file_name[length] && file_name[length] != '.' && length + 1 < tool_text_capacity)
        ++length;
    memcpy(name, file_name, length);
    name[length] = '\0';
}

// Where the walk over a pattern stands: the file being added is the one the
// search delivered at `position` (counted from 0).
struct walk_place {
    const char* pattern;
    const char* directory;
    uint32_t position;
};

// The file of this run, delivered before the one being added, that last
// stored a sound under `name`: one of that name that is allowed and reads as
// an instrument file. 1 and its bare name in `earlier` (find_name_capacity
// bytes), or 0. The search is then taken up again where the walk stood.
uint8_t find_earlier_file(const walk_place& place, const char* name, char* earlier)
{
    uint8_t known = 0;
    char found[find_name_capacity];
    int16_t more = find_first(place.pattern, found);
    for (uint32_t at = 0; more == 0 && at < place.position; ++at, more = find_next(found)) {
        char found_name[tool_text_capacity];
        name_of_file(found, found_name);
        if (bank_compare_names(found_name, name) != 0 || !name_can_be_stored(found_name, found, 0))
            continue;
        char path[tool_text_capacity];
        instrument_record record;
        if (text_copy(path, sizeof path, place.directory) && text_append(path, sizeof path, found) &&
            instrument_read_file(path, record) == instrument_ok) {
            memcpy(earlier, found, text_length(found) + 1);
            known = 1;
        }
    }
    more = find_first(place.pattern, found);
    for (uint32_t at = 0; more == 0 && at < place.position; ++at)
        more = find_next(found);
    return known;
}

int16_t add_file(const char* directory, const char* file_name, open_bank& bank, open_bank* before,
                 const walk_place* place)
{
    print_two("\nAdding '%s%s'", directory, file_name);
    char path[tool_text_capacity];
    if (!text_copy(path, sizeof path, directory) || !text_append(path, sizeof path, file_name)) {
        console_print("\n Path longer than 99 characters; file skipped.");
        return tool_refused;
    }
    char name[tool_text_capacity];
    name_of_file(file_name, name);
    if (!name_can_be_stored(name, file_name, 1))
        return tool_refused;

    instrument_record record;
    const int16_t read = instrument_read_file(path, record);
    if (read == instrument_err_open) {
        print_one("\n Unable to read it: %s; file skipped.", file_last_error_text());
        return tool_refused;
    }
    if (read != instrument_ok) {
        console_print("\n Not an instrument file; skipped.");
        return tool_refused;
    }
    uint16_t timbre_number = 0;
    char earlier[find_name_capacity];
    if (before && place && bank_find_name(name, &timbre_number, bank) == 1 &&
        bank_find_name(name, &timbre_number, *before) != 1 && find_earlier_file(*place, name, earlier))
        print_two("\n '%s' replaces the sound that '%s' gave earlier in this run.", file_name, earlier);
    return bank_write_timbre(name, record, bank) == bank_ok ? tool_done : tool_write_failed;
}
}

uint8_t tool_dir_part(const char* pattern, char* directory, size_t capacity)
{
    const size_t length = file_directory_length(pattern);
    if (length + 1 > capacity) {
        if (capacity)
            directory[0] = '\0';
        return 0;
    }
    memcpy(directory, pattern, length);
    directory[length] = '\0';
    return 1;
}

int16_t tool_add_file(const char* directory, const char* file_name, open_bank& bank, open_bank* before)
{
    return add_file(directory, file_name, bank, before, nullptr);
}

int16_t tool_add_all(const char* pattern, open_bank& bank, open_bank* before)
{
    char directory[tool_text_capacity];
    if (!tool_dir_part(pattern, directory, sizeof directory))
        return tool_refused;
    int16_t outcome = tool_done;
    char found[find_name_capacity];
    int16_t more = find_first(pattern, found);
    if (more != 0) {
        print_one("\nNo instrument file matches '%s'.", pattern);
        return tool_done;
    }
    walk_place place = {pattern, directory, 0};
    for (; more == 0; more = find_next(found), ++place.position) {
        const int16_t added = add_file(directory, found, bank, before, &place);
        if (added == tool_write_failed)
            return tool_write_failed;
        if (added == tool_refused)
            outcome = tool_refused;
    }
    return outcome;
}

int16_t tool_extract_all(open_bank& bank)
{
    uint8_t image[instrument_file_size];
    instrument_prepare_image(image);
    int16_t outcome = tool_done;
    for (uint32_t position = 0; position <= UINT16_MAX; ++position) {
        char name[bank_name_field_size];
        const int16_t got = bank_get_name(static_cast<uint16_t>(position), name, bank);
        if (got == bank_err_not_found)
            break;
        if (got != bank_ok) {
            console_print("\nDamaged name entry in the bank; skipped.");
            outcome = tool_refused;
            continue;
        }
        print_one("\nExtracting '%s.INS'. ", name);
        char file_name[tool_text_capacity];
        text_copy(file_name, sizeof file_name, name);
        text_append(file_name, sizeof file_name, instrument_extension);

        instrument_record record;
        if (bank_read_timbre(name, record, bank) != bank_ok) {
            print_one("\n Unable to read the timbre of '%s' from the bank.", name);
            outcome = tool_refused;
            continue;
        }
        instrument_pack_record(record, image);
        // Only a plain name may become a file name: the file must land in the current directory.
        int16_t written = 0;
        if (bank_name_is_file_safe(name))
            written = write_instrument_file(file_name, image);
        else
            print_one("\n Unable to create '%s'.", file_name);
        if (written != 1)
            outcome = tool_refused;
    }
    return outcome;
}

int tool_run(int argument_count, const char* const* arguments)
{
    if (argument_count < 2) {
        print_usage();
        return 1;
    }
    enum { no_mode, add_mode, extract_mode } mode = no_mode;
    add_settings settings = {"", default_pattern, 0};
    // Where '/' separates directories, "--" ends the options, and a '/' word
    // holding a second '/' is a path (/tmp/x.bnk), unless it is /i's pattern.
    const uint8_t slash_paths = file_is_path_separator('/');
    uint8_t options_ended = 0;
    for (int i = 0; i < argument_count; ++i) {
        const char* argument = arguments[i];
        if (slash_paths && !options_ended && argument[0] == '-' && argument[1] == '-' && argument[2] == '\0') {
            options_ended = 1;
            continue;
        }
        uint8_t is_option = !options_ended && argument[0] == '/';
        if (is_option && slash_paths && (argument[1] | 0x20) != 'i')
            for (const char* c = argument + 1; *c; ++c)
                if (*c == '/')
                    is_option = 0;
        if (!is_option) {
            if (text_length(argument) >= tool_text_capacity) {
                print_one("\nArgument longer than 99 characters: '%s'.", argument);
                return 1;
            }
            settings.bank_name = argument;
            continue;
        }
        switch (argument[1] | 0x20) {
        case 'g': mode = extract_mode; break;
        case 'p': mode = add_mode; break;
        case 'a': settings.append = 1; break;
        case 'i':
            if (text_length(argument + 2) >= tool_text_capacity) {
                print_one("\nArgument longer than 99 characters: '%s'.", argument);
                return 1;
            }
            settings.pattern = argument + 2;
            break;
        default: console_print("\nBad option: '/%c'", shown_char(argument[1])); break;
        }
    }
    if (settings.bank_name[0] == '\0') {
        console_print("\nNo Bank File specified.");
        return 1;
    }
    if (mode == add_mode)
        return run_add(settings);
    if (mode == extract_mode)
        return run_extract(settings.bank_name);
    console_print("\nYou must specify /p or /g parameter");
    return 1;
}
