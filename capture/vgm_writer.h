#pragma once
// A capture of every register write the card receives, as a VGM file (version
// 1.51, YM3812 at 3,579,545 Hz). The file is written as the run goes and is a
// complete, playable file at every flush point, so a run that is killed still
// leaves one that plays up to its last flush.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "capture/vgm.h"

// The header of a file of `file_size` bytes (the end mark included) whose
// waits add up to `total_samples`; the commands start right after it.
void vgm_pack_header(uint8_t* header, uint64_t file_size, uint64_t total_samples);

// Appends the commands for a wait of `samples` to `out`.
void vgm_encode_wait(uint64_t samples, std::vector<uint8_t>& out);

// The number of 44,100 Hz samples from the start of the run to `nanoseconds`,
// rounded down; whole waits taken between such positions never drift.
uint64_t vgm_samples_at(uint64_t nanoseconds);

class vgm_writer {
public:
    vgm_writer() = default;
    vgm_writer(const vgm_writer&) = delete;
    vgm_writer& operator=(const vgm_writer&) = delete;
    ~vgm_writer();

    // Creates (or empties) the file and writes its header. On failure returns
    // false with a message.
    bool open(const std::string& path, std::string& error);
    bool is_open() const { return fd >= 0; }
    // True once some of the run could not be stored (the file then ends where
    // the last complete flush ended).
    bool incomplete() const { return failed; }

    // One register write at `nanoseconds` of bus time (never earlier than the last).
    void write_register(uint64_t nanoseconds, uint8_t reg, uint8_t value);
    // Writes what is buffered, with the end mark, and brings the header up to date.
    void flush();
    // Ends the data at `nanoseconds` and closes the file; a write that failed on
    // the way is told on standard error then. Safe to call more than once.
    void finish(uint64_t nanoseconds);

private:
    void advance_to(uint64_t nanoseconds);
    void write_header_counts();
    void end_at_last_flush();

    int fd = -1;
    std::string path;
    int write_error = 0;
    std::vector<uint8_t> pending;
    uint64_t samples_written = 0;   // waits emitted so far, in 44,100 Hz samples
    uint64_t data_end = vgm_header_size;  // where the next command goes in the file
    uint64_t last_flush_ns = 0;
    bool failed = false;
};
