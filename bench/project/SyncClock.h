#pragma once

// What the syncs of a write cost: this binary's own fsync passes each call on
// to the system's and keeps the wall-clock time during which at least one
// sync was running (syncs on several threads at once count once) and how many
// there were.

#include <cstdint>

namespace velmora::bench {

struct SyncTime {
    double seconds = 0.0;
    std::uint64_t calls = 0;
};

// Since the process started.
SyncTime syncTimeSoFar();

}  // namespace velmora::bench
