#pragma once

// The recovery snapshot: a copy of the whole workspace written into a fresh
// folder "session-" + UUID under the recovery root, on a thread of its own,
// and published through the pointer file "latest" once it is complete.

#include "app/project/SnapshotBase.h"
#include "app/project/TavunoDocument.h"
#include "app/workflow/ProfileContinuation.h"
#include "app/workflow/TargetEncoding.h"
#include "core/model/CalibrationSession.h"
#include "core/model/CaptureAggregate.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::app {

// Everything a snapshot writes, copied on the message thread: the writer
// reads nothing else.
struct RecoverySnapshot {
    juce::File root;    // the recovery root, where "latest" lives
    juce::File folder;  // this snapshot's folder (newSnapshotFolder)
    core::CalibrationSession session;
    std::optional<core::TargetDefinition> target;
    std::optional<core::TargetDefinition> original;
    std::vector<core::TargetDefinition> undo;
    TargetDrafts drafts;  // after the current edit state was kept in them
    std::string active;
    bool sourceContextOnly = false;
    std::string captureHeadphone;
    std::string captureCondition;
    // The take roster as last reported; pass a deep copy (juce::var::clone),
    // so the writer's thread shares no object with the window.
    juce::var roster;
    std::shared_ptr<const core::CaptureAggregate> selectedAverage;
    // The earlier documents the prior profile continues that no project folder
    // holds yet: written as a project keeps them (archivedProfilePath), shared
    // with the snapshot before when it has them.
    ProfileHistory profileHistory;
};

// The prior profile and the selected average stand beside "recovery.json" as
// documents of their own, as a project keeps its profile: embedded, the
// profile alone (it grows by some 3.5 MB with every EQ update) soon passed the
// 8 MiB the snapshot's document is read back within. Each is bounded by what
// Save writes and Open takes back of a project's own profile.json: the whole
// project's bound, so a profile that saves and opens also recovers.
inline constexpr const char* priorProfileFileName = "prior-profile.json";
inline constexpr const char* selectedAggregateFileName = "selected-aggregate.json";
inline constexpr std::uint64_t maximumEvidenceFileBytes = TavunoDocument::maximumProjectBytes;
static_assert(maximumEvidenceFileBytes == std::uint64_t{16} << 30, "the refusal sentences say 16 GiB");

// root / ("session-" + a new UUID as 32 lower-case hexadecimal digits),
// created with any missing parents; whether that worked shows when the
// snapshot is written into it.
juce::File newSnapshotFolder(const juce::File& root);

// The writer job: the session's measurement folder (when either ear has
// response points), one measurement folder per take under "takes", the prior
// profile and the selected average when there are any, "recovery.json"
// (written last and removed unless written whole, so a folder holding it is
// complete), then, once every file
// and folder of the snapshot is synced to the disk, "latest" (replaced whole
// and synced with its folder); once published, the snapshots no longer
// kept are removed (pruneRecoverySnapshots). Files that `last`, the previous
// snapshot of this run or the folder the workspace was opened or recovered
// from, holds with the same bytes are shared with it (SnapshotBase); on
// success `last` becomes this snapshot.
// "recovery.json" keeps within its reader's 8 MiB: the oldest target undo
// steps and list-edit snapshots give way first (boundedDocumentText).
// Returns an empty text on success, else the sentence that stopped it: among
// them "Could not write recovery snapshot." (also for a take id that is not a
// plain folder name), "Could not write recovery snapshot. The workspace is
// larger than 8 MiB even without its undo history.", "Could not write
// recovery snapshot. Its prior profile is larger than 16 GiB." (and the same
// for its selected average) (these before anything is written) and "Could not
// publish recovery snapshot.". A failure leaves `last` and "latest" as they
// were, and removes the snapshot's folder unless its "recovery.json" was
// written (removeFailedRecoverySnapshot).
std::string writeRecoverySnapshot(const RecoverySnapshot& snapshot, SnapshotBase& last) noexcept;
// The same, sharing nothing with an earlier snapshot.
std::string writeRecoverySnapshot(const RecoverySnapshot& snapshot) noexcept;

}  // namespace velmora::app
