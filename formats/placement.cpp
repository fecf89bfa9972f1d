/*
 * Assigns a bank's instruments to fixed numbered slots and words the notes for those that could
 * not stay where they stood. place_in_slots returns one non-owning pointer per slot into the
 * caller's instrument vector, null where a slot stays empty, so that vector must not change while
 * the result is in use. The notes it adds carry each instrument's index in that vector, and
 * describe_place supplies the wording of its old place.
 */
#include "formats/placement.h"

// For example a percussion instrument in bank 0 with program 36 reads "percussion bank 0, drum
// note 36".
std::string describe_place(const instrument& sound)
{
    return std::string(sound.percussion ? "percussion" : "melodic") + " bank " + std::to_string(sound.bank) +
           (sound.percussion ? ", drum note " : ", program ") + std::to_string(sound.program);
}

std::vector<const instrument*> place_in_slots(const std::vector<instrument>& instruments, size_t slot_count,
                                              const std::function<long(const instrument&)>& natural_slot,
                                              const std::function<slot_range(const instrument&)>& free_range,
                                              const char* slot_word, std::vector<placement_note>& notes)
{
    std::vector<const instrument*> slots(slot_count, nullptr);
    std::vector<bool> done(instruments.size(), false);
    // The first pass runs in input order, so when two instruments claim the same slot the earlier
    // one keeps it and the later one is handled by the second pass.
    for (size_t i = 0; i < instruments.size(); ++i) {
        const long slot = natural_slot(instruments[i]);
        if (slot >= 0 && static_cast<size_t>(slot) < slot_count && !slots[static_cast<size_t>(slot)]) {
            slots[static_cast<size_t>(slot)] = &instruments[i];
            done[i] = true;
        }
    }
    for (size_t i = 0; i < instruments.size(); ++i) {
        if (done[i])
            continue;
        const instrument& sound = instruments[i];
        const slot_range range = free_range(sound);
        size_t slot = range.first;
        // A linear search from the range's start; e.g. with range {128, 175} and slots 128-130
        // taken, the instrument gets slot 131.
        while (slot < range.end && slots[slot])
            ++slot;
        if (slot >= range.end) {
            notes.push_back({i, std::string("skipped: no free ") + slot_word + " left", true});
            continue;
        }
        slots[slot] = &sound;
        // An instrument that never had a place gets a free slot without a note; only one that
        // leaves a stated place is reported.
        if (sound.placed)
            notes.push_back({i,
                             std::string("moved from its place (") + describe_place(sound) + ") to " + slot_word +
                                 " " + std::to_string(slot),
                             false});
    }
    return slots;
}
