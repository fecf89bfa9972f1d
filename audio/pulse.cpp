#include <pulse/pulseaudio.h>

#include <vector>

#include "audio/devices.h"
#include "audio/stand_in.h"

namespace {
constexpr uint32_t bytes_per_sample = 2;
constexpr uint32_t samples_per_ms = opl2_sample_rate / 1000;
// Playback starts once a fifth of the queue is there.
constexpr uint32_t start_share = 5;
// No wait on the server is unbounded: connecting, a full buffer that does not
// drain, and the final drain each give up after this.
constexpr pa_usec_t patience_usec = 2 * PA_USEC_PER_SEC;
// How often a waiting caller wakes up to look at the clock.
constexpr pa_usec_t wake_interval_usec = 100 * PA_USEC_PER_MSEC;

class pulse_device final : public audio_out {
public:
    ~pulse_device() override
    {
        finish();
        if (loop)
            pa_threaded_mainloop_free(loop);
    }

    // Whether the server answered, and when it did not, whether one was there.
    enum class outcome { playing, no_server, not_answering };
    outcome connect(audio_queue queue);

    void write(const int16_t* samples, size_t count) override;
    bool live() const override { return true; }
    uint64_t played() override;
    void finish() override;

private:
    static void on_context_state(pa_context*, void* self) { static_cast<pulse_device*>(self)->wake(); }
    static void on_stream_state(pa_stream*, void* self) { static_cast<pulse_device*>(self)->wake(); }
    static void on_stream_request(pa_stream*, size_t, void* self) { static_cast<pulse_device*>(self)->wake(); }
    static void on_drained(pa_stream*, int, void* self)
    {
        auto* device = static_cast<pulse_device*>(self);
        device->drained = true;
        device->wake();
    }
    static void on_wake_timer(pa_mainloop_api*, pa_time_event* timer, const timeval*, void* self)
    {
        auto* device = static_cast<pulse_device*>(self);
        pa_context_rttime_restart(device->context, timer, pa_rtclock_now() + wake_interval_usec);
        device->wake();
    }

    void wake() { pa_threaded_mainloop_signal(loop, 0); }
    pa_mainloop_api* context_api() { return pa_threaded_mainloop_get_api(loop); }
    void size_blocks(const pa_buffer_attr* granted)
    {
        const size_t request = granted ? granted->minreq / bytes_per_sample : 0;
        const size_t queue = granted ? granted->tlength / bytes_per_sample : 0;
        block_samples = request < 64 ? 64 : request > 4096 ? 4096 : request;
        hungry_room_samples = queue > 2 * block_samples ? queue / 2 : block_samples;
        pending.reserve(block_samples);
    }
    bool stream_playing() const { return stream && pa_stream_get_state(stream) == PA_STREAM_READY; }
    uint64_t device_position();
    // Called with the loop locked. Gives the pending samples to the server:
    // all of them, waiting for room, when `must`; otherwise only when the server
    // runs short. False when the server was given up meanwhile.
    bool send_pending(bool must);
    // Called with the loop locked: the server is gone or stuck; the rest of the
    // run goes on silently at the same pace.
    void give_up();
    void close_server();

    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_time_event* wake_timer = nullptr;
    bool drained = false;
    bool finished = false;
    // Samples wait here until a block of about one server request is ready:
    // the many small pieces handed over between port accesses then cost one
    // packet and one wake-up of the loop thread, not one each.
    std::vector<int16_t> pending;
    size_t block_samples = 0;
    // Below this much room the server is well fed and a short block can wait.
    size_t hungry_room_samples = 0;
    uint32_t target_queue_samples = 0;
    uint64_t accepted = 0;  // samples handed to write(), pending ones included
    uint64_t sent = 0;      // samples given to the server
    uint64_t last_played = 0;
    audio_stand_in stand_in;
};

pulse_device::outcome pulse_device::connect(audio_queue queue)
{
    target_queue_samples = audio_queue_ms(queue) * samples_per_ms;
    loop = pa_threaded_mainloop_new();
    if (!loop)
        return outcome::no_server;
    pa_threaded_mainloop_lock(loop);
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, audio_program_name());
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
    context = pa_context_new_with_proplist(context_api(), audio_program_name(), properties);
    pa_proplist_free(properties);
    bool ready = false;
    bool timed_out = false;
    // No autospawn: with no server running the program plays on without one
    // rather than leaving a daemon of its own behind.
    if (context)
        pa_context_set_state_callback(context, on_context_state, this);
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0
        && pa_threaded_mainloop_start(loop) >= 0) {
        wake_timer = pa_context_rttime_new(context, pa_rtclock_now() + wake_interval_usec, on_wake_timer, this);
        const pa_usec_t deadline = pa_rtclock_now() + patience_usec;
        pa_context_state_t state;
        while ((state = pa_context_get_state(context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state)
               && pa_rtclock_now() < deadline)
            pa_threaded_mainloop_wait(loop);

        timed_out = PA_CONTEXT_IS_GOOD(state) && state != PA_CONTEXT_READY;
        if (state == PA_CONTEXT_READY) {
            const pa_sample_spec format{PA_SAMPLE_S16NE, opl2_sample_rate, 1};
            pa_buffer_attr buffer;
            buffer.maxlength = uint32_t(-1);
            buffer.tlength = target_queue_samples * bytes_per_sample;
            buffer.prebuf = target_queue_samples / start_share * bytes_per_sample;
            buffer.minreq = uint32_t(-1);
            buffer.fragsize = uint32_t(-1);
            stream = pa_stream_new(context, audio_program_name(), &format, nullptr);
            if (stream) {
                pa_stream_set_state_callback(stream, on_stream_state, this);
                pa_stream_set_write_callback(stream, on_stream_request, this);
                // The server resamples the chip's rate; the position is
                // interpolated between its reports, so reading it costs no round trip.
                const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE
                                                     | PA_STREAM_ADJUST_LATENCY);
                if (pa_stream_connect_playback(stream, nullptr, &buffer, flags, nullptr, nullptr) >= 0) {
                    pa_stream_state_t stream_state;
                    while ((stream_state = pa_stream_get_state(stream)) != PA_STREAM_READY
                           && PA_STREAM_IS_GOOD(stream_state) && pa_rtclock_now() < deadline)
                        pa_threaded_mainloop_wait(loop);
                    ready = stream_state == PA_STREAM_READY;
                    timed_out = PA_STREAM_IS_GOOD(stream_state) && !ready;
                    if (ready)
                        size_blocks(pa_stream_get_buffer_attr(stream));
                }
            }
        }
    }
    if (!ready)
        close_server();
    pa_threaded_mainloop_unlock(loop);
    if (ready)
        return outcome::playing;
    pa_threaded_mainloop_stop(loop);
    return timed_out ? outcome::not_answering : outcome::no_server;
}

