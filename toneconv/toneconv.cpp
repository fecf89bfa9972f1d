// The toneconv command: read one instrument file or bank, fit every instrument
// to the target format (saying what each one loses), and write the result
// beside the target under a temporary name that takes the target's name only
// when complete, never over an existing file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

#include "bank/bank.h"
#include "formats/fit.h"
#include "toneconv/toneconv.h"

namespace {
// Inputs larger than this are refused rather than read into memory (a WOPL bank
// of this size holds about 7,900 banks of 128 programs).
constexpr size_t largest_input = size_t{64} << 20;

// run tries these in order and keeps the last row whose accepts takes the path.
const input_kind input_kinds[] = {
    {accepts_instrument_file, read_instrument_file},
    {accepts_capture, read_capture_file},
};

void print_usage(std::ostream& out)
{
    out << "usage: toneconv [--to FORMAT] [--fold-waveforms] IN OUT\n"
           "  Converts an instrument file or bank into another format, each chosen by its\n"
           "  name's extension (any letter case): .INS .BNK .SBI .IBK .OP2 .WOPL .OPLI\n"
           "  OUT may be a folder (an existing one, or a name ending in '/'): every\n"
           "  instrument of IN then becomes a file of its own there, in the format that\n"
           "  --to names: ins, sbi or opli.\n"
           "  IN may also be a capture of music (.VGM .VGZ .DRO .IMF, or a register log\n"
           "  .LOG): every distinct sound it keys becomes an instrument, named GRAB001,\n"
           "  GRAB002, ... in order of first use, each listed; rhythm-mode drums are\n"
           "  grabbed apart and listed as percussive.\n"
           "  --fold-waveforms  in .INS and .BNK, keep an OPL3 waveform (4-7) as waveform & 3\n"
           "                    (it sounds different) instead of skipping the instrument\n"
           "  Existing files are never overwritten. Status 0: everything converted whole;\n"
           "  1: something was lost, skipped or refused, or the conversion failed.\n";
}

// Text from files reaches the terminal without control characters.
std::string shown(const std::string& text)
{
    // Bytes below 0x20 and 0x7F become '?', while bytes from 0x80 up pass unchanged: "a\tb" shows
    // as "a?b".
    std::string out = text;
    for (char& c : out)
        if (static_cast<uint8_t>(c) < 0x20 || static_cast<uint8_t>(c) == 0x7F)
            c = '?';
    return out;
}

std::string label(const instrument& sound, size_t index)
{
    // Indexes count from 0 but are shown from 1: an unnamed third instrument reads "instrument 3
    // (no name)"; names are quoted and passed through shown.
    return sound.name.empty() ? "instrument " + std::to_string(index + 1) + " (no name)" : "'" + shown(sound.name) + "'";
}

std::string join(const std::vector<std::string>& parts)
{
    // Parts are joined with "; " and nothing goes before the first: {"a", "b"} gives "a; b".
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() ? "" : "; ") + part;
    return out;
}

bool is_directory(const std::string& path)
{
    struct stat info{};
    // stat follows symbolic links, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string folder_of(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    // The folder that holds path: "out.bnk" gives ".", "/out.bnk" gives "/", and "a/b/out.bnk"
    // gives "a/b".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string file_part(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Orders names with bank_compare_names, so a name_set treats names that the bank compares equal as
// one name.
struct folded_less {
    bool operator()(const std::string& left, const std::string& right) const
    {
        return bank_compare_names(left.c_str(), right.c_str()) < 0;
    }
};
using name_set = std::set<std::string, folded_less>;

// A hidden folder beside the target that holds files until they are complete.
class staging {
public:
    // mkdtemp replaces the six X's with unique characters and creates the folder. folder_ is set
    // only on success, so the destructor does nothing when open failed or was never called.
    bool open(const std::string& beside)
    {
        std::string pattern = beside + "/.toneconv-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return false;
        folder_ = pattern;
        return true;
    }
    ~staging()
    {
        if (folder_.empty())
            return;
        // Removes whatever files are still staged (a published file has already been renamed
        // away), then the folder itself.
        if (DIR* dir = ::opendir(folder_.c_str())) {
            while (const dirent* entry = ::readdir(dir))
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    ::unlink((folder_ + "/" + entry->d_name).c_str());
            ::closedir(dir);
        }
        ::rmdir(folder_.c_str());
    }
    // A name inside the staging folder; only meaningful after a successful open.
    std::string path(const std::string& name) const { return folder_ + "/" + name; }

private:
    std::string folder_;
};

bool write_whole_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Checking after close also covers data that failed only when flushed; an empty byte list
    // writes an empty file and succeeds.
    return !out.fail();
}

