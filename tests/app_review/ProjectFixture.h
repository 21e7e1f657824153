#pragma once

// A native project written by the real writers (three takes, a profile that
// accepted one take per ear) and the requests a take review sends about it.

#include "app/review/ReviewExecutor.h"
#include "app/review/SealedNativeInventory.h"
#include "core/evidence/CaptureAggregatePersistence.h"
#include "core/evidence/CaptureAggregation.h"

#include "WorkerTestSupport.h"
#include "tests/core_review_preview/PreviewFixture.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::app::testing {

using core::testing::EvidenceProject;
using core::testing::goodProvenance;
using core::testing::readBytes;
using core::testing::writeBytes;

struct ReviewProject {
    EvidenceProject project;
    core::CalibrationProfile profile;
    std::vector<std::string> takes{"left-attempt-1", "left-attempt-2", "right-attempt-1"};

    // Without a profile the project holds takes only.
    explicit ReviewProject(bool withProfile = true) {
        project.addTake(takes[0], "left", 0.0, goodProvenance(takes[0], "left"));
        project.addTake(takes[1], "left", 1.5, goodProvenance(takes[1], "left"));
        project.addTake(takes[2], "right", 1.0, goodProvenance(takes[2], "right"));
        if (withProfile)
            profile = core::testing::writeCorrectableProfile(project, takes[0], takes[2]);
        else
            project.writeRootMeasurement(takes[0], takes[2]);
    }

    std::filesystem::path root() const { return project.canonicalRoot(); }

    core::ReviewRequest request(const std::string& requestId, int kind, std::uint64_t epoch) const {
        core::ReviewRequest r;
        r.root = root();
        r.requestId = requestId;
        r.projectEpoch = epoch;
        r.selectionEpoch = 7;
        r.kind = kind;
        return r;
    }

    std::vector<core::AggregateSelectionEvent> selection() const {
        std::vector<core::AggregateSelectionEvent> events;
        for (const std::string& id : takes)
            events.push_back({"event-" + id, id, "2026-12-17T10:20:00Z", "include", "Explicit take selection",
                              "Tavuno measurement takes"});
        return events;
    }

    // An average of every take straight from the folder, as derive would give it.
    core::CaptureAggregate average(const std::string& id) const {
        return core::CaptureAggregation::derive(project.root(), project.records(), selection(), id,
                                                "2026-12-17T11:00:00Z", true);
    }

    // The request that saves (or prepares, or reviews) that average.
    core::ReviewRequest averageRequest(const std::string& requestId, const core::CaptureAggregate& a, int kind,
                                       std::uint64_t epoch) const {
        core::ReviewRequest r = request(requestId, kind, epoch);
        r.aggregateId = a.aggregate_id;
        r.selectionFingerprint = a.selection_fingerprint;
        r.captureIds = takes;
        return r;
    }

    std::filesystem::path storeFile(const std::string& id) const {
        return root() / core::CaptureAggregatePersistence::evidencePath(id);
    }
    std::size_t storedFiles() const {
        const std::filesystem::path folder = root() / "derived/capture-aggregates-v1";
        if (!std::filesystem::exists(folder)) return 0;
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            (void)entry;
            ++count;
        }
        return count;
    }
    void flipByte(const std::string& path) const {
        std::string bytes = readBytes(root() / path);
        bytes[bytes.size() / 2] ^= 1;
        writeBytes(root() / path, bytes);
    }
};

// Lets a hook read the mailbox of the job it runs in; the test publishes the
// mailbox once submit returned, and the hook waits for that.
class MailboxWatch {
public:
    void publish(const std::shared_ptr<ReviewMailbox>& box) { box_ = box.get(); }
    std::string status() const {
        ReviewMailbox* box = nullptr;
        while ((box = box_.load()) == nullptr) std::this_thread::yield();
        std::lock_guard lock(box->mutex);
        return box->status;
    }

private:
    std::atomic<ReviewMailbox*> box_{nullptr};
};

}  // namespace velmora::app::testing
