/*
 * Checks assignPairs, which splits a batch of capsules into pairs and leftovers so that pair costs
 * plus a penalty per lone capsule come out lowest. Small batches whose costs can be added by hand
 * fix the ids, totals, statuses and errors. A random run then compares the matcher with a plain
 * walk over subsets; both judge pairs by evaluatePair, so that test checks the search and not the
 * pair metrics.
 */
#include "core/calibration/PairAssignment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace velmora::core;
using namespace velmora::core::qmx;

namespace {

// Capsules built here share one context, so two of them are compatible until a test changes a
// field.
MeasurementContext rig() {
    MeasurementContext c;
    c.sessionId = "s";
    c.fixtureId = "jig";
    c.processingVersion = "p";
    return c;
}

// A capsule measured at one frequency: the cost of a pair is then |level difference|
// with unit cost weights (no shape residual at a single point).
Aggregate capsule(const std::string& id, double level) {
    Aggregate a;
    a.capsuleId = id;
    a.context = rig();
    a.response.frequency_hz = {1000.0};
    a.response.magnitude_db = {level};
    return a;
}

// With limits of 10 dB, the small level differences used here pass until a test narrows a limit.
// The penalty is charged per lone capsule, so a pair is worth taking when it costs less than twice
// the penalty.
Policy matching(double penalty) {
    Policy p;
    p.version = "match-v1";
    p.band = {20.0, 20000.0, {}, {}};
    p.pairSensitivityLimitDb = 10.0;
    p.pairShapeRmsLimitDb = 10.0;
    p.pairShapeP95LimitDb = 10.0;
    p.sensitivityCostWeight = 1.0;
    p.shapeRmsCostWeight = 1.0;
    p.shapeP95CostWeight = 1.0;
    p.unpairedPenalty = penalty;
    return p;
}

std::vector<std::pair<std::string, std::string>> pairIds(const PairAssignment& a) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& p : a.pairs) out.emplace_back(p.leftCapsuleId, p.rightCapsuleId);
    return out;
}

using Ids = std::vector<std::string>;
using PairList = std::vector<std::pair<std::string, std::string>>;

// The subset walk exactly as written down for the matcher: every subset in numeric
// order, full tables. Independent of the on-demand search it checks.
std::pair<double, PairList> referenceAssignment(std::vector<Aggregate> eligible, const Policy& policy) {
    // Position after the sort decides who is left in a pair. Ids may repeat in the random batches,
    // and the stable sort then keeps their input order.
    std::stable_sort(eligible.begin(), eligible.end(),
                     [](const Aggregate& a, const Aggregate& b) { return a.capsuleId < b.capsuleId; });
    const std::size_t n = eligible.size();
    const double p = policy.unpairedPenalty.value_or(0.0);
    // Bit i of an index stands for eligible[i]. best holds the lowest cost for that set; choice
    // holds the partner of its lowest member, -1 for alone and -2 for not filled in.
    std::vector<double> best(std::size_t{1} << n, std::numeric_limits<double>::infinity());
    std::vector<std::int32_t> choice(std::size_t{1} << n, -2);
    best[0] = 0.0;
    // Judged once per pair, as the matcher is allowed to.
    std::vector<std::vector<int>> usable(n, std::vector<int>(n, 0));
    std::vector<std::vector<double>> cost(n, std::vector<double>(n, 0.0));
    for (std::size_t g = 0; g < n; ++g) {
        for (std::size_t j = g + 1; j < n; ++j) {
            if (!contextsCompatible(eligible[g].context, eligible[j].context, policy, nullptr)) continue;
            const auto e = evaluatePair(eligible[g], eligible[j], policy);
            // A pair under review stays usable; a failed one does not.
            usable[g][j] = e.status != Status::Fail;
            cost[g][j] = e.metrics.cost;
        }
    }
    // Clearing bits gives a smaller number, so the entries read below are already final.
    for (std::uint32_t s = 1; s < (1u << n); ++s) {
        // The lowest member is either alone or paired with a higher one, so each grouping is met
        // once. For s = 0b1011, g is 0, r is 0b1010 and j can be 1 or 3.
        const int g = __builtin_ctz(s);
        const std::uint32_t r = s & ~(1u << g);
        best[s] = best[r] + p;
        choice[s] = -1;
        for (std::size_t j = g + 1; j < n; ++j) {
            if (!(r & (1u << j))) continue;
            if (!usable[g][j]) continue;
            const double c = cost[g][j] + best[r & ~(1u << j)];
            // The margin settles ties, rounding noise included, for the earlier choice: alone
            // first, then the lowest j.
            if (c < best[s] - 1e-12) {
                best[s] = c;
                choice[s] = static_cast<std::int32_t>(j);
            }
        }
    }
    PairList pairs;
    std::uint32_t f = (1u << n) - 1;
    const double total = best[f];
    // Follows the stored choices down from the full set, lowest member first, so pairs come out
    // ordered by left capsule.
    while (f) {
        const int g = __builtin_ctz(f);
        const int c = choice[f];
        f &= ~(1u << g);
        if (c >= 0) {
            pairs.emplace_back(eligible[g].capsuleId, eligible[c].capsuleId);
            f &= ~(1u << c);
        }
    }
    return {total, pairs};
}

}  // namespace

