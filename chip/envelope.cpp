// The envelope generator.
#include "chip/envelope.h"

#include <bit>

#include "chip/register_decode.h"

namespace opl2_detail {

using namespace opl2_tables;

namespace {

constexpr uint8_t tremolo_top = 105;
constexpr uint8_t instant_attack_rate = 60;          // effective attack rates 60..63 attack at once on key-on

uint8_t effective_rate(uint8_t rate, uint8_t key_code)
{
    if (rate == 0)
        return no_rate;
    uint8_t high = static_cast<uint8_t>(rate + (key_code >> 2));
    if (high > 15)
        high = 15;
    return static_cast<uint8_t>(high * 4 + (key_code & 3));
}


// Whether a slot's envelope can change only by a step of its current rate: not
// in attack, its key as its state expects, decay short of the sustain level,
// and not in the band 504..510 that snaps to 511. Then a sample without a step
// leaves level and state alone, and the slot may skip the envelope logic.
bool envelope_idle(const opl2_operator& op)
{
    const uint32_t level = op.level;
    bool idle;
    switch (op.state) {
    case opl2_decay: idle = op.cache.key && (level >> 4) != op.cache.sustain_level; break;
    case opl2_sustain: idle = op.cache.key; break;
    case opl2_release: idle = !op.cache.key; break;
    default: idle = false; break;
    }
    return idle && (level < envelope_silent || level == level_max);
}

}  // namespace

uint16_t level_offset(const opl2_slot_registers& r)
{
    int key_scale = key_scale_rom[fnum(r) >> 6] - 8 * (8 - block(r));
    if (key_scale < 0)
        key_scale = 0;
    return static_cast<uint16_t>(key_scale * key_scale_multiplier[key_scale_level(r)] + 4 * total_level(r));
}

void effective_rates(const opl2_chip& chip, const opl2_slot_registers& r, uint8_t rates[4])
{
    const uint16_t f = fnum(r);
    const uint8_t note_bit = (chip.note_select & note_select_bit) ? (f >> 8) & 1 : (f >> 9) & 1;
    const uint8_t key_code = key_scale_rate(r) ? static_cast<uint8_t>(block(r) * 2 + note_bit) : block(r) >> 1;
    const uint8_t release = effective_rate(release_rate(r), key_code);
    rates[opl2_attack] = effective_rate(attack_rate(r), key_code);
    rates[opl2_decay] = effective_rate(decay_rate(r), key_code);
    rates[opl2_sustain] = sustaining(r) ? no_rate : release;
    rates[opl2_release] = release;
}

// The chip saturates the attenuation at 511; the magnitude table is long
// enough to give 0 for any larger value, which is what saturation amounts to.
void refresh_idle_rate(opl2_operator& op)
{
    op.cache.idle_rate = envelope_idle(op) ? op.cache.rate_index[op.state] : busy_rate;
}

void refresh_attenuation(const opl2_chip& chip, opl2_operator& op)
{
    op.cache.attenuation =
        static_cast<uint16_t>(op.level + op.cache.level_offset + (tremolo_on(op.registers) ? tremolo_attenuation(chip) : 0));
    op.cache.scaled_magnitude = magnitude.data() + op.cache.attenuation * 8;
}

[[gnu::noinline]] bool step_attack(opl2_operator& op, bool key, const uint8_t* steps)
{
    const uint32_t level = op.level;
    const uint8_t rate = op.cache.rate_index[opl2_attack];
    if (op.state == opl2_release) {
        // Key-on: the state becomes attack, and the instant rates attack at once, only here.
        if (rate >= instant_attack_rate && rate < no_rate)
            op.level = 0;
        op.state = opl2_attack;
        return true;
    }
    // Attack steps s1..s3 shrink the level by 1/8, 1/4, 1/2 of itself.
    const uint8_t step = steps[rate];
    if (key && rate < instant_attack_rate && level != 0 && step != 0)
        op.level = static_cast<uint16_t>(level - ((level >> (4 - std::bit_width(step))) + 1));
    op.state = !key ? opl2_release : (level == 0 ? opl2_decay : opl2_attack);
    return false;
}

void step_tremolo_now(opl2_chip& chip)
{
    const uint8_t used = chip.tremolo;
    if (used == tremolo_top)
        chip.tremolo_down = 1;
    if (used == 0)
        chip.tremolo_down = 0;
    if (chip.test & test_lfo_reset) {
        chip.tremolo = 0;
        chip.tremolo_down = 0;
    } else if ((chip.tremolo_due & tremolo_step) || (chip.test & test_fast_lfo)) {
        chip.tremolo = static_cast<uint8_t>(chip.tremolo_down ? chip.tremolo - 1 : chip.tremolo + 1);
    }
    // A moved value is the one the next sample uses.
    chip.tremolo_due = chip.tremolo != used ? tremolo_take : 0;
    if (used != chip.cycle_tremolo) {
        chip.cycle_tremolo = used;
        mark_slots_dirty(chip, chip.tremolo_slots, opl2_dirty_tremolo);
    }
}

}  // namespace opl2_detail
