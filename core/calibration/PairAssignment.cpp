#include "core/calibration/PairAssignment.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>
#include <unordered_map>

namespace velmora::core::qmx {
namespace {

constexpr std::size_t kMaximumEligible = 24;
constexpr double kTieTolerance = 1e-12;

struct PairOutcome {
    bool candidate = false;  // compatible contexts and not a failing pair
    double cost = 0.0;
};

struct Choice {
    double best = 0.0;
    std::int32_t partner = -1;  // -1: the lowest member stays unpaired
};

int lowestMember(std::uint32_t subset) {
    return __builtin_ctz(subset);
}

// The subset dynamic programme. best(S) is the cheapest assignment of the capsules
// in S: its lowest member g either stays alone (best(S - g) + penalty), or pairs with
// a later member j (cost(g, j) + best(S - g - j)); leaving alone is tried first and a
// pairing wins only when cheaper by more than the tie tolerance, the earliest partner
// on ties. Only the subsets reachable from the full set by these two steps are ever
// read, so they are computed on demand: about 1.2e5 of them for 24 capsules instead
// of a 2^24-entry table, with the same values and choices.
class Matcher {
public:
    Matcher(std::size_t n, double penalty, const std::vector<PairOutcome>& outcomes)
        : n_(n), penalty_(penalty), outcomes_(outcomes) {
        choices_.reserve(1u << 12);
    }

    const Choice& solve(std::uint32_t subset) {
        const auto found = choices_.find(subset);
        if (found != choices_.end()) return found->second;
        Choice choice;
        if (subset != 0) {
            const int g = lowestMember(subset);
            const std::uint32_t rest = subset & ~(1u << g);
            choice.best = solve(rest).best + penalty_;
            choice.partner = -1;
            for (std::size_t j = static_cast<std::size_t>(g) + 1; j < n_; ++j) {
                if ((rest & (1u << j)) == 0) continue;
                const PairOutcome& outcome = outcomes_[static_cast<std::size_t>(g) * n_ + j];
                if (!outcome.candidate) continue;
                const double candidate = outcome.cost + solve(rest & ~(1u << j)).best;
                if (candidate < choice.best - kTieTolerance) {
                    choice.best = candidate;
                    choice.partner = static_cast<std::int32_t>(j);
                }
            }
        }
        return choices_.emplace(subset, choice).first->second;
    }

private:
    std::size_t n_;
    double penalty_;
    const std::vector<PairOutcome>& outcomes_;
    std::unordered_map<std::uint32_t, Choice> choices_;
};

}  // namespace

PairAssignment assignPairs(const std::vector<Aggregate>& aggregates, const std::vector<std::string>& excludedIds,
                           const Policy& policy) {
    PairAssignment result;
    result.policyVersion = policy.version;

    const std::set<std::string> excluded(excludedIds.begin(), excludedIds.end());
    std::vector<const Aggregate*> eligible;
    for (const Aggregate& a : aggregates) {
        if (excluded.count(a.capsuleId) == 0) eligible.push_back(&a);
    }
    std::stable_sort(eligible.begin(), eligible.end(),
                     [](const Aggregate* a, const Aggregate* b) { return a->capsuleId < b->capsuleId; });
    if (eligible.size() > kMaximumEligible) {
        throw std::runtime_error("exact global matcher supports at most 24 eligible capsules");
    }
    const std::size_t n = eligible.size();
    const double penalty = policy.unpairedPenalty.value_or(0.0);

    // Every pair depends only on its two aggregates and the policy: judge each once,
    // in the order a subset-by-subset walk would first meet it, so the first error
    // raised is the same.
    std::vector<PairOutcome> outcomes(n * n);
    for (std::size_t j = 1; j < n; ++j) {
        for (std::size_t g = 0; g < j; ++g) {
            if (!contextsCompatible(eligible[g]->context, eligible[j]->context, policy, nullptr)) continue;
            const PairEvaluation e = evaluatePair(*eligible[g], *eligible[j], policy);
            if (e.status == Status::Fail) continue;
            outcomes[g * n + j] = PairOutcome{true, e.metrics.cost};
        }
    }

    if (n > 0) {
        Matcher matcher(n, penalty, outcomes);
        const std::uint32_t full = static_cast<std::uint32_t>((std::uint64_t{1} << n) - 1);
        result.totalCost = matcher.solve(full).best;
        std::uint32_t remaining = full;
        while (remaining != 0) {
            const int g = lowestMember(remaining);
            const std::int32_t partner = matcher.solve(remaining).partner;
            remaining &= ~(1u << g);
            if (partner < 0) {
                result.unpairedCapsuleIds.push_back(eligible[static_cast<std::size_t>(g)]->capsuleId);
            } else {
                result.pairs.push_back(
                    evaluatePair(*eligible[static_cast<std::size_t>(g)], *eligible[static_cast<std::size_t>(partner)], policy));
                remaining &= ~(1u << partner);
            }
        }
    }

    result.unpairedCapsuleIds.insert(result.unpairedCapsuleIds.end(), excludedIds.begin(), excludedIds.end());
    std::sort(result.unpairedCapsuleIds.begin(), result.unpairedCapsuleIds.end());

    result.status = detail::matchingGroupComplete(policy) ? Status::Pass : Status::ReviewUnqualified;
    for (const PairEvaluation& pair : result.pairs) {
        if (pair.status != Status::Pass) result.status = pair.status;
    }
    return result;
}

}  // namespace velmora::core::qmx
