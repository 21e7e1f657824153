#include "app/project/RecoverySnapshot.h"

#include "app/project/BoundedDocument.h"
#include "app/project/FilePaths.h"
#include "app/project/JsonText.h"
#include "app/project/ProjectTree.h"
#include "app/project/SnapshotRetention.h"
#include "core/evidence/CaptureAggregatePersistence.h"
#include "core/evidence/CaptureProvenanceChecks.h"
#include "core/evidence/MeasurementFolder.h"
#include "core/files/DiskSync.h"
#include "core/files/CheckedFile.h"
#include "core/files/FileReplacement.h"
#include "core/profile/ProfilePersistence.h"

#include <stdexcept>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void cannotWrite() { throw std::runtime_error("Could not write recovery snapshot."); }

// A file of the new snapshot, synced with the whole snapshot before it is published.
void createSnapshotFile(const fs::path& file, std::string_view bytes) {
    try {
        core::writeNewFileChecked(file, bytes);
    } catch (const core::FileError&) {
        cannotWrite();
    }
}

// The take's own measurement folder: only its ear, its excitation, and the
// sweep it was recorded with when that is known.
core::MeasurementSession takeSession(const core::MeasurementSession& current, const core::CaptureEvidence& take) {
    core::MeasurementSession m = current;
    m.left = {};
    m.right = {};
    m.excitation = take.excitation;
    if (take.provenance) m.sweep = take.provenance->sweep;
    (take.side == core::ChannelSide::Left ? m.left : m.right) = take.measurement;
    return m;
}

juce::var takeObject(const core::CaptureEvidence& take) {
    const juce::var object(new juce::DynamicObject());  // owned at once, whatever throws below
    auto* o = object.getDynamicObject();
    o->setProperty("id", utf8(take.id));
    o->setProperty("side", static_cast<int>(take.side));
    o->setProperty("attempt", static_cast<juce::int64>(take.attempt));
    o->setProperty("repeat", static_cast<juce::int64>(take.repeat));
    o->setProperty("reseat", utf8(take.reseat));
    o->setProperty("replaces", utf8(take.replaces));
    o->setProperty("source", utf8(take.source));
    if (take.stored) o->setProperty("stored", utf8(core::ProfilePersistence::captureEvidenceJson(*take.stored)));
    if (take.provenance)
        o->setProperty("provenance", utf8(core::ProfilePersistence::captureEvidenceJson(
                                          core::captureRecordFromSnapshot(*take.provenance, take.measurement))));
    return object;
}

juce::var mappingObject(const core::ProductionAcquisitionMapping& m) {
    const juce::var object(new juce::DynamicObject());
    auto* o = object.getDynamicObject();
    o->setProperty("topology", static_cast<int>(m.topology));
    o->setProperty("device", utf8(m.interfaceName));
    o->setProperty("rate", m.sampleRate);
    o->setProperty("power", static_cast<int>(m.powering));
    o->setProperty("leftQmx", utf8(m.leftQmxId));
    o->setProperty("rightQmx", utf8(m.rightQmxId));
    juce::Array<juce::var> indexes, names;
    for (const core::AudioChannelMapping* c : {&m.leftInput, &m.rightInput, &m.leftOutput, &m.rightOutput}) {
        indexes.add(c->index);
        names.add(utf8(c->name));
    }
    o->setProperty("indexes", indexes);
    o->setProperty("names", names);
    return object;
}