void pulse_device::write(const int16_t* samples, size_t count)
{
    if (finished)
        return;
    if (!stand_in.active()) {
        pa_threaded_mainloop_lock(loop);
        while (count > 0 && !stand_in.active()) {
            const size_t room = block_samples - pending.size();
            const size_t taken = count < room ? count : room;
            pending.insert(pending.end(), samples, samples + taken);
            samples += taken;
            count -= taken;
            accepted += taken;
            // A full block waits for room on the server: that is what paces the program.
            if (pending.size() == block_samples)
                send_pending(true);
        }
        if (!pending.empty() && !stand_in.active())
            send_pending(false);
        pa_threaded_mainloop_unlock(loop);
    }
    if (stand_in.active()) {
        accepted += count;
        stand_in.write(count, target_queue_samples);
    }
}

bool pulse_device::send_pending(bool must)
{
    pa_usec_t deadline = pa_rtclock_now() + patience_usec;
    while (!pending.empty()) {
        const size_t room_bytes = stream_playing() ? pa_stream_writable_size(stream) : size_t(-1);
        if (room_bytes == size_t(-1)) {
            give_up();
            return false;
        }
        const size_t room = room_bytes / bytes_per_sample;
        if (!must && room < hungry_room_samples)
            return true;
        if (room == 0) {
            if (pa_rtclock_now() >= deadline) {
                give_up();
                return false;
            }
            pa_threaded_mainloop_wait(loop);
            continue;
        }
        const size_t count = room < pending.size() ? room : pending.size();
        if (pa_stream_write(stream, pending.data(), count * bytes_per_sample, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            give_up();
            return false;
        }
        pending.erase(pending.begin(), pending.begin() + ptrdiff_t(count));
        sent += count;
        deadline = pa_rtclock_now() + patience_usec;
    }
    return true;
}

uint64_t pulse_device::device_position()
{
    pa_usec_t time = 0;
    if (!stream_playing() || pa_stream_get_time(stream, &time) < 0)
        return last_played;
    // Whole seconds and the rest apart, so that no product overflows.
    const uint64_t seconds = time / PA_USEC_PER_SEC;
    const uint64_t rest = time % PA_USEC_PER_SEC;
    return seconds * opl2_sample_rate + rest * opl2_sample_rate / PA_USEC_PER_SEC;
}

uint64_t pulse_device::played()
{
    uint64_t position;
    if (finished) {
        position = accepted;
    } else if (stand_in.active()) {
        position = stand_in.played();
    } else {
        pa_threaded_mainloop_lock(loop);
        // A caller that looks at the clock rather than writing must not leave
        // the server short of what it holds.
        if (!pending.empty())
            send_pending(false);
        position = stand_in.active() ? stand_in.played() : device_position();
        if (!stand_in.active() && position > sent)
            position = sent;  // what the server has not been given cannot have sounded
        pa_threaded_mainloop_unlock(loop);
    }
    // A position never goes back, whatever the interpolation says.
    if (position > accepted)
        position = accepted;
    if (position > last_played)
        last_played = position;
    return last_played;
}

void pulse_device::give_up()
{
    if (stand_in.active())
        return;
    const uint64_t position = device_position();
    stand_in.start(position < sent ? position : sent, accepted);
    pending.clear();
    close_server();
}

void pulse_device::close_server()
{
    if (wake_timer) {
        context_api()->time_free(wake_timer);
        wake_timer = nullptr;
    }
    if (stream) {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }
    if (context) {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }
}

void pulse_device::finish()
{
    if (finished || !loop)
        return;
    pa_threaded_mainloop_lock(loop);
    if (stream_playing() && send_pending(true)) {
        // Let what is queued sound out, but no longer than the queue lasts and a margin.
        drained = false;
        if (pa_operation* drain = pa_stream_drain(stream, on_drained, this)) {
            const pa_usec_t deadline = pa_rtclock_now() + patience_usec;
            while (!drained && stream_playing() && pa_rtclock_now() < deadline)
                pa_threaded_mainloop_wait(loop);
            if (pa_operation_get_state(drain) == PA_OPERATION_RUNNING)
                pa_operation_cancel(drain);
            pa_operation_unref(drain);
        }
    }
    close_server();
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    finished = true;
}
}

std::unique_ptr<audio_out> audio_open_pulse(bool* server_stuck, audio_queue queue)
{
    auto device = std::make_unique<pulse_device>();
    const auto result = device->connect(queue);
    *server_stuck = result == pulse_device::outcome::not_answering;
    if (result != pulse_device::outcome::playing)
        return nullptr;
    return device;
}
