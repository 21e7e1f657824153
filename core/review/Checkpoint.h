#pragma once

// The cancellation checkpoints of evidence work: the flag is polled here, never
// waited on. Internal to the review libraries.

#include "core/model/Review.h"
#include "core/review/EvidenceReader.h"

namespace velmora::core {

// Throws ReviewCancelled once the flag is set.
inline void cancelOnly(const ReviewCancellation& cancel) {
    if (cancel.cancelled.load()) throw ReviewCancelled();
}

// Tests the flag, reports through the callback when there is one, and tests the
// flag again, so a cancel raised from inside the callback takes effect at once.
template <typename Report, typename... Values>
void checkpoint(const ReviewCancellation& cancel, const Report& report, const Values&... values) {
    cancelOnly(cancel);
    if (report) report(values...);
    cancelOnly(cancel);
}

}  // namespace velmora::core
