// Call counts and injected faults on the host's file services, through the
// file watch they tell of every call.
#include "testing/files_testing.h"

#include <string>

#include "platform/posix/file_watch.h"

namespace {
class counting_watch final : public file_watch {
public:
    counting_watch() { host_install_file_watch(this); }
    ~counting_watch() override { host_install_file_watch(nullptr); }

    bool open_read_fails(const char* path) override { return unopenable_set && unopenable_path == path; }
    void on_read() override { ++counts.reads; }
    bool write_fails() override
    {
        ++counts.writes;
        return change_fault_fires();
    }
    bool set_length_fails() override
    {
        ++counts.set_lengths;
        return change_fault_fires();
    }
    bool close_fails() override { return close_calls_until_fault != 0 && --close_calls_until_fault == 0; }
    uint32_t lock_wait_ms(uint32_t standard_ms) override { return lock_wait_set ? lock_wait : standard_ms; }

    file_call_counts counts{};
    uint64_t change_calls_until_fault = 0;
    uint64_t close_calls_until_fault = 0;
    std::string unopenable_path;
    bool unopenable_set = false;
    uint32_t lock_wait = 0;
    bool lock_wait_set = false;

private:
    // True when this write or set-length call is the one chosen to fail.
    bool change_fault_fires()
    {
        if (change_calls_until_fault == 0)
            return false;
        return --change_calls_until_fault == 0;
    }
};

// Installed before main: a program that uses any of the calls below counts
// from its first file call on.
counting_watch watch;
}

file_call_counts file_counts()
{
    return watch.counts;
}

void file_reset_counts()
{
    watch.counts = {};
}

void file_fail_change_at(uint64_t n)
{
    watch.change_calls_until_fault = n;
}

void file_fail_open_read_of(const char* path)
{
    watch.unopenable_set = path != nullptr;
    watch.unopenable_path = path ? path : "";
}

void file_fail_close_at(uint64_t n)
{
    watch.close_calls_until_fault = n;
}

void file_set_lock_wait(uint32_t milliseconds)
{
    watch.lock_wait = milliseconds;
    watch.lock_wait_set = true;
}
