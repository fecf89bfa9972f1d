// The card on the host's bus: the driver's probe finds the emulated chip where it
// sits and nowhere else, register writes reach the chip, the sound and the
// capture at their bus time, and the settings install the card they name.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio/audio_out.h"
#include "capture/vgm_writer.h"
#include "card/card_bus.h"
#include "card/card_clock.h"
#include "driver/fm_driver.h"
#include "platform/machine.h"
#include "platform/ports.h"
#include "platform/posix/host_clock.h"
#include "testing/recording_bus.h"
#include "tests/capture/vgm_parse.h"

namespace {
constexpr uint64_t millisecond = 1'000'000;

TEST(card_bus, probe_finds_the_chip_at_its_base_port_only)
{
    struct probe_case { card_kind chip; uint16_t card_port; uint16_t probed_port; uint8_t found; };
    const probe_case cases[] = {
        {card_kind::emulated, 0x388, 0x388, 1},
        {card_kind::emulated, 0x220, 0x220, 1},
        {card_kind::emulated, 0x220, 0x388, 0},
        {card_kind::emulated, 0x388, 0x389, 0},
        {card_kind::none, 0x388, 0x388, 0},
    };
    for (const auto& c : cases) {
        card_bus bus(c.chip, c.card_port, nullptr, nullptr);
        scoped_bus installed(bus);
        EXPECT_EQ(fm_open(c.probed_port), c.found) << std::hex << c.card_port << " probed at " << c.probed_port;
    }
}

TEST(card_bus, every_other_port_floats_high)
{
    card_bus bus(card_kind::emulated, 0x388, nullptr, nullptr);
    unsigned answering = 0;
    for (unsigned port = 0; port <= 0xFFFF; ++port)
        if (port != 0x388 && bus.read(static_cast<uint16_t>(port)) != 0xFF)
            ++answering;
    EXPECT_EQ(answering, 0u);
    // The chip's status read has the undriven bits high and no timer flag.
    EXPECT_EQ(bus.read(0x388) & 0xE0, 0);

    card_bus empty(card_kind::none, 0x388, nullptr, nullptr);
    EXPECT_EQ(empty.read(0x388), 0xFF);
}

TEST(card_bus, every_access_takes_one_bus_cycle)
{
    card_bus bus(card_kind::emulated, 0x388, nullptr, nullptr);
    scoped_bus installed(bus);
    fm_write(0x20, 0x01);
    // An address write, 6 reads, a data write, 35 reads.
    EXPECT_EQ(bus.bus_time(), 43 * bus_access_ns);
    bus.advance_to(millisecond);
    EXPECT_EQ(bus.bus_time(), millisecond);
    EXPECT_EQ(bus.samples_rendered(), card_samples_at(millisecond));
    bus.advance_to(millisecond / 2);  // time never runs back
    EXPECT_EQ(bus.bus_time(), millisecond);
}

class sample_recorder final : public audio_out {
public:
    void write(const int16_t* data, size_t count) override { samples.insert(samples.end(), data, data + count); }
    bool live() const override { return false; }
    uint64_t played() override { return samples.size(); }
    void finish() override {}
    std::vector<int16_t> samples;
};

// A sine on channel 0 at full level, keyed on by the last write.
void play_tone()
{
    const uint8_t tone[][2] = {
        {0x20, 0x01}, {0x23, 0x01}, {0x40, 0x3F}, {0x43, 0x00}, {0x60, 0xF0}, {0x63, 0xF0},
        {0x80, 0x00}, {0x83, 0x00}, {0xC0, 0x01}, {0xA0, 0x41}, {0xB0, 0x32},
    };
    for (const auto& write : tone)
        fm_write(write[0], write[1]);
}

TEST(card_bus, register_writes_sound_and_are_captured_at_their_bus_time)
{
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("velto_" + std::to_string(getpid()) + "_bus.vgm")).string();
    sample_recorder audio;
    vgm_writer capture;
    std::string error;
    ASSERT_TRUE(capture.open(path, error)) << error;
    uint64_t key_on_time = 0;
    {
        card_bus bus(card_kind::emulated, 0x388, &audio, &capture);
        scoped_bus installed(bus);
        ASSERT_EQ(fm_open(0x388), 1);
        bus.advance_to(100 * millisecond);
        play_tone();
        // The key-on is the last write's data access, 35 status reads before the end.
        key_on_time = bus.bus_time() - 35 * bus_access_ns;
        bus.advance_to(200 * millisecond);
        bus.flush_audio();
        capture.finish(bus.bus_time());
    }
    const uint64_t key_on_sample = card_samples_at(key_on_time);
    ASSERT_EQ(audio.samples.size(), card_samples_at(200 * millisecond));
    size_t first_sound = 0;
    while (first_sound < audio.samples.size() && audio.samples[first_sound] == 0)
        ++first_sound;
    // The chip's attack needs a few samples to be heard; never before the write.
    EXPECT_GE(first_sound, key_on_sample);
    EXPECT_LE(first_sound, key_on_sample + 8);