juce::var recoveryDocument(const RecoverySnapshot& s, bool measurement, const juce::Array<juce::var>& takes) {
    const core::CalibrationSession& session = s.session;
    const core::CalibrationProvenance& p = session.provenance;
    const juce::var object(new juce::DynamicObject());
    auto* o = object.getDynamicObject();
    o->setProperty("version", 1);
    o->setProperty("sourceContextOnly", s.sourceContextOnly);
    o->setProperty("captureHeadphone", utf8(s.captureHeadphone));
    o->setProperty("captureCondition", utf8(s.captureCondition));
    o->setProperty("measurement", measurement);
    o->setProperty("captures", takes);
    o->setProperty("target", packTarget(s.target));
    o->setProperty("original", packTarget(s.original));
    o->setProperty("undo", packTargets(s.undo));
    o->setProperty("drafts", packDrafts(s.drafts));
    o->setProperty("active", utf8(s.active));
    o->setProperty("plane", utf8(p.reference_plane));
    o->setProperty("sensor", static_cast<int>(p.sensor_mode));
    o->setProperty("topology", static_cast<int>(p.measurement_topology));
    o->setProperty("session", utf8(p.session_id));
    o->setProperty("created", utf8(p.created_utc));
    o->setProperty("headphone", utf8(p.headphone_identity));
    o->setProperty("source", utf8(session.source));
    o->setProperty("mapping", p.mapping ? mappingObject(*p.mapping) : juce::var());
    o->setProperty("leftState", session.left.state);
    o->setProperty("rightState", session.right.state);
    o->setProperty("leftAttempts", static_cast<juce::int64>(session.left.attempts));
    o->setProperty("rightAttempts", static_cast<juce::int64>(session.right.attempts));
    o->setProperty("leftId", utf8(session.leftId));
    o->setProperty("rightId", utf8(session.rightId));
    // Its own object: the list-edit snapshots in it may be trimmed (recoveryText).
    o->setProperty("measurementRoster", ownProperties(s.roster));
    if (!s.profileHistory.empty()) {
        juce::Array<juce::var> history;
        for (const ArchivedProfile& archived : s.profileHistory) history.add(utf8(archived.sha256));
        o->setProperty("profileHistory", history);
    }
    return object;
}

// What a snapshot writes beside its measurement files, made before any of it is written.
struct SnapshotDocuments {
    std::string recovery;
    std::optional<std::string> priorProfile;
    std::optional<std::string> selectedAggregate;
};

// "recovery.json" within its reader's bound: the oldest target undo steps and
// list-edit snapshots give way first, from whichever history takes the most.
std::string recoveryText(const RecoverySnapshot& s, bool measurement) {
    juce::Array<juce::var> takes;
    for (const core::CaptureEvidence& take : s.session.captures) takes.add(takeObject(take));
    const juce::var document = recoveryDocument(s, measurement, takes);
    auto* o = document.getDynamicObject();
    std::vector<DocumentHistory> histories = targetHistories(*o);
    if (auto* roster = o->getProperty("measurementRoster").getDynamicObject()) histories.push_back({roster, "editUndo"});
    auto text = boundedDocumentText(document, histories);
    if (!text)
        throw std::runtime_error(
            "Could not write recovery snapshot. The workspace is larger than 8 MiB even without its undo history.");
    return std::move(*text);
}

std::string evidenceText(std::string text, const char* what) {
    if (text.size() > maximumEvidenceFileBytes)
        throw std::runtime_error(std::string("Could not write recovery snapshot. Its ") + what +
                                 " is larger than 16 GiB.");
    return text;
}

SnapshotDocuments snapshotDocuments(const RecoverySnapshot& s, bool measurement) {
    SnapshotDocuments d{recoveryText(s, measurement), std::nullopt, std::nullopt};
    if (s.session.priorProfile)
        d.priorProfile = evidenceText(core::ProfilePersistence::json(*s.session.priorProfile), "prior profile");
    if (s.selectedAverage)
        d.selectedAggregate = evidenceText(core::CaptureAggregatePersistence::json(*s.selectedAverage), "selected average");
    return d;
}

