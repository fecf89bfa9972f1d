#pragma once
// A watcher on the host's file services, told of every call that reads or
// changes a file and asked whether that call fails, as a full disk or a refused
// open would make it. The programs run without one; tests and benchmarks
// install theirs (testing/files_testing.h) to count calls and inject faults.
#include <stdint.h>

class file_watch {
public:
    virtual ~file_watch() = default;
    // file_open_read of `path`: true makes it fail as access denied.
    virtual bool open_read_fails(const char* path) = 0;
    virtual void on_read() = 0;
    // file_write: true makes it store only half its bytes and fail as a full disk.
    virtual bool write_fails() = 0;
    // file_set_length: true makes it change nothing and fail as a full disk.
    virtual bool set_length_fails() = 0;
    // file_close, after the file is closed: true makes it report failure.
    virtual bool close_fails() = 0;
    // How long file_lock waits for another holder, given the standard wait.
    virtual uint32_t lock_wait_ms(uint32_t standard_ms) = 0;
};

// Makes `watch` the one the file services tell and returns the one it replaces;
// nullptr removes it.
file_watch* host_install_file_watch(file_watch* watch);
