// The voice lists a key or an exclusive class keeps: voice slots with the serial each had when
// it started, so a slot reused by another note is never acted on by the old owner.
#pragma once

#include <cstdint>

namespace wenola {

constexpr int kMaxVoicesPerNote = 8;
constexpr int kMaxExclusiveClasses = 8;
constexpr int kExclusiveRecords = 4;

struct NoteVoices {
    int voice[kMaxVoicesPerNote] = {};
    uint64_t serial[kMaxVoicesPerNote] = {};
    int count = 0;
};

// Per bus: up to 8 exclusive classes, each remembering the last 4 notes that used it, oldest first.
struct ExclusiveClassMemory {
    struct Slot {
        int classNumber = 0;
        NoteVoices records[kExclusiveRecords];
        int recordCount = 0;
    };
    Slot slots[kMaxExclusiveClasses];
    int classCount = 0;
};

} // namespace wenola