TEST(PairAssignment, WorkedCases) {
    // Empty batch.
    auto none = assignPairs({}, {}, matching(0.2));
    EXPECT_TRUE(none.pairs.empty() && none.unpairedCapsuleIds.empty());
    EXPECT_EQ(none.totalCost, 0.0);
    EXPECT_EQ(none.status, Status::Pass);
    EXPECT_EQ(none.policyVersion, "match-v1");
    Policy open = matching(0.2);
    open.pairShapeP95LimitDb.reset();
    EXPECT_EQ(assignPairs({}, {}, open).status, Status::ReviewUnqualified);

    // One capsule stays alone at the penalty.
    auto one = assignPairs({capsule("K1", 0.0)}, {}, matching(0.2));
    EXPECT_EQ(one.unpairedCapsuleIds, (Ids{"K1"}));
    EXPECT_EQ(one.totalCost, 0.2);

    // Pair cost 0.25 against two penalties: 0.4 pairs them, 0.2 does not; twice the
    // penalty exactly is no improvement.
    const std::vector<Aggregate> two = {capsule("K1", 0.0), capsule("K2", 0.25)};
    EXPECT_EQ(pairIds(assignPairs(two, {}, matching(0.2))), (PairList{{"K1", "K2"}}));
    const auto apart = assignPairs(two, {}, matching(0.1));
    EXPECT_TRUE(apart.pairs.empty());
    EXPECT_EQ(apart.unpairedCapsuleIds, (Ids{"K1", "K2"}));
    EXPECT_EQ(apart.totalCost, 0.2);
    const auto tie = assignPairs({capsule("K1", 0.0), capsule("K2", 0.5)}, {}, matching(0.25));
    EXPECT_TRUE(tie.pairs.empty());
    EXPECT_EQ(tie.totalCost, 0.5);

    // A failing pair is never chosen and does not spoil the batch.
    Policy strict = matching(5.0);
    // The pair would cost 1.5 against 10 for two lone capsules, so it is the 1 dB limit that keeps
    // them apart.
    strict.pairSensitivityLimitDb = 1.0;
    const auto failing = assignPairs({capsule("K1", 0.0), capsule("K2", 1.5)}, {}, strict);
    EXPECT_TRUE(failing.pairs.empty());
    EXPECT_EQ(failing.status, Status::Pass);
    // A mismatch equal to the limit passes and is paired.
    EXPECT_EQ(assignPairs({capsule("K1", 0.0), capsule("K2", 1.0)}, {}, strict).pairs.size(), 1u);

    // Incompatible contexts are never paired.
    auto elsewhere = capsule("K2", 0.0);
    // Equal levels make this pair free, so the context is what forbids it.
    elsewhere.context.fixtureId = "other";
    EXPECT_TRUE(assignPairs({capsule("K1", 0.0), elsewhere}, {}, matching(1.0)).pairs.empty());
}

