/*
 * A sender thread drains a fixed ring of timed register writes into a board link, sending each
 * once the monotonic clock, counted from begin(), reaches its bus time. push() blocks the caller
 * while the ring is full. run() sleeps until the head write is due, then sends every write already
 * due, up to batch_limit, in one send. One mutex and one condition variable guard the ring, the
 * flags and the counters that both threads share. begin() must come before push(). finish() lets
 * the sender empty the ring before it stops, and a failed send empties the ring and makes every
 * later push() return false.
 */
#include "card/link_pacer.h"

#include <errno.h>
#include <signal.h>
#include <time.h>

uint64_t link_monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

namespace {
void sleep_until(uint64_t monotonic)
{
    const timespec until{static_cast<time_t>(monotonic / 1'000'000'000u),
                         static_cast<long>(monotonic % 1'000'000'000u)};
    // The deadline is absolute, so restarting after EINTR does not lengthen the sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}
}

// A capacity of zero becomes one slot, so the modulo in push() and run() never divides by zero.
link_pacer::link_pacer(board_link& link, size_t capacity) : link(link), ring(capacity > 0 ? capacity : 1) {}

link_pacer::~link_pacer()
{
    finish();
}

void link_pacer::begin()
{
    origin_ns = link_monotonic_ns();
    // The sender takes no signals: they belong to the program's own thread,
    // which acts on them at its next port access.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    // The new thread inherits the blocked mask, and the caller's own mask comes back right after.
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    sender = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

uint64_t link_pacer::elapsed_ns() const
{
    return link_monotonic_ns() - origin_ns;
}

bool link_pacer::push(uint64_t bus_ns, link_write write)
{
    std::unique_lock<std::mutex> held(lock);
    // A link failure also ends the wait, so a producer blocked on a full ring is never stuck
    // behind a dead sender.
    changed.wait(held, [&] { return count < ring.size() || link_failed; });
    if (link_failed)
        return false;
    // This is the slot after the last queued write, wrapping around: with 256 slots, head 250 and
    // count 10, it is slot 4.
    ring[(head + count) % ring.size()] = {bus_ns, write};
    ++count;
    changed.notify_all();
    return true;
}

void link_pacer::finish()
{
    {
        std::lock_guard<std::mutex> held(lock);
        stopping = true;
    }
    changed.notify_all();
    if (sender.joinable())
        sender.join();
}

void link_pacer::run()
{
    link_write batch[board_link::batch_limit];
    for (;;) {
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [&] { return count > 0 || stopping; });
        // Stopping ends the thread only once the ring is empty, so queued writes still leave at
        // their times.
        if (count == 0)
            return;
        const uint64_t due = ring[head].due_ns;
        if (elapsed_ns() < due) {
            // The sleep runs without the lock so push() can keep appending; the loop then checks
            // the head write again.
            held.unlock();
            sleep_until(origin_ns + due);
            continue;
        }
        // Everything already due leaves in one transfer.
        const uint64_t now = elapsed_ns();
        size_t taken = 0;
        while (count > 0 && taken < board_link::batch_limit && ring[head].due_ns <= now) {
            const uint64_t lag = now - ring[head].due_ns;
            if (lag > worst_lag)
                worst_lag = lag;
            batch[taken++] = ring[head].write;
            head = (head + 1) % ring.size();
            --count;
        }
        changed.notify_all();
        held.unlock();

        std::string error;
        // The transfer runs unlocked, and the slots it took are already free for push().
        const bool delivered = link.send(batch, taken, error);
        held.lock();
        if (!delivered) {
            link_failed = true;
            failure_text = error;
            // The queued writes are dropped, and push() returns false from here on.
            count = 0;
            changed.notify_all();
            return;
        }
        sent += taken;
    }
}

bool link_pacer::failed() const
{
    std::lock_guard<std::mutex> held(lock);
    return link_failed;
}

std::string link_pacer::failure() const
{
    std::lock_guard<std::mutex> held(lock);
    return failure_text;
}

uint64_t link_pacer::worst_lag_ns() const
{
    std::lock_guard<std::mutex> held(lock);
    return worst_lag;
}

uint64_t link_pacer::writes_sent() const
{
    std::lock_guard<std::mutex> held(lock);
    return sent;
}