// Gives the complete file at `from` the name `to`, unless a file has that name.
// Empty on success, else why not.
std::string publish(const std::string& from, const std::string& to)
{
    // RENAME_NOREPLACE makes the existence check and the rename one step, so a file that appears
    // in the meantime is still not replaced.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return "";
    if (errno == EEXIST)
        return "exists; not overwritten";
    // File systems without the no-replace rename still refuse a link over an existing name.
    if (errno == EINVAL || errno == ENOSYS) {
        // The link gives the file its new name only if that name is free, and the staged name is
        // then dropped. If the link fails for another reason, its errno feeds the message below
        // and the staged file stays for staging to remove.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return "";
        }
        if (errno == EEXIST)
            return "exists; not overwritten";
    }
    return std::string("cannot be written: ") + std::strerror(errno);
}

struct settings {
    std::string in;
    std::string out;
    // has_to tells an explicit --to apart from the default bnk held in to.
    bool has_to = false;
    file_format to = file_format::bnk;
    fit_options fit;
};

// Options and names may be mixed in any order, so "IN --to sbi OUT" takes IN and OUT as the names.
// --to takes its value from the next argument or from the text after "--to=".
bool parse(int count, const char* const* arguments, settings& s, std::ostream& messages)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        const std::string argument = arguments[i];
        if (argument == "--fold-waveforms") {
            s.fit.fold_waveforms = true;
        } else if (argument == "--to" || argument.rfind("--to=", 0) == 0) {
            std::string value;
            if (argument == "--to") {
                // "--to" given as the last argument has no value to take.
                if (i + 1 >= count) {
                    messages << "toneconv: --to needs a format\n";
                    return false;
                }
                value = arguments[++i];
            } else {
                value = argument.substr(5);
            }
            if (!format_of_name(value, s.to)) {
                messages << "toneconv: unknown format '" << shown(value) << "'\n";
                return false;
            }
            s.has_to = true;
        } else if (argument.empty()) {
            messages << "toneconv: an empty file name\n";
            return false;
        } else if (argument.size() > 1 && argument[0] == '-') {
            messages << "toneconv: unknown option '" << shown(argument) << "'\n";
            return false;
        } else {
            names.push_back(argument);
        }
    }
    // Exactly two names are needed: with one or three the parse fails, and the caller prints
    // usage.
    if (names.size() != 2) {
        messages << "toneconv: give one input and one output\n";
        return false;
    }
    s.in = names[0];
    s.out = names[1];
    return true;
}

// Assigns every instrument a name our bank takes: 1 to 8 characters, none the
// same as another's in the bank's name order. Notes each name it had to change.
void give_bank_names(instrument_set& set, std::vector<std::string>& notes)
{
    // Instruments past bank_max_entries are noted first and then cut off, so the naming below sees
    // only those the bank will hold.
    for (size_t i = bank_max_entries; i < set.instruments.size(); ++i)
        notes.push_back(label(set.instruments[i], i) + ": skipped: a bank holds at most " +
                        std::to_string(bank_max_entries) + " instruments");
    if (set.instruments.size() > bank_max_entries)
        set.instruments.resize(bank_max_entries);
    name_set taken;
    for (size_t i = 0; i < set.instruments.size(); ++i) {
        instrument& sound = set.instruments[i];
        std::string name = sound.name;
        if (name.empty())
            name = "INST" + std::to_string(10000 + i + 1).substr(1);
        for (unsigned n = 1; taken.count(name); ++n) {
            // On a clash the base is cut so that base and "~n" together fit bank_max_name_length,
            // and n rises until the name is free. With 8 as that length, a second "PIANOBIG"
            // becomes "PIANOB~1"; unnamed clashes start from "INST".
            const std::string tail = "~" + std::to_string(n);
            name = (sound.name.empty() ? std::string("INST") : sound.name).substr(0, bank_max_name_length - tail.size()) + tail;
        }
        // Only named instruments get a rename note; generated names are not reported.
        if (!sound.name.empty() && name != sound.name)
            notes.push_back(label(sound, i) + ": renamed '" + shown(name) + "': the bank holds that name already");
        sound.name = name;
        // taken uses the bank's name order, so names that it compares equal clash.
        taken.insert(name);
    }
}