TEST(PairAssignment, OrderingExclusionsAndIncompletePolicy) {
    // Given out of id order. K1 with K4 and K2 with K3 cost 0.1 each, against 2 for two lone
    // capsules.
    const std::vector<Aggregate> batch = {capsule("K2", 0.0), capsule("K1", 5.0), capsule("K4", 5.1), capsule("K3", 0.1)};
    const auto a = assignPairs(batch, {}, matching(1.0));
    EXPECT_EQ(pairIds(a), (PairList{{"K1", "K4"}, {"K2", "K3"}}));
    EXPECT_NEAR(a.totalCost, 0.2, 1e-12);

    // K9 is not in the batch and K4 is named twice, yet both appear in the unpaired list as given.
    // The total is 1.0 for K1 plus 0.1 for K2 with K3.
    const auto ex = assignPairs(batch, {"K9", "K4", "K4"}, matching(1.0));
    EXPECT_EQ(pairIds(ex), (PairList{{"K2", "K3"}}));
    EXPECT_EQ(ex.unpairedCapsuleIds, (Ids{"K1", "K4", "K4", "K9"}));
    EXPECT_NEAR(ex.totalCost, 1.1, 1e-12);  // excluded ids cost nothing

    Policy incomplete = matching(1.0);
    incomplete.shapeRmsCostWeight.reset();
    const auto review = assignPairs(batch, {}, incomplete);
    EXPECT_EQ(review.status, Status::ReviewUnqualified);
    ASSERT_EQ(review.pairs.size(), 2u);
    for (const auto& p : review.pairs) {
        EXPECT_EQ(p.status, Status::ReviewUnqualified);
        EXPECT_EQ(p.reasons, (Ids{"matching policy has unset production limits or costs"}));
    }
    EXPECT_NEAR(review.totalCost, 0.2, 1e-12);  // the unset weight counts as 1

    // Without a penalty nobody gains from pairing.
    Policy noPenalty = matching(1.0);
    // Staying alone then costs 0, which a pair at 0.1 cannot beat.
    noPenalty.unpairedPenalty.reset();
    EXPECT_TRUE(assignPairs(batch, {}, noPenalty).pairs.empty());
}

TEST(PairAssignment, BatchLimitOfTwentyFourEligibleCapsules) {
    std::vector<Aggregate> batch;
    // Neighbours differ by 0.01 * (2i + 1) dB, at most 0.57 and well below the 2.0 for two lone
    // capsules, so the 24 left after exclusion form 12 pairs.
    for (int i = 0; i < 30; ++i) batch.push_back(capsule("C" + std::to_string(100 + i), 0.01 * i * i));
    const Ids excluded = {"C100", "C101", "C102", "C103", "C104", "C105"};
    const auto a = assignPairs(batch, excluded, matching(1.0));
    EXPECT_EQ(a.pairs.size(), 12u);
    EXPECT_EQ(a.unpairedCapsuleIds, excluded);

    // Five exclusions leave 25 capsules, one over the limit.
    const Ids fewer(excluded.begin(), excluded.begin() + 5);
    try {
        assignPairs(batch, fewer, matching(1.0));
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "exact global matcher supports at most 24 eligible capsules");
    }

    // Errors of the pair metrics end the assignment.
    auto deaf = batch;
    // C110 is eligible, and its single point now lies above the 20 kHz band edge.
    deaf[10].response.frequency_hz = {50000.0};
    EXPECT_THROW(assignPairs(deaf, excluded, matching(1.0)), std::runtime_error);
}

TEST(PairAssignment, AgreesWithTheFullSubsetTables) {
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> level(-1.0, 1.0);
    for (int round = 0; round < 40; ++round) {
        const std::size_t n = 2 + rng() % 11;
        std::vector<Aggregate> batch;
        for (std::size_t i = 0; i < n; ++i) {
            Aggregate a = capsule("Q" + std::to_string(rng() % 1000), 0.0);
            a.response.frequency_hz = {100.0, 1000.0, 5000.0};
            a.response.magnitude_db = {level(rng), level(rng), level(rng)};
            if (rng() % 5 == 0) a.context.sessionId = "other";
            batch.push_back(a);
        }
        // Penalties of 0.2, 0.4, 0.6 or 0.8, so pairing breaks even between 0.4 and 1.6.
        Policy p = matching(0.2 + 0.6 * (rng() % 4) / 3.0);
        p.requireSameSession = true;
        p.pairSensitivityLimitDb = 0.6;
        p.pairShapeP95LimitDb = 0.9;
        SCOPED_TRACE(round);
        const auto got = assignPairs(batch, {}, p);
        const auto want = referenceAssignment(batch, p);
        // Compared exactly: a matcher that added the same costs in another order could differ in
        // the last bit and fail here.
        EXPECT_EQ(got.totalCost, want.first);
        EXPECT_EQ(pairIds(got), want.second);
    }
}
