/*
 * Finds the distinct instruments a captured register script plays by replaying its writes into a
 * shadow of the chip's 256 registers. Each rising key-on bit of a melodic channel, and each drum
 * bit newly set in the rhythm register while rhythm mode is on, snapshots the operator and
 * connection registers in force into an instrument. The keyed lambda files each snapshot under a
 * sound_key that leaves out the heard operators' attenuation. A repeat raises a count and keeps
 * the louder level, while a new sound takes the next GRAB name, its sample time and its channel.
 */
#include "capture/grab.h"

#include <stdio.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "chip/opl2.h"
#include "chip/opl2_registers.h"
#include "driver/fm_compose.h"
#include "driver/fm_tables.h"

namespace {

constexpr uint8_t connection_opl2_bits = 0x0F;
constexpr uint8_t rhythm_key_bits = 0x1F;

// The operator cells of the drums in rhythm mode, as register offsets: the
// bass drum is channel 6's pair, each other drum one operator.
constexpr uint8_t bass_drum_channel = 6;
struct drum_cell {
    rhythm_drum drum;
    // The drum's bit in the rhythm register; the drum is struck when this bit goes from clear to
    // set.
    uint8_t key_bit;
    uint8_t slot;     // driver slot of the operator (or of the bass drum's modulator)
    uint8_t channel;  // whose feedback/connection register applies
    const char* name;
};
// Snare and hi-hat share channel 7's connection register, and tom-tom and cymbal share channel
// 8's; the table order is also the order in which drums struck by one write are numbered.
constexpr drum_cell drum_cells[] = {
    {rhythm_drum::bass_drum, rhythm_key_bit[bass_drum_voice - first_percussion_voice],
     voice_slots[rhythm_layout][bass_drum_voice][0], 6, "bass drum"},
    {rhythm_drum::snare_drum, rhythm_key_bit[snare_drum_voice - first_percussion_voice],
     voice_slots[rhythm_layout][snare_drum_voice][0], 7, "snare drum"},
    {rhythm_drum::tom_tom, rhythm_key_bit[tom_tom_voice - first_percussion_voice],
     voice_slots[rhythm_layout][tom_tom_voice][0], 8, "tom-tom"},
    {rhythm_drum::cymbal, rhythm_key_bit[cymbal_voice - first_percussion_voice],
     voice_slots[rhythm_layout][cymbal_voice][0], 8, "cymbal"},
    {rhythm_drum::hi_hat, rhythm_key_bit[hi_hat_voice - first_percussion_voice],
     voice_slots[rhythm_layout][hi_hat_voice][0], 7, "hi-hat"},
};

struct chip_registers {
    uint8_t value[256] = {};

    fm_operator operator_at(uint8_t slot) const
    {
        const uint8_t offset = slot_offset[slot];
        fm_operator op;
        op.characteristic = value[reg_flags_multiple + offset];
        op.level = value[reg_level + offset];
        op.attack_decay = value[reg_attack_decay + offset];
        op.sustain_release = value[reg_sustain_release + offset];
        // Without the waveform enable every operator plays a sine, whatever E0 holds.
        op.wave = (value[reg_test] & test_waveform_enable) ? fm_compose_waveform(value[reg_waveform + offset]) : 0;
        return op;
    }

    uint8_t connection(uint8_t channel) const { return value[reg_connection + channel] & connection_mask; }
};

// A sound's identity: its drum and its registers with the heard operators'
// attenuation left out.
using sound_key = std::tuple<uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                             uint8_t, uint8_t, uint8_t>;

// Sounds whose heard operators differ only in attenuation get equal keys; an unheard modulator
// keeps its whole level in the key, since its level shapes the timbre rather than the volume.
sound_key key_of(const instrument& sound, bool modulator_heard)
{
    const fm_voice& v = sound.voices[0];
    const uint8_t modulator_level =
        modulator_heard ? static_cast<uint8_t>(v.modulator.level & ~attenuation_mask) : v.modulator.level;
    const uint8_t carrier_level = static_cast<uint8_t>(v.carrier.level & ~attenuation_mask);
    return {static_cast<uint8_t>(sound.drum), v.modulator.characteristic, modulator_level, v.modulator.attack_decay,
            v.modulator.sustain_release, v.modulator.wave, v.carrier.characteristic, carrier_level,
            v.carrier.attack_decay, v.carrier.sustain_release, v.carrier.wave, v.connection};
}

// Lower attenuation is louder; copying the whole byte changes only attenuation bits, because
// merged sounds share the other level bits through their equal keys.
void keep_louder(fm_operator& kept, const fm_operator& seen)
{
    if ((seen.level & attenuation_mask) < (kept.level & attenuation_mask))
        kept.level = seen.level;
}

const char* drum_name(rhythm_drum drum)
{
    for (const drum_cell& cell : drum_cells)
        if (cell.drum == drum)
            return cell.name;
    return "drum";
}

}  // namespace