// A file name from an instrument name, made safe as our bank tool makes the
// names it extracts: 1 to 8 characters that keep the file in its folder.
std::string safe_file_stem(const std::string& name, size_t index)
{
    // The name is cut to the bank's longest name, then control characters, slashes, backslashes,
    // colons and dots become '_': "A/B.C" gives "A_B_C". When bank_name_is_file_safe refuses the
    // result, the stem falls back to INST and four digits, as in give_bank_names.
    std::string stem = name.substr(0, bank_max_name_length);
    for (char& c : stem) {
        const uint8_t byte = static_cast<uint8_t>(c);
        if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':' || c == '.')
            c = '_';
    }
    if (!bank_name_is_file_safe(stem.c_str()))
        stem = "INST" + std::to_string(10000 + index + 1).substr(1);
    return stem;
}

std::vector<uint8_t> single_file_bytes(file_format format, const instrument& sound)
{
    switch (format) {
    case file_format::ins: return ins_file_image(sound);
    case file_format::sbi: return write_sbi(sound);
    case file_format::opli: return write_opli(sound);
    // Formats that hold many instruments give no bytes here.
    default: return {};
    }
}

std::vector<uint8_t> bank_bytes(file_format format, const instrument_set& set, std::vector<placement_note>& notes)
{
    switch (format) {
    case file_format::ibk: return write_ibk(set, notes);
    case file_format::op2: return write_op2(set, notes);
    case file_format::wopl: return write_wopl(set, notes);
    // bnk is written through the bank code by write_bank_file and not here, so it gives no bytes.
    default: return {};
    }
}

// An instrument file names its instrument by the file's own name.
void note_unkept_name(const instrument& sound, size_t index, const std::string& stem, std::vector<std::string>& notes)
{
    // An unnamed instrument, or one whose name compares equal to the stem, loses nothing and is
    // not noted.
    if (!sound.name.empty() && bank_compare_names(sound.name.c_str(), stem.c_str()) != 0)
        notes.push_back(label(sound, index) + ": kept without its name (an instrument file is named by its file name, '" +
                        shown(stem) + "')");
}

// Holds the settings and the message stream by reference, so both must outlive it. notes_ queues
// lines that are printed, and counted as loss, only when flushed; lost_ turns the exit status to 1
// once any note is printed.
class conversion {
public:
    conversion(const settings& s, std::ostream& messages) : s_(s), messages_(messages) {}

    int run()
    {
        // parse rejects empty names, so back() always has a character. OUT is a folder when it
        // ends in '/' or already is one.
        const bool folder = s_.out.back() == '/' || is_directory(s_.out);
        file_format target;
        if (folder) {
            // A folder needs an explicit --to that names a single-instrument format.
            if (!s_.has_to || describe(s_.to).holds_many) {
                messages_ << "toneconv: a folder as OUT takes one file per instrument: give --to ins, sbi or opli\n";
                return usage_error();
            }
            target = s_.to;
        } else {
            if (!format_of_path(s_.out, target)) {
                messages_ << "toneconv: " << shown(s_.out) << ": unknown extension\n";
                return usage_error();
            }
            if (s_.has_to && s_.to != target) {
                messages_ << "toneconv: --to " << describe(s_.to).name << " does not match " << shown(s_.out) << "\n";
                return usage_error();
            }
            // Only a file target is checked for existence; a folder target may already exist.
            if (!check_target(s_.out))
                return 1;
        }

        const input_kind* kind = nullptr;
        for (const input_kind& row : input_kinds)
            if (row.accepts(s_.in))
                kind = &row;
        if (!kind) {
            messages_ << "toneconv: " << shown(s_.in) << ": unknown extension\n";
            return usage_error();
        }
        input_result input = kind->read(s_.in);
        if (!input.ok) {
            messages_ << "toneconv: " << shown(input.error) << "\n";
            return 1;
        }
        // Listing lines are printed without counting as loss; lost lines go through note and do
        // count.
        for (const std::string& line : input.listing)
            messages_ << "toneconv: " << shown(line) << "\n";
        for (const std::string& line : input.lost)
            note(line);

        instrument_set& set = input.set;
        // Losses that concern the whole set are noted before each instrument is fitted.
        for (const std::string& line : fit_set(set, target))
            note(shown(s_.in) + ": the " + describe(target).extension + " format does not keep the " + line);
        fit_all(set, target);

        if (folder)
            return write_folder(set, target);
        // Names are given after fitting, so skipped instruments take no place and no name in the
        // bank.
        if (target == file_format::bnk)
            give_bank_names(set, notes_);
        return write_single_target(set, target);
    }

private:
    int usage_error()
    {
        print_usage(messages_);
        return 1;
    }

