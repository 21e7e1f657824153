/*
 * Rebuilds a workspace from a recovery snapshot, reading only and writing nothing.
 * latestRecoverySnapshot finds the folder named by "latest" and answers empty when there is none
 * to use; readRecoverySnapshot parses "recovery.json" and builds the session, takes, targets,
 * drafts and history from it and the files beside it. Content that breaks the format's rules ends
 * in unsupported(), so a caller gets a whole workspace or an exception. resolvePriorEq comes last
 * because it combines results of the earlier steps.
 */
#include "app/project/RecoveryReader.h"

#include "app/project/FilePaths.h"
#include "app/project/JsonText.h"
#include "app/project/JsonTextReader.h"
#include "app/project/ProjectTree.h"
#include "app/project/RecoverySnapshot.h"
#include "app/workflow/HeldRevision.h"
#include "core/evidence/CaptureAggregatePersistence.h"
#include "core/files/CheckedFile.h"
#include "core/evidence/MeasurementFolder.h"
#include "core/evidence/Sha256.h"
#include "core/profile/ProfileDomain.h"
#include "core/profile/ProfilePersistence.h"

#include <limits>
#include <stdexcept>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

// "latest" holds one folder name ("session-" and 32 digits).
constexpr std::uint64_t maximumLatestBytes = 4096;

// Being noreturn, it can stand as a guard: code after a failed check may rely on the value.
[[noreturn]] void unsupported() { throw std::runtime_error("Unsupported recovery snapshot."); }

std::string text(const juce::var& object, const char* key) { return jsonText(object[key]); }

// An integer of the snapshot, exact or refused: a missing key reads as 0, a value
// outside the field's range is no snapshot this program wrote.
template <typename Integer>
Integer integer(const juce::var& value) {
    // The limits are those of the target type, so the cast below cannot wrap: -1 for an unsigned
    // count is refused instead of turning into 4294967295.
    const auto exact = jsonInteger(value, std::numeric_limits<Integer>::min(), std::numeric_limits<Integer>::max());
    if (!exact) unsupported();
    return static_cast<Integer>(*exact);
}
int number(const juce::var& object, const char* key) { return integer<int>(object[key]); }
std::uint32_t count(const juce::var& object, const char* key) { return integer<std::uint32_t>(object[key]); }

// A document the snapshot keeps beside "recovery.json": embedded as a text in
// `key` by the snapshots written before it stood on its own, else the file
// (absent is none). Anything but a regular file within its bound is no
// snapshot this program wrote.
std::optional<std::string> evidenceDocument(const juce::var& doc, const char* key, const fs::path& file) {
    // An embedded text wins, and the file is then not looked at.
    if (doc[key].isString()) return doc[key].toString().toStdString();
    core::CheckedRead read = core::readFileChecked(file, maximumEvidenceFileBytes);
    // Only absence means "none". A file that exists but cannot be read within the bound refuses
    // the whole snapshot.
    if (read.status == core::CheckedReadStatus::absent) return std::nullopt;
    if (read.status != core::CheckedReadStatus::read) unsupported();
    return std::move(read.bytes);
}

// The earlier documents the prior profile continues, each bound by the digest
// that names it.
ProfileHistory readProfileHistory(const juce::var& doc, const fs::path& folder) {
    ProfileHistory history;
    const auto* names = doc["profileHistory"].getArray();
    // A missing or non-array entry means no earlier documents and is not an error.
    if (names == nullptr) return history;
    for (const juce::var& name : *names) {
        const std::string sha = jsonText(name);
        // The name becomes part of a path on the next line, so it must be exactly 64 lower-case
        // hex digits, which leaves no room for "/" or "..".
        if (sha.size() != 64 || sha.find_first_not_of("0123456789abcdef") != std::string::npos) unsupported();
        core::CheckedRead read = core::readFileChecked(folder / archivedProfilePath(sha), maximumEvidenceFileBytes);
        // A listed document has to exist, unlike those of evidenceDocument, and its bytes must
        // hash to the name it is listed under.
        if (read.status != core::CheckedReadStatus::read || core::sha256(read.bytes) != sha) unsupported();
        history.push_back({sha, std::make_shared<const std::string>(std::move(read.bytes)), nullptr});
    }
    return history;
}

juce::var readDocument(const fs::path& file) {
    const JsonFileRead read = readJsonFile(fileOf(file));
    // The checks run left to right: the value is asked for its version only after the read
    // succeeded and gave an object.
    if (read.kind != JsonFileRead::Kind::read || !isJsonObject(read.value) || jsonInt(read.value["version"]) != 1)
        unsupported();
    return read.value;
}

