#pragma once
// The queue between the program and a board: each register write leaves for the
// board when the real clock reaches the bus time it was made at, measured from
// the moment the pacer began. The queue absorbs bursts (a timbre load is dozens
// of writes in a millisecond of bus time); when it is full the program waits, so
// writes go out in order and late, never dropped, and no write waits longer than
// it takes the link to carry a full queue.
#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "card/board_link.h"

class link_pacer {
public:
    static constexpr size_t default_capacity = 256;

    // `link` stays owned by the caller and must have been started.
    explicit link_pacer(board_link& link, size_t capacity = default_capacity);
    ~link_pacer();
    link_pacer(const link_pacer&) = delete;
    link_pacer& operator=(const link_pacer&) = delete;

    // Bus time 0 is now; the sender starts.
    void begin();
    // Real time since begin().
    uint64_t elapsed_ns() const;
    // Queues a write due at `bus_ns`; waits while the queue is full. False once
    // the link has failed (`failure` says why); the write is then not sent.
    bool push(uint64_t bus_ns, link_write write);
    // Sends everything queued, each at its time, and stops the sender.
    void finish();

    bool failed() const;
    std::string failure() const;
    // How late the latest write left compared to its bus time, at worst.
    uint64_t worst_lag_ns() const;
    uint64_t writes_sent() const;

private:
    struct queued_write {
        uint64_t due_ns;
        link_write write;
    };

    void run();

    board_link& link;
    std::vector<queued_write> ring;
    size_t head = 0;
    size_t count = 0;
    uint64_t origin_ns = 0;
    bool stopping = false;
    bool link_failed = false;
    std::string failure_text;
    uint64_t worst_lag = 0;
    uint64_t sent = 0;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::thread sender;
};

uint64_t link_monotonic_ns();
