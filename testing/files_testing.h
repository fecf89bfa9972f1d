#pragma once
// Fault seam on the host's file services for tests and benchmarks: counts of the
// calls made, and a fault that makes one chosen write or set-length call fail
// as a full disk would.
#include <stdint.h>

struct file_call_counts {
    uint64_t reads;
    uint64_t writes;
    uint64_t set_lengths;
};

file_call_counts file_counts();
void file_reset_counts();

// The n-th file_write or file_set_length call from now on (1 = the next one)
// fails: a write stores only half its bytes, a set-length changes nothing.
// 0 clears the fault. The fault fires once.
void file_fail_change_at(uint64_t n);

// file_open_read of exactly this path fails as if the file could not be
// opened; nullptr clears it.
void file_fail_open_read_of(const char* path);

// The n-th file_close call from now on fails (the file is closed all the same,
// as when its last data could not be stored). 0 clears it.
void file_fail_close_at(uint64_t n);

// How long file_lock waits for another holder (10 s unless set).
void file_set_lock_wait(uint32_t milliseconds);