std::shared_ptr<const core::ProductionAcquisitionMapping> readMapping(const juce::var& value) {
    // Anything but an object means the session has no mapping; an object with wrong lists is
    // refused below.
    if (!isJsonObject(value)) return nullptr;
    const auto* indexes = value["indexes"].getArray();
    const auto* names = value["names"].getArray();
    // The loop below indexes both lists from 0 to 3, so each must hold exactly four entries.
    if (indexes == nullptr || names == nullptr || indexes->size() != 4 || names->size() != 4) unsupported();
    auto m = std::make_shared<core::ProductionAcquisitionMapping>();
    m->topology = static_cast<core::ProductionInputTopology>(number(value, "topology"));
    m->interfaceName = text(value, "device");
    m->sampleRate = static_cast<double>(value["rate"]);
    m->powering = static_cast<core::QmxPoweringMode>(number(value, "power"));
    m->leftQmxId = text(value, "leftQmx");
    m->rightQmxId = text(value, "rightQmx");
    // The position in the lists decides the channel: left input, right input, left output, right
    // output. With indexes [0, 1, 4, 5] the left output gets 4. A change of order here would swap
    // channels in snapshots already stored.
    core::AudioChannelMapping* channels[] = {&m->leftInput, &m->rightInput, &m->leftOutput, &m->rightOutput};
    for (int i = 0; i < 4; ++i) {
        channels[i]->index = integer<int>((*indexes)[i]);
        channels[i]->name = jsonText((*names)[i]);
    }
    return m;
}

// Reads one take and also updates `session`: the QC of an accepted take is carried into the
// session's measurement. leftId and rightId must therefore be set before the first call.
core::CaptureEvidence readTake(const juce::var& element, const fs::path& folder, core::CalibrationSession& session) {
    core::CaptureEvidence take;
    take.id = text(element, "id");
    // Checked before the id is joined to the "takes" path, so it can name only a direct child of
    // that folder.
    if (!isPlainFolderName(take.id)) unsupported();
    take.side = static_cast<core::ChannelSide>(number(element, "side"));
    take.attempt = count(element, "attempt");
    take.repeat = count(element, "repeat");
    take.reseat = text(element, "reseat");
    take.replaces = text(element, "replaces");
    take.source = text(element, "source");

    // Any side other than Left is loaded as right.
    const bool left = take.side == core::ChannelSide::Left;
    const core::MeasurementSession stored =
        core::Persistence::loadStoredCapture(folder / "takes" / take.id, left ? "left" : "right", true);
    take.measurement = left ? stored.left : stored.right;
    take.excitation = stored.excitation;
    if (element["stored"].isString()) {
        auto record = std::make_shared<core::CaptureRecord>(
            core::ProfilePersistence::captureEvidenceFromJson(element["stored"].toString().toStdString()));
        // The record's QC replaces the one loaded with the audio. If the take also has a
        // provenance text, the QC from that replaces this one in turn.
        take.measurement.qc = record->qc;
        take.stored = std::move(record);
    }
    if (element["provenance"].isString()) {
        const core::CaptureRecord record =
            core::ProfilePersistence::captureEvidenceFromJson(element["provenance"].toString().toStdString());
        take.provenance = record.provenance;
        take.measurement.qc = record.qc;
    }
    // An ear without an accepted take has an empty id, which matches nothing here because an empty
    // take id was refused above.
    if (take.id == session.leftId) session.measurement.left.qc = take.measurement.qc;
    if (take.id == session.rightId) session.measurement.right.qc = take.measurement.qc;
    return take;
}

core::CalibrationSession readSession(const juce::var& doc, const fs::path& folder) {
    core::CalibrationSession s;
    // Read as an opened project reads its takes-only measurement: an ear not
    // measured yet is stored without audio and comes back pending.
    if (jsonBool(doc["measurement"])) s.measurement = core::Persistence::loadStoredEars(folder);
    core::CalibrationProvenance& p = s.provenance;
    p.reference_plane = text(doc, "plane");
    p.sensor_mode = static_cast<core::SensorMode>(number(doc, "sensor"));
    p.measurement_topology = static_cast<core::MeasurementTopology>(number(doc, "topology"));
    p.session_id = text(doc, "session");
    p.created_utc = text(doc, "created");
    p.headphone_identity = text(doc, "headphone");
    p.mapping = readMapping(doc["mapping"]);
    s.source = text(doc, "source");
    s.left = {number(doc, "leftState"), count(doc, "leftAttempts")};
    s.right = {number(doc, "rightState"), count(doc, "rightAttempts")};
    s.leftId = text(doc, "leftId");
    s.rightId = text(doc, "rightId");
    if (const auto profile = evidenceDocument(doc, "priorProfile", folder / priorProfileFileName))
        s.priorProfile = std::make_shared<core::CalibrationProfile>(core::ProfilePersistence::fromJson(*profile));
    // Comes after the ids, which readTake compares with. One unreadable take throws and ends the
    // whole read.
    if (const auto* takes = doc["captures"].getArray())
        for (const juce::var& element : *takes) s.captures.push_back(readTake(element, folder, s));
    return s;
}

