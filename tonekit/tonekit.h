#pragma once
// The bank tool: adds instrument files matching a wildcard to a bank, or
// extracts every name of a bank into NAME.INS files in the current directory.
#include <stddef.h>
#include <stdint.h>

#include "bank/bank.h"

// Room for one command-line text (bank name, pattern) and for a joined path:
// 99 characters and the terminator.
constexpr size_t tool_text_capacity = 100;

// What the add routines report back to the command.
constexpr int16_t tool_done = 0;
// A file was skipped (path too long, name or contents unusable, unreadable);
// the command ends with status 1.
constexpr int16_t tool_refused = 1;
// The bank could not be written; the command stops and keeps the bank as it was.
constexpr int16_t tool_write_failed = 2;

// Runs the whole command line (arguments after the program name) and gives the exit status.
int tool_run(int argument_count, const char* const* arguments);

// The pattern up to and including its last directory separator ('\', '/'
// where the machine uses it, ':' after a drive), or empty. 0 when it does not fit.
uint8_t tool_dir_part(const char* pattern, char* directory, size_t capacity);

// `before`, when given, is the bank as it was before this run: a name that is
// in `bank` but not in `before` was stored by an earlier file of this run, and
// tool_add_all names that file when a later one stores the name again
// (tool_add_file alone, which knows no earlier files, does not).
int16_t tool_add_all(const char* pattern, open_bank& bank, open_bank* before = nullptr);
int16_t tool_add_file(const char* directory, const char* file_name, open_bank& bank, open_bank* before = nullptr);
// tool_done, or tool_refused when some name could not be extracted in full.
int16_t tool_extract_all(open_bank& bank);
