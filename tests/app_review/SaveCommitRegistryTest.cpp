/*
 * Drives the registry directly through the life of a save record, with no worker and no published
 * file. A test builds an average, a matching request and an inventory, hands them to retain, and
 * passes the returned handle to the later calls. A record starts as Prepared (0); admit moves it
 * to 1, committed to 2, failed to 3 and cancel to 4. States 2, 3 and 4 are resolved, yet such a
 * record keeps its place until acknowledge removes it. projectChanged and stop act on the whole
 * registry: they cancel prepared records, spare admitted ones and end the authority of earlier
 * requests.
 */
#include "app/review/SaveCommitRegistry.h"
#include "core/evidence/CaptureAggregatePersistence.h"
#include "core/evidence/Sha256.h"

#include "RegistryFixtures.h"
#include "tests/core_evidence/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace velmora::app {
namespace {

using core::testing::refusal;
using testing::average;
using testing::fakeInventory;
using testing::saveRequest;

// The limit on accounted bytes, 512 MiB. The edge cases below compute their sizes from it.
constexpr std::uint64_t kBudget = 536870912;
const std::filesystem::path kRoot = "/projects/one";

using Handle = SaveCommitRegistry::Handle;

// Retains a record whose request, average and inventory agree, so a refusal seen through this
// helper comes from the registry's own state or from the chosen ids and byte count. The epoch is
// read from the registry at the call, which keeps the request current even after projectChanged.
Handle retainOne(SaveCommitRegistry& registry, const std::string& requestId, const std::string& aggregateId,
                 const std::filesystem::path& root = kRoot, std::uint64_t bytes = 100) {
    const core::CaptureAggregate a = average(aggregateId);
    return registry.retain(saveRequest(requestId, root, a, registry.epoch()), a, fakeInventory(root, bytes));
}

TEST(SaveCommitRegistry, RetentionFixesPayloadDigestBytesAndAFlagOfItsOwn) {
    SaveCommitRegistry registry(16, kBudget);
    const core::CaptureAggregate a = average("avg-1");
    const core::ReviewRequest request = saveRequest("r1", kRoot, a);
    // The inventory stands for 1000 bytes, so the accounted size below is the JSON length plus
    // 1000.
    const Handle h = registry.retain(request, a, fakeInventory(kRoot, 1000));
    EXPECT_EQ(h->payload, core::CaptureAggregatePersistence::json(a));
    EXPECT_EQ(h->payloadSha256, core::sha256(h->payload));
    EXPECT_EQ(h->accountedBytes, h->payload.size() + 1000);
    EXPECT_EQ(h->state, SaveCommitRegistry::Prepared);
    // Compares the two pointers: if the record shared the caller's flag, cancelling one would
    // cancel the other.
    EXPECT_NE(h->request.cancellation, request.cancellation);
    EXPECT_FALSE(h->request.cancellation->cancelled);
    EXPECT_EQ(registry.size(), 1u);

    // Cancelling sets the record's own flag, never the caller's.
    EXPECT_EQ(registry.cancel(h), 0);
    EXPECT_TRUE(h->request.cancellation->cancelled);
    EXPECT_FALSE(request.cancellation->cancelled);
}

TEST(SaveCommitRegistry, RefusedCandidatesLeaveTheRegistryUnchanged) {
    const core::CaptureAggregate a = average("avg-1");
    core::CaptureAggregate invalid = a;
    // One value moves while the rest of the average stays as it was, so its statistics and hash no
    // longer agree and validation refuses it.
    invalid.left.mean_db[7] += 1.0;
    // Starts from a request that matches the average and applies one change, so that each refusal
    // has a single cause.
    const auto with = [&](const std::function<void(core::ReviewRequest&)>& change) {
        core::ReviewRequest r = saveRequest("r1", kRoot, a);
        change(r);
        return r;
    };
    // Epoch 0 is behind the 1 that a new registry starts with. An inventory of kBudget bytes
    // already uses the whole budget, so the payload on top takes the sum over it. Repeating a
    // source is refused just like adding or dropping one.
    const struct {
        const char* name;
        core::ReviewRequest request;
        core::CaptureAggregate aggregate;
        std::shared_ptr<const SealedNativeInventory> inventory;
        std::string error;
    } cases[] = {
        {"no inventory", with([](auto&) {}), a, nullptr, "Save candidate identity mismatch"},
        {"no request id", with([](auto& r) { r.requestId.clear(); }), a, fakeInventory(kRoot),
         "Save candidate identity mismatch"},
        {"other root", with([](auto&) {}), a, fakeInventory("/projects/two"), "Save candidate identity mismatch"},
        {"other aggregate id", with([](auto& r) { r.aggregateId = "avg-2"; }), a, fakeInventory(kRoot),
         "Save candidate identity mismatch"},
        {"other fingerprint", with([](auto& r) { r.selectionFingerprint += "x"; }), a, fakeInventory(kRoot),
         "Save candidate identity mismatch"},
        {"source missing", with([](auto& r) { r.captureIds.pop_back(); }), a, fakeInventory(kRoot),
         "Save candidate source mismatch"},
        {"source extra", with([](auto& r) { r.captureIds.push_back("R2"); }), a, fakeInventory(kRoot),
         "Save candidate source mismatch"},
        {"source twice", with([](auto& r) { r.captureIds.push_back("L1"); }), a, fakeInventory(kRoot),
         "Save candidate source mismatch"},
        {"invalid average", with([](auto&) {}), invalid, fakeInventory(kRoot),
         "aggregate: aggregate statistics/hash mismatch"},
        {"old epoch", with([](auto& r) { r.projectEpoch = 0; }), a, fakeInventory(kRoot), "Save authority expired"},
        {"evidence alone over budget", with([](auto&) {}), a, fakeInventory(kRoot, kBudget),
         "Save receipt byte budget exhausted"},
    };
    for (const auto& c : cases) {
        // A new registry per case, so a size of 0 shows that this very refusal left no record
        // behind.
        SaveCommitRegistry registry(16, kBudget);
        EXPECT_EQ(refusal([&] { registry.retain(c.request, c.aggregate, c.inventory); }), c.error) << c.name;
        EXPECT_EQ(registry.size(), 0u) << c.name;
    }

    SaveCommitRegistry stopped(16, kBudget);
    stopped.stop();
    // retainOne asks for the epoch after stop, so the refusal does not depend on the request being
    // an old one.
    EXPECT_EQ(refusal([&] { retainOne(stopped, "r1", "avg-1"); }), "Save authority expired");
}

TEST(SaveCommitRegistry, SixteenRecordsAndTheByteBudgetAtTheirEdges) {
    SaveCommitRegistry registry(16, kBudget);
    std::vector<Handle> handles;
    // Both ids differ in each round, because a repeated request id or average id would be refused
    // before the count is reached.
    for (int i = 0; i < 16; ++i) handles.push_back(retainOne(registry, "r" + std::to_string(i + 10), "avg-" + std::to_string(i)));
    for (const Handle& h : handles) registry.cancel(h);  // all resolved, still retained
    const std::string full = "Save receipt registry full; acknowledge resolved saves";
    EXPECT_EQ(refusal([&] { retainOne(registry, "r99", "avg-99"); }), full);
    // Acknowledging, unlike cancelling, frees a slot. The candidate refused just before then fits
    // under the same ids, so its refusal had reserved nothing.
    EXPECT_TRUE(registry.acknowledge(handles[0]));
    EXPECT_NO_THROW(retainOne(registry, "r99", "avg-99"));

    // A candidate of exactly the budget fits an empty registry; one byte more never does.
    const std::uint64_t payload = core::CaptureAggregatePersistence::json(average("big")).size();
    SaveCommitRegistry empty(16, kBudget);
    // The sum is payload + (kBudget - payload + 1) = kBudget + 1, too much even with nothing else
    // retained. The message differs from that of a full registry, since acknowledging other saves
    // could not make room for it. The payload is measured for the same id, "big", as another id
    // could give JSON of another length.
    EXPECT_EQ(refusal([&] { retainOne(empty, "r1", "big", kRoot, kBudget - payload + 1); }),
              "Save receipt byte budget exhausted");
    const Handle exact = retainOne(empty, "r1", "big", kRoot, kBudget - payload);
    EXPECT_EQ(exact->accountedBytes, kBudget);
    // It fits alone, so beside another record it is the registry that is full.
    EXPECT_EQ(refusal([&] { retainOne(empty, "r2", "small", kRoot, 0); }), full);
}

TEST(SaveCommitRegistry, OneSaveOfAnAverageIdPerProjectFolder) {
    SaveCommitRegistry registry(16, kBudget);
    const Handle first = retainOne(registry, "r1", "avg-1");
    ASSERT_TRUE(registry.admit(first));
    registry.committed(first);
    // The first save is committed but not acknowledged, so it still holds its average id.
    EXPECT_EQ(refusal([&] { retainOne(registry, "r2", "avg-1"); }), "Save identity already retained");
    // The request id is held as well, even when the average is a different one.
    EXPECT_EQ(refusal([&] { retainOne(registry, "r1", "avg-2"); }), "Save identity already retained");
    EXPECT_EQ(refusal([&] { retainOne(registry, "r3", "avg-1", "/projects//one"); }), "Save identity already retained");
    const Handle elsewhere = retainOne(registry, "r0", "avg-1", "/projects/two");
    const Handle second = retainOne(registry, "r4", "avg-2");

    // Listed per folder (compared as paths) in request-id order.
    EXPECT_EQ(registry.forProject("/projects//one"), (std::vector<Handle>{first, second}));
    EXPECT_EQ(registry.forProject("/projects/two"), (std::vector<Handle>{elsewhere}));
    // A parent folder does not match the records of folders inside it.
    EXPECT_TRUE(registry.forProject("/projects").empty());
}

TEST(SaveCommitRegistry, HandlesMustBeTheRegistrysOwn) {
    SaveCommitRegistry registry(16, kBudget);
    const Handle h = retainOne(registry, "r1", "avg-1");
    // Equal in content but a separate object. A handle is recognised by the record it points to,
    // so this one is refused.
    const Handle copy = std::make_shared<const SaveCommitRegistry::Record>(*h);
    SaveCommitRegistry other(16, kBudget);
    for (const auto& [name, handle, owner] : {std::tuple{"null", Handle{}, &registry},
                                              std::tuple{"copy", copy, &registry},
                                              std::tuple{"other registry", h, &other}}) {
        // An empty handle is told apart from a foreign one, and state, cancel and acknowledge give
        // the same message for it.
        const std::string expected = handle ? "Save handle is not retained by this registry" : "Missing Save handle";
        EXPECT_EQ(refusal([&] { owner->state(handle); }), expected) << name;
        EXPECT_EQ(refusal([&] { owner->cancel(handle); }), expected) << name;
        EXPECT_EQ(refusal([&] { owner->acknowledge(handle); }), expected) << name;
    }
}

// (state, operation) -> (result, state): every operation from every state.
TEST(SaveCommitRegistry, StateMachine) {
    // Starting points of the rows: prepared, admitted, committed, failed, cancelled, and PFlag, a
    // record still prepared whose cancellation flag is already set.
    enum From { P, A, C, F, X, PFlag };
    // F is reached without admission, since failed is accepted on a prepared record. PFlag sets
    // the flag through the handle without calling cancel, so the registry has not been told.
    const std::map<From, std::function<void(SaveCommitRegistry&, const Handle&)>> reach = {
        {P, [](auto&, auto&) {}},
        {A, [](auto& r, auto& h) { ASSERT_TRUE(r.admit(h)); }},
        {C, [](auto& r, auto& h) { ASSERT_TRUE(r.admit(h)); r.committed(h); }},
        {F, [](auto& r, auto& h) { r.failed(h); }},
        {X, [](auto& r, auto& h) { ASSERT_EQ(r.cancel(h), 0); }},
        {PFlag, [](auto&, auto& h) { h->request.cancellation->cancelled = true; }},
    };
    using Op = std::function<std::string(SaveCommitRegistry&, const Handle&)>;
    // Each operation is turned into text so that one table can hold numbers, truth values and
    // refusals. refusal gives an empty string when nothing is thrown.
    const Op cancel = [](auto& r, auto& h) { return std::to_string(r.cancel(h)); };
    const Op admit = [](auto& r, auto& h) { return std::string(r.admit(h) ? "true" : "false"); };
    const Op commit = [](auto& r, auto& h) { return refusal([&] { r.committed(h); }); };
    const Op fail = [](auto& r, auto& h) { return refusal([&] { r.failed(h); }); };
    const Op acknowledge = [](auto& r, auto& h) { return std::string(r.acknowledge(h) ? "true" : "false"); };
    const Op projectChanged = [](auto& r, auto&) { r.projectChanged(); return std::string(); };
    const Op stop = [](auto& r, auto&) { r.stop(); return std::string(); };
    const std::string notAdmitted = "Save was not admitted";
    // Not a state: it marks the rows after which the registry no longer knows the handle.
    const int removed = -1;
    // cancel answers 0 when it cancelled the record, 1 when admission came first and the save goes
    // on, and 2 when the record was already resolved; so A with cancel gives "1" and stays in
    // state 1. admit looks at the flag again, so PFlag gives "false" and ends in state 4.
    // committed is refused unless the record is admitted, while failed is accepted from all five
    // states but changes only P and A.
    const struct {
        From from;
        const char* operation;
        Op op;
        std::string result;
        int state;
    } rows[] = {
        {P, "cancel", cancel, "0", 4},        {A, "cancel", cancel, "1", 1},
        {C, "cancel", cancel, "2", 2},        {F, "cancel", cancel, "2", 3},
        {X, "cancel", cancel, "2", 4},        {P, "admit", admit, "true", 1},
        {PFlag, "admit", admit, "false", 4},  {A, "admit", admit, "false", 1},
        {C, "admit", admit, "false", 2},      {F, "admit", admit, "false", 3},
        {X, "admit", admit, "false", 4},      {P, "committed", commit, notAdmitted, 0},
        {A, "committed", commit, "", 2},      {C, "committed", commit, notAdmitted, 2},
        {F, "committed", commit, notAdmitted, 3}, {X, "committed", commit, notAdmitted, 4},
        {P, "failed", fail, "", 3},           {A, "failed", fail, "", 3},
        {C, "failed", fail, "", 2},           {F, "failed", fail, "", 3},
        {X, "failed", fail, "", 4},           {P, "acknowledge", acknowledge, "false", 0},
        {A, "acknowledge", acknowledge, "false", 1}, {C, "acknowledge", acknowledge, "true", removed},
        {F, "acknowledge", acknowledge, "true", removed}, {X, "acknowledge", acknowledge, "true", removed},
        {P, "projectChanged", projectChanged, "", 4}, {A, "projectChanged", projectChanged, "", 1},
        {C, "projectChanged", projectChanged, "", 2}, {P, "stop", stop, "", 4},
        {A, "stop", stop, "", 1},             {F, "stop", stop, "", 3},
    };
    for (const auto& row : rows) {
        SaveCommitRegistry registry(16, kBudget);
        const Handle h = retainOne(registry, "r1", "avg-1");
        // An ASSERT inside a step leaves only that step, so after a failure there the row's own
        // checks still run, on a record in the wrong state.
        reach.at(row.from)(registry, h);
        const std::string name = std::to_string(row.from) + " " + row.operation;
        EXPECT_EQ(row.op(registry, h), row.result) << name;
        if (row.state == removed) {
            EXPECT_EQ(registry.size(), 0u) << name;
            // The test's handle keeps the record in memory, but the registry has dropped it and
            // refuses the question.
            EXPECT_EQ(refusal([&] { registry.state(h); }), "Save handle is not retained by this registry") << name;
        } else {
            EXPECT_EQ(registry.state(h), row.state) << name;
            // A cancelled record's own flag is always set.
            if (row.state == 4) {
                EXPECT_TRUE(h->request.cancellation->cancelled) << name;
            }
        }
    }
}

TEST(SaveCommitRegistry, ProjectChangeAndStopCancelOnlyPreparedRecordsAndExpireAuthority) {
    SaveCommitRegistry registry(16, kBudget);
    const Handle prepared = retainOne(registry, "r1", "avg-1");
    const Handle admitted = retainOne(registry, "r2", "avg-2");
    // Admitted before the change, this record must come through both projectChanged and stop and
    // still commit at the end.
    ASSERT_TRUE(registry.admit(admitted));
    EXPECT_EQ(registry.epoch(), 1u);
    registry.projectChanged();
    EXPECT_EQ(registry.epoch(), 2u);
    EXPECT_EQ(registry.state(prepared), 4);
    EXPECT_EQ(registry.state(admitted), 1);
    // admit answers false for a withdrawn record, whereas committed throws, because its caller
    // must have been admitted first.
    EXPECT_FALSE(registry.admit(prepared));
    EXPECT_EQ(refusal([&] { registry.committed(prepared); }), "Save was not admitted");
    // A request made before the change has no authority any more.
    const core::CaptureAggregate a = average("avg-3");
    // Epoch 1 is passed explicitly while the registry stands at 2. The refusal keeps nothing, so
    // the same ids can be retained right after it with the current epoch.
    EXPECT_EQ(refusal([&] { registry.retain(saveRequest("r3", kRoot, a, 1), a, fakeInventory(kRoot)); }),
              "Save authority expired");
    // A record retained in the new epoch loses its admission at shutdown.
    const Handle late = retainOne(registry, "r3", "avg-3");
    registry.stop();
    EXPECT_EQ(registry.state(late), 4);
    EXPECT_FALSE(registry.admit(late));
    registry.committed(admitted);  // an admitted publication still finishes
    EXPECT_EQ(registry.state(admitted), 2);
}

}  // namespace
}  // namespace velmora::app