    void note(const std::string& line)
    {
        messages_ << "toneconv: " << line << "\n";
        lost_ = true;
    }

    void flush_notes()
    {
        for (const std::string& line : notes_)
            note(line);
        notes_.clear();
    }

    int status() const { return lost_ ? 1 : 0; }

    // OUT must not exist: above all, it must not be the input under another name.
    bool check_target(const std::string& path)
    {
        struct stat out_info{};
        // lstat is used so that a dangling symbolic link counts as an existing name and blocks the
        // write. When OUT does not exist, the check passes.
        if (::lstat(path.c_str(), &out_info) != 0)
            return true;
        struct stat in_info{};
        // The same device and inode means that OUT reaches the input file, through a link or
        // another path.
        if (::stat(s_.in.c_str(), &in_info) == 0 && ::stat(path.c_str(), &out_info) == 0 &&
            in_info.st_dev == out_info.st_dev && in_info.st_ino == out_info.st_ino)
            messages_ << "toneconv: " << shown(path) << ": is the input file; not written\n";
        else
            messages_ << "toneconv: " << shown(path) << ": exists; not overwritten\n";
        return false;
    }

    void fit_all(instrument_set& set, file_format target)
    {
        std::vector<instrument> kept;
        for (size_t i = 0; i < set.instruments.size(); ++i) {
            // Fitting works on a copy, so a refused instrument leaves nothing in kept. After the
            // swap, later labels number instruments by their place among the kept ones.
            instrument sound = set.instruments[i];
            const std::string who = label(sound, i);
            const fit_outcome outcome = fit_instrument(sound, target, s_.fit);
            if (outcome.refused) {
                note(who + ": skipped: " + outcome.reason);
                continue;
            }
            if (!outcome.lost.empty())
                note(who + ": kept without " + join(outcome.lost));
            kept.push_back(std::move(sound));
        }
        set.instruments = std::move(kept);
    }

    int write_single_target(const instrument_set& set, file_format target)
    {
        // Queued notes, the bank renames among them, are printed before anything is written.
        flush_notes();
        const format_description& format = describe(target);
        // A single-instrument format needs exactly one instrument, so zero is refused too.
        if (!format.holds_many && set.instruments.size() != 1) {
            messages_ << "toneconv: " << shown(s_.in) << ": holds " << set.instruments.size()
                      << " instruments; a " << format.extension
                      << " file holds one: give a folder as OUT and --to " << format.name << "\n";
            return 1;
        }
        staging stage;
        // Staging sits in OUT's own folder so that publish renames within one file system.
        if (!stage.open(folder_of(s_.out))) {
            messages_ << "toneconv: " << shown(folder_of(s_.out)) << ": cannot write there: " << std::strerror(errno) << "\n";
            return 1;
        }
        // The file is staged under OUT's own file name, which is the name write_bank_file and the
        // format writers see.
        const std::string staged = stage.path(file_part(s_.out));
        if (target == file_format::bnk) {
            const std::string failed = write_bank_file(staged, set);
            if (!failed.empty()) {
                // write_bank_file's own message is not shown; the report names OUT.
                messages_ << "toneconv: " << shown(s_.out) << ": cannot be written\n";
                return 1;
            }
        } else {
            std::vector<uint8_t> bytes;
            if (format.holds_many) {
                std::vector<placement_note> placed;
                bytes = bank_bytes(target, set, placed);
                // Each placement note carries the index of the instrument it concerns.
                for (const placement_note& p : placed)
                    note(label(set.instruments[p.instrument_index], p.instrument_index) + ": " + p.what);
            } else {
                // The stem is OUT's file name up to its first dot.
                const std::string stem = file_part(s_.out).substr(0, file_part(s_.out).find('.'));
                if (target == file_format::ins)
                    note_unkept_name(set.instruments[0], 0, stem, notes_);
                flush_notes();
                bytes = single_file_bytes(target, set.instruments[0]);
            }
            if (!write_whole_file(staged, bytes)) {
                messages_ << "toneconv: " << shown(s_.out) << ": cannot be written\n";
                return 1;
            }
        }
        // If publishing fails, staging's destructor removes the staged file.
        const std::string failed = publish(staged, s_.out);
        if (!failed.empty()) {
            messages_ << "toneconv: " << shown(s_.out) << ": " << failed << "\n";
            return 1;
        }
        // 0 only when no note was printed during the whole run.
        return status();
    }