    const vgm_file file = vgm_parse(read_file_bytes(path));
    std::filesystem::remove(path);
    ASSERT_EQ(file.problem, "");
    ASSERT_FALSE(file.writes.empty());
    const vgm_write& last = file.writes.back();
    EXPECT_EQ(last.reg, 0xB0);
    EXPECT_EQ(last.value, 0x32);
    EXPECT_EQ(last.sample, vgm_samples_at(key_on_time));
    EXPECT_EQ(file.total_samples, vgm_samples_at(200 * millisecond));
}

TEST(card_bus, unattended_clock_runs_on_bus_time)
{
    card_bus bus(card_kind::emulated, 0x388, nullptr, nullptr);
    virtual_card_clock clock(bus, 10 * millisecond);
    EXPECT_TRUE(clock.unattended());
    EXPECT_EQ(clock.now(), 0u);
    for (int moment = 1; moment < 10; ++moment) {
        clock.poll_moment();
        EXPECT_EQ(clock.now(), moment * millisecond);
        EXPECT_FALSE(clock.time_is_up());
    }
    clock.poll_moment();
    EXPECT_TRUE(clock.time_is_up());
}

// A sound device that plays exactly as far as the test says.
class scripted_device final : public audio_out {
public:
    void write(const int16_t*, size_t count) override { received += count; }
    bool live() const override { return true; }
    uint64_t played() override { return position; }
    void finish() override {}
    uint64_t received = 0;
    uint64_t position = 0;
};