// Write-once and named by its digest: a parked document's own file given
// that name, else the bytes, which the folder before may hold under that name
// or as its profile, as the link must prove.
void writeArchivedProfile(const ArchivedProfile& archived, const fs::path& folder, const SnapshotBase& last) {
    if (archived.size() > maximumEvidenceFileBytes)
        throw std::runtime_error("Could not write recovery snapshot. Its prior profile is larger than 16 GiB.");
    const fs::path relative = archivedProfilePath(archived.sha256);
    const fs::path file = folder / relative;
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error) cannotWrite();
    if (archived.linkTo(file)) return;
    const auto bytes = archived.bytes();
    if (linkCounterpart(last, relative, file, *bytes)) return;
    createSnapshotFile(file, *bytes);
}

// The prior profile and the selected average are megabytes and change far
// less often than the snapshots are written: each the folder before holds byte
// for byte is linked, and left out of the documents still to write.
void shareDocuments(SnapshotDocuments& documents, const fs::path& folder, const SnapshotBase& last) {
    for (auto [name, text] : {std::pair{priorProfileFileName, &documents.priorProfile},
                              std::pair{selectedAggregateFileName, &documents.selectedAggregate}})
        if (*text && linkCounterpart(last, name, folder / name, **text)) text->reset();
}

void writeSnapshot(const RecoverySnapshot& s, SnapshotBase& last) {
    // A take's id names its folder: one that could lead elsewhere is refused before anything is written.
    for (const core::CaptureEvidence& take : s.session.captures)
        if (!isPlainFolderName(take.id)) cannotWrite();

    const fs::path folder = pathOf(s.folder);
    const core::MeasurementSession& m = s.session.measurement;
    const bool measurement = !m.left.response.frequency_hz.empty() || !m.right.response.frequency_hz.empty();
    // The documents first: one that could not be read back stops the snapshot before anything is written.
    SnapshotDocuments documents = snapshotDocuments(s, measurement);
    SnapshotBase next{folder, {}};
    if (measurement) writeSharedMeasurementFolder(m, folder, "", last, next);
    for (const core::CaptureEvidence& take : s.session.captures)
        writeSharedMeasurementFolder(takeSession(m, take), folder, "takes/" + take.id, last, next);
    for (const ArchivedProfile& archived : s.profileHistory) writeArchivedProfile(archived, folder, last);
    shareDocuments(documents, folder, last);
    if (documents.priorProfile) createSnapshotFile(folder / priorProfileFileName, *documents.priorProfile);
    if (documents.selectedAggregate) createSnapshotFile(folder / selectedAggregateFileName, *documents.selectedAggregate);
    // Written last: a snapshot holding "recovery.json" is complete.
    createSnapshotFile(folder / "recovery.json", documents.recovery);
    // What "latest" names is on the disk before it names it: every file and
    // folder of the snapshot, synced once here, and the snapshot's own name in
    // the root.
    const fs::path root = pathOf(s.root);
    if (!core::syncTree(folder) || !core::syncFolder(root)) cannotWrite();
    try {
        core::replaceFile(root / "latest", folder.filename().string());
    } catch (const core::FileError&) {
        throw std::runtime_error("Could not publish recovery snapshot.");
    }
    last = std::move(next);
    pruneRecoverySnapshots(s.root);
}

// The writer's result: empty on success, else the sentence that stopped it.
std::string attempt(const RecoverySnapshot& snapshot, SnapshotBase& last) noexcept {
    try {
        writeSnapshot(snapshot, last);
        return {};
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Could not write recovery snapshot.";
    }
}

}  // namespace

juce::File newSnapshotFolder(const juce::File& root) {
    const juce::File folder = root.getChildFile("session-" + juce::Uuid().toString());
    folder.createDirectory();
    return folder;
}

std::string writeRecoverySnapshot(const RecoverySnapshot& snapshot) noexcept {
    SnapshotBase none;
    return writeRecoverySnapshot(snapshot, none);
}

std::string writeRecoverySnapshot(const RecoverySnapshot& snapshot, SnapshotBase& last) noexcept {
    std::string failure = attempt(snapshot, last);
    if (!failure.empty()) removeFailedRecoverySnapshot(snapshot.folder);
    return failure;
}

}  // namespace velmora::app
