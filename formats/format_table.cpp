// The formats by extension and by name, letter case ignored.
#include <cctype>

#include "formats/formats.h"

namespace {
// True only when both strings match character for character, ignoring case, and end together:
// ".sbi" against ".SBI" is true, but ".sb" against ".SBI" is false because right[i] is then 'I',
// not '\0'.
bool same_text_ignoring_case(const std::string& left, const char* right)
{
    size_t i = 0;
    for (; i < left.size() && right[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(left[i])) != std::tolower(static_cast<unsigned char>(right[i])))
            return false;
    return i == left.size() && right[i] == '\0';
}
}

const format_description& describe(file_format format)
{
    for (const auto& row : format_table)
        if (row.format == format)
            return row;
    // A value found in no row falls back to the first row, the .INS format.
    return format_table[0];
}

bool format_of_path(const std::string& path, file_format& format)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory name, so "dir.v2/file" has no extension
    // and is refused.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    const std::string extension = path.substr(dot);
    for (const auto& row : format_table)
        if (same_text_ignoring_case(extension, row.extension)) {
            format = row.format;
            return true;
        }
    return false;
}

bool format_of_name(const std::string& name, file_format& format)
{
    // One leading dot is dropped, so ".sbi" matches the name "sbi".
    const std::string bare = !name.empty() && name[0] == '.' ? name.substr(1) : name;
    for (const auto& row : format_table)
        if (same_text_ignoring_case(bare, row.name)) {
            format = row.format;
            return true;
        }
    return false;
}