bool sameDb(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    // There is no tolerance: 3.0 against 3.0001 is a different curve, and resolvePriorEq then
    // reports the target as changed.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;  // a NaN counts as different
    return true;
}

// The prior profile's accepted EQ becomes the current one unless it only gave
// the takes their context.
void resolvePriorEq(RecoveredWorkspace& r) {
    // With no prior profile, or one kept only as context, the correction, fit and profile stay
    // empty and targetChangedSinceEq keeps its default.
    if (!r.session.priorProfile || r.sourceContextOnly) return;
    // A copy, because the session keeps its own prior profile.
    core::CalibrationProfile profile = *r.session.priorProfile;
    const core::CurrentAcceptedRun accepted = core::ProfileDomain::resolveCurrentAccepted(profile);
    core::PeqFitResult fit = renderedFit(accepted.render);
    // True when there is no target, when its id differs, or when the id is the same but the curve
    // was edited after the EQ was accepted.
    r.targetChangedSinceEq = !(r.target && r.target->id == accepted.target.target_id &&
                               sameDb(r.target->db, accepted.target.magnitude_db));
    r.correction = accepted.correction.materialized;
    r.fit = std::move(fit);
    // Moved only after the last read from `accepted`, which was resolved from this profile.
    r.profile = std::move(profile);
}

}  // namespace

std::optional<juce::File> latestRecoverySnapshot(const juce::File& root) {
    // Read like every file of the root: never through a link, never a FIFO
    // (which would hang the start) and never more than a name's worth.
    const core::CheckedRead latest = core::readFileChecked(pathOf(root) / "latest", maximumLatestBytes);
    if (latest.status != core::CheckedReadStatus::read) return std::nullopt;
    // The trim lets the name be followed by a line break.
    const juce::String name = utf8(latest.bytes).trim();
    // Refuses ".." anywhere, so "a..b" is turned down as well; with "/" also barred, the join
    // below cannot climb out of the root.
    if (name.isEmpty() || name.contains("/") || name.contains("..")) return std::nullopt;
    // Joined as a plain name: "~" or a drive-like text stays a folder of the root.
    const juce::File folder = fileOf(pathOf(root) / name.toStdString());
    // A name whose folder is gone or holds no "recovery.json" counts as no snapshot, so the caller
    // sees an empty result and no exception.
    if (!folder.getChildFile("recovery.json").existsAsFile()) return std::nullopt;
    return folder;
}

std::string RecoveredWorkspace::status() const {
    // Meaningful only after resolvePriorEq has set the flag.
    return targetChangedSinceEq ? "Recovered draft - Update EQ" : "Recovered your work. Playback has not been changed.";
}

RecoveredWorkspace readRecoverySnapshot(const juce::File& snapshotFolder) {
    const fs::path folder = pathOf(snapshotFolder);
    RecoveredWorkspace r;
    r.document = readDocument(folder / "recovery.json");
    // Refers to the document inside `r`, which is kept as part of the result, so r.document must
    // not be replaced while the reads below go on.
    const juce::var& doc = r.document;
    r.session = readSession(doc, folder);
    r.target = unpackTarget(doc["target"]);
    r.original = unpackTarget(doc["original"]);
    r.undo = unpackTargets(doc["undo"]);
    if (const auto average = evidenceDocument(doc, "selectedAggregate", folder / selectedAggregateFileName))
        r.selectedAverage =
            std::make_shared<const core::CaptureAggregate>(core::CaptureAggregatePersistence::fromJson(*average));
    r.drafts = unpackDrafts(doc["drafts"]);
    r.active = text(doc, "active");
    r.sourceContextOnly = jsonBool(doc["sourceContextOnly"]);
    r.captureHeadphone = text(doc, "captureHeadphone");
    r.captureCondition = text(doc, "captureCondition");
    r.roster = doc["measurementRoster"];
    r.profileHistory = readProfileHistory(doc, folder);
    // Needs the session's prior profile, the target and sourceContextOnly, all of which are set
    // above. Run before the target is read, it would report every prior EQ as out of date.
    resolvePriorEq(r);
    return r;
}

// Reads "recovery.json" alone and loads no take, so it costs little and does not depend on the
// files beside it.
std::vector<std::string> recoverySnapshotSources(const juce::File& snapshotFolder) {
    const juce::var doc = readDocument(pathOf(snapshotFolder) / "recovery.json");
    std::vector<std::string> sources{text(doc, "source")};
    if (const auto* takes = doc["captures"].getArray())
        for (const juce::var& element : *takes) sources.push_back(text(element, "source"));
    // Drops empty entries but keeps repeats: a session source "A" with takes from "", "A" and "B"
    // gives "A", "A", "B".
    std::erase(sources, std::string());
    return sources;
}

}  // namespace velmora::app
