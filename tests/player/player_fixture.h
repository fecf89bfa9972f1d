#pragma once
// The player over a real driver at its initial state, a recording bus at 0x388
// and a scripted machine; songs are built from their event bytes.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/fm_driver.h"
#include "player/song_player.h"
#include "testing/fm_driver_testing.h"
#include "testing/recording_bus.h"
#include "tests/player/scripted_machine.h"

using bytes = std::vector<uint8_t>;

// A song image: header chunk (format 0), then one track chunk holding `events`.
// Header lengths above 6 are padded with zero bytes.
inline bytes song_image(const bytes& events, uint16_t division = 420, uint32_t header_length = 6,
                        uint16_t tracks = 1)
{
    bytes image = {'M', 'T', 'h', 'd'};
    for (int shift = 24; shift >= 0; shift -= 8)
        image.push_back(static_cast<uint8_t>(header_length >> shift));
    image.insert(image.end(), {0x00, 0x00, static_cast<uint8_t>(tracks >> 8), static_cast<uint8_t>(tracks),
                               static_cast<uint8_t>(division >> 8), static_cast<uint8_t>(division)});
    for (uint32_t pad = 6; pad < header_length; ++pad)
        image.push_back(0);
    image.insert(image.end(), {'M', 'T', 'r', 'k'});
    const uint32_t track_length = static_cast<uint32_t>(events.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        image.push_back(static_cast<uint8_t>(track_length >> shift));
    image.insert(image.end(), events.begin(), events.end());
    return image;
}

inline bytes operator+(bytes left, const bytes& right)
{
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

// Delta-time 0 and an end of track.
inline const bytes end_of_track = {0x00, 0xFF, 0x2F, 0x00};

// A maker's meta event at delta-time 0 with its declared length and data from byte 5.
inline bytes maker_event(uint16_t type, const bytes& data, uint8_t declared_length)
{
    bytes event = {0x00, 0xFF, 0x7F, declared_length, 0x00, 0x00, 0x3F,
                   static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type)};
    return event + data;
}

class player_test : public ::testing::Test {
protected:
    player_test() : bus_installation_(bus_), machine_installation_(machine_)
    {
        fm_reset_state();
        io_port = default_io_port;
        fm_init();
        bus_.clear();
    }
    ~player_test() override
    {
        song_stop();
        // A song must not outlive its bytes: point the player at an empty image.
        song_start(nullptr, 0);
        fm_reset_state();
    }

    // Plays `image` from a heap block of exactly its size, so that any read past
    // its end is caught by the address sanitizer.
    void play(const bytes& image)
    {
        image_size_ = image.size();
        image_ = std::make_unique<uint8_t[]>(image_size_ ? image_size_ : 1);
        std::copy(image.begin(), image.end(), image_.get());
        song_play(image_.get(), static_cast<uint32_t>(image_size_));
        bus_.clear();
    }

    // One song_step; returns the number of times it read the tick counter.
    size_t step()
    {
        const size_t before = machine_.tick_reads;
        song_step();
        return machine_.tick_reads - before;
    }

    // fm_set_volume calls for a melodic voice since the bus was last cleared:
    // each one, and nothing else the player causes, rewrites the carrier's level.
    int volume_calls(uint8_t voice) const
    {
        const uint8_t carrier_level = static_cast<uint8_t>(0x40 + slot_offset[voice_slots[0][voice][1]]);
        int calls = 0;
        for (const register_write& write : bus_.register_writes())
            if (write.reg == carrier_level)
                ++calls;
        return calls;
    }

    // The MIDI note a melodic voice was last given (the driver keeps it from C0 up).
    static int sounding_note(uint8_t voice) { return voice_keyon[voice] ? voice_note[voice] + 12 : -1; }

    recording_bus bus_;
    scripted_machine machine_;
    std::unique_ptr<uint8_t[]> image_;
    size_t image_size_ = 0;

private:
    scoped_bus bus_installation_;
    scoped_machine machine_installation_;
};