TEST(card_bus, live_device_paces_the_clock_and_is_fed_ahead)
{
    scripted_device device;
    card_bus bus(card_kind::emulated, 0x388, &device, nullptr);
    live_card_clock clock(bus, device, live_lead_ns(audio_queue::song));
    const uint64_t start = clock.now();
    clock.poll_moment();
    EXPECT_EQ(clock.now(), start);
    // The chip renders ahead of the device so that it never runs dry.
    const uint64_t lead = device.received;
    EXPECT_GE(lead, card_samples_at(20 * millisecond));
    EXPECT_LE(lead, card_samples_at(200 * millisecond));

    // Accesses move the clock on until the next look at the device.
    bus.read(0x388);
    bus.read(0x388);
    EXPECT_EQ(clock.now(), start + 2 * bus_access_ns);

    device.position = opl2_sample_rate;  // one second played
    clock.poll_moment();
    EXPECT_EQ(clock.now(), start + 1'000'000'000);
    EXPECT_EQ(device.received, opl2_sample_rate + lead);
    EXPECT_EQ(device.received, bus.samples_rendered());

    // A device that falls behind the accesses counted so far never turns the clock back.
    bus.advance_to(bus.bus_time() + 50 * millisecond);
    const uint64_t before_look = clock.now();
    clock.poll_moment();
    EXPECT_GE(clock.now(), before_look);
}

TEST(card_bus, a_keyboard_renders_less_far_ahead_than_a_song_and_within_its_device_queue)
{
    size_t leads[2] = {};
    const audio_queue queues[2] = {audio_queue::song, audio_queue::keyboard};
    for (int i = 0; i < 2; ++i) {
        scripted_device device;
        card_bus bus(card_kind::emulated, 0x388, &device, nullptr);
        live_card_clock clock(bus, device, live_lead_ns(queues[i]));
        clock.poll_moment();
        leads[i] = device.received;
        // Handing the lead over never waits on a full device queue.
        EXPECT_LT(leads[i], card_samples_at(audio_queue_ms(queues[i]) * millisecond));
    }
    EXPECT_LT(leads[1], leads[0] / 2);
    EXPECT_GE(leads[1], card_samples_at(5 * millisecond));
}

TEST(card_bus, live_device_that_waits_to_be_filled_is_fed_by_the_real_clock)
{
    // A device that starts only once its buffer is full never moves if the chip
    // renders no further than its lead.
    scripted_device device;
    card_bus bus(card_kind::emulated, 0x388, &device, nullptr);
    live_card_clock clock(bus, device, live_lead_ns(audio_queue::song));
    clock.poll_moment();
    const uint64_t lead = device.received;
    for (int look = 0; look < 4; ++look) {
        timespec moment{0, 30 * static_cast<long>(millisecond)};
        nanosleep(&moment, nullptr);
        clock.poll_moment();
    }
    EXPECT_GT(device.received, lead + card_samples_at(30 * millisecond));
    // The tick counter still follows the device, which has not played anything.
    const uint64_t start = clock.now();
    clock.poll_moment();
    EXPECT_EQ(clock.now(), start);
}

// The settings install the card they name; a scoped environment for machine_open.
class card_environment : public ::testing::Test {
protected:
    void set(const char* name, const char* value)
    {
        setenv(name, value, 1);
        names.push_back(name);
    }
    void TearDown() override
    {
        machine_close();
        for (const char* name : names)
            unsetenv(name);
    }
    std::vector<const char*> names;
};

TEST_F(card_environment, card_port_setting_moves_the_card)
{
    set("VELTO_AUDIO", "none");
    set("VELTO_CARD_PORT", "220");
    ASSERT_EQ(machine_open(), 0);
    EXPECT_EQ(fm_open(0x220), 1);
    EXPECT_EQ(fm_open(0x388), 0);
}

TEST_F(card_environment, no_card_answers_nowhere)
{
    set("VELTO_CARD", "none");
    ASSERT_EQ(machine_open(), 0);
    EXPECT_EQ(fm_open(0x388), 0);
    EXPECT_EQ(port_read(0x388), 0xFF);
}

TEST_F(card_environment, malformed_settings_refuse_to_open)
{
    const char* refused[][2] = {
        {"VELTO_CARD", "sb16"}, {"VELTO_CARD_PORT", "3g8"}, {"VELTO_STOP_AFTER", "soon"},
        {"VELTO_AUDIO", "speaker"}, {"VELTO_CAPTURE", "/nonexistent-directory/x.vgm"},
    };
    for (const auto& setting : refused) {
        set("VELTO_AUDIO", "none");
        set(setting[0], setting[1]);
        testing::internal::CaptureStderr();
        EXPECT_NE(machine_open(), 0) << setting[0] << "=" << setting[1];
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(message.empty()) << setting[0];
        machine_close();
        unsetenv(setting[0]);
    }
}

TEST_F(card_environment, unattended_run_starts_at_midnight_and_stops_itself)
{
    set("VELTO_AUDIO", "none");
    set("VELTO_STOP_AFTER", "0.5");
    ASSERT_EQ(machine_open(), 0);
    const bios_ticks start = machine_ticks();
    EXPECT_EQ(start.high, 0);
    EXPECT_LE(start.low, 1);
    unsigned key_tests = 0;
    while (!machine_key_waiting())
        ++key_tests;
    // One millisecond passes per key test; the first tick read took one too.
    EXPECT_EQ(key_tests, 498u);
    EXPECT_EQ(machine_read_key(), ' ');
    EXPECT_EQ(machine_key_waiting(), 0);
}
}
