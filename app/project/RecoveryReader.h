#pragma once

// Reading a recovery snapshot back. Everything that can fail runs here,
// before the window changes anything: the window commits the returned value
// only once the whole snapshot has been read and checked.

#include "app/workflow/ProfileContinuation.h"
#include "app/workflow/TargetEncoding.h"
#include "core/model/CalibrationSession.h"
#include "core/model/CaptureAggregate.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::app {

// The snapshot named by root / "latest": its text trimmed, refused when
// empty or holding "/" or "..", and only when that folder holds
// "recovery.json". Empty when there is nothing to offer.
std::optional<juce::File> latestRecoverySnapshot(const juce::File& root);

// A workspace as a snapshot restores it.
struct RecoveredWorkspace {
    core::CalibrationSession session;  // takes, accepted ids, states, provenance, prior profile
    std::optional<core::TargetDefinition> target;
    std::optional<core::TargetDefinition> original;
    std::vector<core::TargetDefinition> undo;
    TargetDrafts drafts;  // the "drafts" array as read (see unpackDrafts)
    std::string active;
    juce::var document;   // the whole "recovery.json", for the window's own draft restore
    bool sourceContextOnly = false;
    std::string captureHeadphone;
    std::string captureCondition;
    juce::var roster;  // "measurementRoster" as stored, null when none
    std::shared_ptr<const core::CaptureAggregate> selectedAverage;
    ProfileHistory profileHistory;  // each document checked against its digest

    // The prior profile's EQ, when it may become the current one (a prior
    // profile that only gave the takes their context may not).
    std::optional<core::CalibrationProfile> profile;
    std::optional<core::ContinuousCorrection> correction;
    std::optional<core::PeqFitResult> fit;
    // False only when the current target is the profile's accepted target:
    // same id and the same dB values, element for element.
    bool targetChangedSinceEq = true;

    // "Recovered draft - Update EQ" or "Recovered your work. Playback has not been changed."
    std::string status() const;
};

// Reads folder / "recovery.json" and the measurement folders, prior profile
// and selected average beside it (snapshots written before those stood on
// their own hold them as texts in "priorProfile" and "selectedAggregate").
// Throws runtime_error "Unsupported recovery snapshot." for a file that is
// missing, not an object or not version 1, for a take id that is not a plain
// folder name, for a mapping whose "indexes" or "names" is not four elements,
// and for a prior profile or selected average file that is a link, no regular
// file or larger than maximumEvidenceFileBytes; the readers it calls throw their own sentences (measurement
// folders, capture manifests, profile, targets, average, the prior profile's
// accepted run).
RecoveredWorkspace readRecoverySnapshot(const juce::File& folder);

// The folders the workspace of a snapshot reads and a later save of it
// copies: its session's "source" and every take's "source", empty ones left
// out. Throws "Unsupported recovery snapshot." as readRecoverySnapshot does
// for its document.
std::vector<std::string> recoverySnapshotSources(const juce::File& folder);

}  // namespace velmora::app