    int write_folder(instrument_set& set, file_format target)
    {
        flush_notes();
        std::string folder = s_.out;
        // Trailing slashes are dropped, but a lone "/" is kept: "out//" gives "out".
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        // created is true only when this run made the folder; a failed mkdir shows up when staging
        // cannot open there.
        const bool created = !is_directory(folder) && ::mkdir(folder.c_str(), 0777) == 0;
        staging stage;
        if (!stage.open(folder)) {
            messages_ << "toneconv: " << shown(s_.out) << ": cannot write there: " << std::strerror(errno) << "\n";
            return 1;
        }
        const std::string extension = describe(target).extension;
        name_set used;
        size_t written = 0;
        for (size_t i = 0; i < set.instruments.size(); ++i) {
            const instrument& sound = set.instruments[i];
            const std::string stem = safe_file_stem(sound.name, i);
            const std::string file_name = stem + extension;
            // Stems are compared in bank name order, so a later instrument whose stem compares
            // equal is skipped; a stem stays taken even when its write fails.
            if (!used.insert(stem).second) {
                note(label(sound, i) + ": skipped: " + shown(file_name) + " is written by this run already");
                continue;
            }
            if (target == file_format::ins)
                note_unkept_name(sound, i, stem, notes_);
            const std::string staged = stage.path(file_name);
            std::string failed = write_whole_file(staged, single_file_bytes(target, sound))
                                     ? publish(staged, folder + "/" + file_name)
                                     : "cannot be written";
            // On failure the staged file is removed and the queued name note is dropped, so only
            // the skip is reported.
            if (!failed.empty()) {
                ::unlink(staged.c_str());
                notes_.clear();
                note(label(sound, i) + ": skipped: " + shown(folder + "/" + file_name) + " " + failed);
                continue;
            }
            // A name note is printed only for an instrument whose file was published.
            flush_notes();
            ++written;
        }
        if (written == 0 && created)
            ::rmdir(folder.c_str());
        return status();
    }

    const settings& s_;
    std::ostream& messages_;
    std::vector<std::string> notes_;
    bool lost_ = false;
};
}

bool accepts_instrument_file(const std::string& path)
{
    file_format format;
    // Judged by the extension alone.
    return format_of_path(path, format);
}

input_result read_instrument_file(const std::string& path)
{
    // Reached only for paths that accepts_instrument_file took, so format_of_path sets the format
    // and the bnk default does not decide it.
    file_format format = file_format::bnk;
    format_of_path(path, format);
    if (format == file_format::bnk)
        return read_bank_file(path);
    if (format == file_format::ins)
        return read_ins_file(path);

    input_result result;
    struct stat info{};
    // Anything but a regular file, a folder included, is refused as unopenable.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        result.error = path + ": cannot be opened";
        return result;
    }
    if (static_cast<unsigned long long>(info.st_size) > largest_input) {
        // The message's byte position is the limit itself.
        result.error = path + ": byte " + std::to_string(largest_input) + ": larger than toneconv reads (64 MiB)";
        return result;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Exactly st_size bytes are read, and the next peek must then find end of file: a short read,
    // or bytes added since stat, means the file changed.
    if (!in || in.peek() != std::char_traits<char>::eof()) {
        result.error = path + ": cannot be read (it changed while read)";
        return result;
    }
    using reader = bool (*)(const uint8_t*, size_t, instrument_set&, format_error&);
    // bnk and ins have already returned, and each remaining format has its own reader.
    const reader read = format == file_format::sbi    ? read_sbi
                        : format == file_format::ibk  ? read_ibk
                        : format == file_format::op2  ? read_op2
                        : format == file_format::wopl ? read_wopl
                                                      : read_opli;
    format_error error;
    if (!read(bytes.data(), bytes.size(), result.set, error)) {
        // The reader's offset says where in the file the fault lies.
        result.error = path + ": byte " + std::to_string(error.offset) + ": " + error.what;
        return result;
    }
    result.ok = true;
    return result;
}

int toneconv_run(int argument_count, const char* const* arguments, std::ostream& messages)
{
    settings s;
    // A parse failure prints its own message, then the usage text, and gives status 1.
    if (!parse(argument_count, arguments, s, messages)) {
        print_usage(messages);
        return 1;
    }
    return conversion(s, messages).run();
}