bool grab_instruments(const chip_script& script, std::vector<grabbed_instrument>& grabbed, std::string& error)
{
    grabbed.clear();
    chip_registers regs;
    std::map<sound_key, size_t> known;
    // Waits are added before each write, so first_keyed is the sample at which the key-on write
    // lands.
    uint64_t now = 0;

    // Returns false only when a new sound would pass grab_max_instruments; repeats are still
    // counted at the limit.
    auto keyed = [&](instrument sound, bool modulator_heard, uint8_t channel) {
        const sound_key key = key_of(sound, modulator_heard);
        const auto found = known.find(key);
        if (found != known.end()) {
            grabbed_instrument& kept = grabbed[found->second];
            ++kept.key_ons;
            keep_louder(kept.sound.voices[0].carrier, sound.voices[0].carrier);
            if (modulator_heard)
                keep_louder(kept.sound.voices[0].modulator, sound.voices[0].modulator);
            return true;
        }
        if (grabbed.size() == grab_max_instruments) {
            error = "more than " + std::to_string(grab_max_instruments) + " distinct sounds";
            return false;
        }
        char name[32];
        // The count before the push is the new index, so the first sound is GRAB001; from 999
        // sounds on the format widens, giving GRAB1000, and the cap ends at GRAB9999, eight
        // characters.
        snprintf(name, sizeof name, grabbed.size() < 999 ? "GRAB%03zu" : "GRAB%04zu", grabbed.size() + 1);
        sound.name = name;
        known.emplace(key, grabbed.size());
        grabbed.push_back({sound, now, channel, 1});
        return true;
    };

    // The rhythm-mode bass drum uses this too, as it plays channel 6's operator pair.
    auto melodic_sound = [&](uint8_t channel, rhythm_drum drum) {
        instrument sound;
        const uint8_t* slots = voice_slots[melodic_layout][channel];
        sound.voices[0].modulator = regs.operator_at(slots[0]);
        sound.voices[0].carrier = regs.operator_at(slots[1]);
        sound.voices[0].connection = regs.connection(channel);
        sound.drum = drum;
        return sound;
    };

    for (const chip_command& command : script.commands) {
        now += command.wait_samples;
        if (!command.write)
            continue;
        // Taken before the overwrite so a key-on edge or a newly set drum bit can be told from a
        // rewrite.
        const uint8_t before = regs.value[command.reg];
        regs.value[command.reg] = command.value;
        // Read after the write, so a write that turns rhythm mode on and sets drum bits together
        // strikes those drums.
        const bool rhythm_mode = regs.value[reg_rhythm] & rhythm_mode_bit;

        if (command.reg >= reg_keyon_block && command.reg < reg_keyon_block + channel_count) {
            const auto channel = static_cast<uint8_t>(command.reg - reg_keyon_block);
            // Rewriting the register with the key-on bit still set, for example to change the
            // block, strikes nothing.
            const bool rising = (command.value & keyon_bit) && !(before & keyon_bit);
            // In rhythm mode channels 6-8 belong to the drums, keyed from 0xBD.
            if (!rising || (rhythm_mode && channel >= first_percussion_voice))
                continue;
            instrument sound = melodic_sound(channel, rhythm_drum::none);
            // With additive connection the modulator is heard too, so its attenuation leaves the
            // key as well.
            const bool additive = sound.voices[0].connection & additive_bit;
            if (!keyed(sound, additive, channel))
                return false;
        } else if (command.reg == reg_rhythm && rhythm_mode) {
            // If rhythm mode was off before this write, no drum counts as held, so every drum bit
            // set now is struck.
            const uint8_t held = (before & rhythm_mode_bit) ? before & drum_keys_mask : 0;
            const uint8_t struck = command.value & drum_keys_mask & ~held;
            for (const drum_cell& cell : drum_cells) {
                if (!(struck & cell.key_bit))
                    continue;
                instrument sound;
                bool heard_modulator = false;
                if (cell.drum == rhythm_drum::bass_drum) {
                    sound = melodic_sound(bass_drum_channel, cell.drum);
                    heard_modulator = sound.voices[0].connection & additive_bit;
                } else {
                    // A single-operator drum keeps its operator in the modulator's
                    // place, where the driver loads a drum timbre from; it is heard.
                    sound.voices[0].modulator = regs.operator_at(cell.slot);
                    sound.voices[0].connection = regs.connection(cell.channel);
                    sound.drum = cell.drum;
                    heard_modulator = true;
                }
                if (!keyed(sound, heard_modulator, cell.channel))
                    return false;
            }
        }
    }
    return true;
}

std::string grab_listing_line(const grabbed_instrument& grabbed)
{
    char line[160];
    // first_keyed counts chip samples, so half the sample rate's worth of samples prints as 0.500
    // s.
    const double seconds = static_cast<double>(grabbed.first_keyed) / opl2_sample_rate;
    if (grabbed.sound.drum != rhythm_drum::none)
        snprintf(line, sizeof line, "%-8s percussive: %s (rhythm mode), first struck at %.3f s, %u times",
                 grabbed.sound.name.c_str(), drum_name(grabbed.sound.drum), seconds, grabbed.key_ons);
    else
        snprintf(line, sizeof line, "%-8s melodic, first keyed on channel %u at %.3f s, %u key-ons",
                 grabbed.sound.name.c_str(), grabbed.first_channel, seconds, grabbed.key_ons);
    return line;
}
