#pragma once

#include "core/model/Review.h"
#include "core/model/ReviewResult.h"
#include "core/review/ReviewSnapshots.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace velmora::core {

// Progress of a TEST EQ review: 0 first snapshot taken and closure derived,
// 1 closure sealed, proven and target checked, 2 calculation starts,
// 3 calculation done and final replay starts, 4 replay unchanged.
using AggregateReviewStage = std::int32_t;
using AggregateReviewStageProgress = std::function<void(AggregateReviewStage)>;

// The sealed dependency closure of one saved average: exactly the files it was
// built from, each with the digest the average binds, in one byte snapshot.
struct SealedAggregateReview {
    std::shared_ptr<const ReviewSnapshot> snapshot;

    // Seals the closure of the request's saved average (kind 2, no caller
    // evidence, expected profile and target identities set). Every failure is an
    // EvidenceDependencyError, a cancellation ReviewCancelled.
    static std::shared_ptr<SealedAggregateReview> seal(ReviewRequest request, const ReviewProgress& progress,
                                                       const AggregateReviewStageProgress& stage);

    // The correction preview computed from the sealed bytes only; the fit hook
    // runs at every fit step.
    AggregateCorrectionPreview calculate(const std::shared_ptr<ReviewCancellation>& cancel,
                                         const std::function<void()>& fitHook) const;
};

// Seal, calculate, then replay the seal: only a preview whose evidence stayed
// unchanged through the fit is returned (replay status 1).
VerifiedAggregateReview verifyAggregateReview(ReviewRequest request, const ReviewProgress& progress,
                                              const AggregateReviewStageProgress& stage,
                                              const std::function<void()>& fitHook);

}  // namespace velmora::core
