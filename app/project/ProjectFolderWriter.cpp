#include "app/project/ProjectFolderWriter.h"

#include "app/project/FilePaths.h"
#include "app/project/ProjectLocations.h"
#include "app/project/ProjectTree.h"
#include "app/project/TavunoDocument.h"
#include "app/project/FileNotes.h"
#include "core/parallel/ParallelTasks.h"
#include "core/evidence/AggregationRules.h"
#include "core/evidence/ArtifactBinding.h"
#include "core/evidence/CaptureAggregation.h"
#include "core/evidence/EvidenceDependencies.h"
#include "core/evidence/CaptureProvenanceChecks.h"
#include "core/files/CheckedFile.h"
#include "core/files/FileIdentity.h"
#include "core/files/FileSharing.h"
#include "core/evidence/MeasurementFolder.h"
#include "core/evidence/Sha256.h"
#include "core/export/CalibrationExport.h"
#include "core/profile/ProfilePersistence.h"

#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <unistd.h>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

// Notes each file a measurement folder save writes, with its bytes' digest.
core::Persistence::FileWritten noting(FileNotes& notes) {
    return [&notes](const fs::path& file, std::string_view bytes) { notes.record(file, bytes); };
}

// A writer that writes its files in place gets new ones all the same:
// whatever stands at their names, a file another folder shares among them,
// goes first.
void clearForWriting(const fs::path& folder, const std::set<std::string>& names) {
    for (const std::string& name : names) ::unlink((folder / name).c_str());
}

bool hasNewTake(const core::CalibrationSession& session) {
    return std::any_of(session.captures.begin(), session.captures.end(), [](const auto& take) { return !take.stored; });
}

const std::set<std::string> qmxDocumentNames{"qmx-calibration.json"};
const std::set<std::string> targetDocumentNames{"measurement-roster.json", "target-editor.json"};
const std::set<std::string> calibrationExportNames{"calibration.json", "calibration.txt"};

bool hasEq(const ProjectWorkspace& ws) { return ws.target && ws.correction && ws.fit; }

bool measurementRewritten(const ProjectWorkspace& ws) {
    return hasNewTake(ws.session) || ws.session.captures.empty() || hasEq(ws);
}

// The files of the top folder this save writes again. They are carried over
// all the same (a take saved at the root before takes had folders of their
// own is bound to them, and the old profile goes into the history), but not
// hashed, and each is put aside before its new file is written.
std::set<std::string> rewrittenFiles(const ProjectWorkspace& ws) {
    std::set<std::string> names = qmxDocumentNames;
    names.insert(targetDocumentNames.begin(), targetDocumentNames.end());
    if (measurementRewritten(ws)) names.merge(core::measurementFileNames());
    if (hasEq(ws) && ws.eqReady) names.insert(calibrationExportNames.begin(), calibrationExportNames.end());
    if (hasEq(ws) || (ws.sourceContextOnly && ws.session.priorProfile)) names.insert("profile.json");
    return names;
}

// Step 1: the first opened project named by a take is copied whole. Its files
// are noted as copied, but for the files of its top folder the save writes
// again (`rewritten`). Returns the folder copied, empty for none.
fs::path carryOverEvidence(const ProjectWorkspace& ws, const fs::path& root, FileNotes& notes,
                           const std::set<std::string>& rewritten) {
    const core::CalibrationSession& session = ws.session;
    const fs::path target = resolvedPath(root);
    for (const core::CaptureEvidence& take : session.captures) {
        if (take.source.empty()) continue;
        const fs::path source = resolvedPath(take.source);
        if (source == target) continue;
        if (liesInside(target, source)) throw std::runtime_error("Choose a separate folder for Save as.");
        std::error_code error;
        if (fs::exists(root, error) && !fs::is_empty(root, error))
            throw std::runtime_error("Choose an empty folder for Save as.");
        // The notes of the last save count only for the folder it wrote.
        const bool saved = ws.lastFolder && ws.lastFolder->notes && resolvedPath(ws.lastFolder->folder) == source;
        copyProjectTree(source, root, &notes, rewritten, saved ? ws.lastFolder->notes.get() : nullptr);
        return source;
    }
    return {};
}

// Step 2: every loaded take's files must be readable in the new folder.
void checkLoadedTakes(const core::CalibrationSession& session, const fs::path& root, const FileNotes& notes) {
    const bool newTakes = hasNewTake(session);
    const NotedFolderReader reader(root, notes);
    for (const core::CaptureEvidence& take : session.captures) {
        if (!take.stored) continue;
        core::CaptureRecord record = *take.stored;
        core::bindCaptureArtifacts(reader, record, false);
        const std::string& raw = record.artifacts.raw_recording;
        if (newTakes && !raw.empty() && fs::path(raw).parent_path().empty())
            throw std::runtime_error(
                "Legacy capture uses shared root artifacts; preserving this history requires a separate migration "
                "before saving repeats.");
    }
}

// Step 4: the previous profile is kept once per distinct text. It is never
// written again, so the kept file shares its bytes.
void preserveProfileHistory(const fs::path& root, FileNotes& notes) {
    const fs::path profile = root / "profile.json";
    if (!core::regularFileAt(profile)) return;
    std::optional<FileHash> bytes;
    if (const auto noted = notes.find(profile)) bytes = FileHash{noted->sha256, noted->size, noted->crc32};
    else bytes = hashFile(profile);
    if (!bytes) throw std::runtime_error("Could not preserve prior profile.");
    std::error_code error;
    fs::create_directories(root / "history", error);
    if (error || !fs::is_directory(root / "history")) throw std::runtime_error("Could not preserve prior profile history.");
    const fs::path kept = root / "history" / ("profile-" + bytes->sha256 + ".json");
    if (fs::exists(kept)) return;
    if (core::shareFile(profile, kept) == core::Shared::none) throw std::runtime_error("Could not preserve prior profile.");
    // Both names hold the noted bytes, so neither the packer nor the next save reads them.
    for (const fs::path& name : {profile, kept}) notes.record(name, bytes->sha256, bytes->size, bytes->crc32);
}

// The root measurement files the save copied from `carried` that the last
// save wrote there from the sources they would be made from now, their bytes
// still the ones it wrote.
std::set<std::string> keptMeasurementFiles(const std::optional<LastProjectFolder>& last, const fs::path& carried,
                                           const std::vector<core::MeasurementFileSource>& sources,
                                           const fs::path& root, FileNotes& notes) {
    std::set<std::string> kept;
    if (!last || !last->notes || !last->measurement.valid() || carried.empty() || resolvedPath(last->folder) != carried)
        return kept;
    const std::vector<core::MeasurementFileSource>& made = last->measurement.get();
    for (const core::MeasurementFileSource& file : sources) {
        const bool same = std::any_of(made.begin(), made.end(), [&](const auto& was) {
            return was.name == file.name && was.digest == file.digest;
        });
        const auto then = last->notes->recorded(fs::path(last->folder) / file.name);
        if (!same || !then) continue;
        std::optional<FileNote> now = notes.find(root / file.name);
        if (!now)
            if (const std::optional<FileHash> hashed = hashFile(root / file.name)) {
                notes.record(root / file.name, hashed->sha256, hashed->size, hashed->crc32);
                now = notes.find(root / file.name);
            }
        if (now && now->sha256 == then->sha256) kept.insert(file.name);
    }
    return kept;
}

// Step 5: the session's measurement folder at the root, made again but for
// the files the last save left unchanged. Returns what it was made from.
std::vector<core::MeasurementFileSource> writeRootMeasurement(const ProjectWorkspace& ws, const fs::path& carried,
                                                              const fs::path& root, FileNotes& notes) {
    std::vector<core::MeasurementFileSource> sources = core::measurementFileSources(ws.session.measurement);
    const std::set<std::string> kept = keptMeasurementFiles(ws.lastFolder, carried, sources, root, notes);
    std::set<std::string> names = core::measurementFileNames();
    for (const std::string& name : kept) names.erase(name);
    clearForWriting(root, names);
    core::Persistence::save(ws.session.measurement, root, kept, noting(notes));
    return sources;
}

// The measurement folder of one take: the take's ear in a copy of the
// session's measurement, with the capture's own sweep, devices and channels
// when its provenance is known.
core::MeasurementSession takeMeasurement(const core::MeasurementSession& current, const core::CaptureEvidence& take) {
    core::MeasurementSession m = current;
    const bool left = take.side == core::ChannelSide::Left;
    if (const auto& p = take.provenance) {
        m.sweep = p->sweep;
        m.excitation = take.excitation;
        m.timestamp_utc = p->startedUtc;
        m.input_device = p->inputDevice;
        m.output_device = p->outputDevice;
        m.processing_version = p->processingVersion;
        m.left = {};
        m.right = {};
        (left ? m.left_input_channel_id : m.right_input_channel_id) = p->inputChannel;
        (left ? m.left_output_channel_id : m.right_output_channel_id) = p->outputChannel;
        (left ? m.left_qmx_id : m.right_qmx_id) = p->qmxId;
    }
    (left ? m.left : m.right) = take.measurement;
    return m;
}

// Step 7: a take no saved profile records yet gets its folder and manifest.
void writeNewTake(const core::CalibrationSession& session, const core::CaptureEvidence& take, const fs::path& root,
                  FileNotes& notes) {
    if (!isPlainFolderName(take.id))
        throw std::runtime_error("Project contains a file name that cannot be saved: captures/" + take.id);
    const std::string folder = "captures/" + take.id;
    const fs::path takeFolder = root / folder;
    if (!fs::exists(takeFolder / "metadata.json")) {
        clearForWriting(takeFolder, core::measurementFileNames());
        core::Persistence::save(takeMeasurement(session.measurement, take), takeFolder, {}, noting(notes));
    }
    if (!take.provenance) return;

    core::CaptureRecord record = core::captureRecordFromSnapshot(*take.provenance, take.measurement);
    record.attempt_index = take.attempt;
    record.repetition_index = take.repeat;
    record.reseat_id = take.reseat;
    record.replaces_capture_id = take.replaces;
    const std::string side = folder + "/" + take.provenance->side;
    record.artifacts = {folder + "/excitation.wav", side + "-raw.wav", side + "-complete-deconvolved.csv",
                        side + "-linear-ir.csv", side + "-frequency-response.csv"};
    core::bindCaptureArtifacts(NotedFolderReader(root, notes), record, false);
    const fs::path manifest = takeFolder / "capture-evidence.json";
    if (fs::exists(manifest)) return;
    try {
        const std::string text = core::ProfilePersistence::captureEvidenceJson(record);
        core::writeNewFileChecked(manifest, text);
        notes.record(manifest, text);
    } catch (const core::FileError&) {
        throw std::runtime_error("Cannot save capture manifest");
    }
}

// Step 7 for every new take. The takes' folders are independent, so they are
// written on one thread per core; the failure is the one of the first take in
// order that fails. Takes sharing a folder name are written in order.
void writeNewTakes(const core::CalibrationSession& session, const fs::path& root, FileNotes& notes) {
    std::vector<const core::CaptureEvidence*> takes;
    std::set<std::string> folders;
    bool independent = true;
    for (const core::CaptureEvidence& take : session.captures) {
        if (take.stored) continue;
        takes.push_back(&take);
        independent = independent && isPlainFolderName(take.id) && folders.insert(take.id).second;
    }
    if (!independent || takes.size() < 2) {
        for (const core::CaptureEvidence* take : takes) writeNewTake(session, *take, root, notes);
        return;
    }
    // The first take would make it; made here, the takes never race to make it.
    std::error_code error;
    fs::create_directories(root / "captures", error);
    core::runInParallel(takes.size(), [&](std::size_t i) { writeNewTake(session, *takes[i], root, notes); });
}

// True when every file of a sealed record stands as this save noted it (bytes
// an open proved or a save wrote) with the digest it was sealed with, and its
// response is the one it was sealed with: verifying would only read them again.
bool notedAsSealed(const core::CaptureRecord& record, const NotedFolderReader& reader) {
    const core::CaptureProvenance& provenance = *record.provenance;
    const auto notedWith = [&](const std::string& path, const std::string& sha256) {
        const std::optional<FileNote> note = reader.recorded(path);
        return note && note->sha256 == sha256;
    };
    const std::vector<std::string> paths = core::captureArtifacts(record);
    return notedWith(record.artifacts.canonical_frequency_response, provenance.responseSha256) &&
           std::all_of(paths.begin(), paths.end(), [&](const std::string& path) {
               const auto sealed = provenance.artifactSha256.find(path);
               return sealed != provenance.artifactSha256.end() && notedWith(path, sealed->second);
           });
}

// Records sealed by an earlier save are verified, so a changed file is refused
// instead of being sealed again (a changed file no longer stands as noted);
// the others are bound as they are.
void bindProfileRecords(core::CalibrationProfile& profile, const fs::path& root, const FileNotes& notes) {
    const NotedFolderReader reader(root, notes);
    for (core::CaptureRecord& record : profile.captures) {
        const bool sealed = record.provenance && !record.provenance->artifactSha256.empty();
        core::bindCaptureArtifacts(reader, record, sealed && !notedAsSealed(record, reader));
    }
}

std::string fileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An average made on the Measurements page before its takes were first saved
// names them as they were in memory, without their files. Once the takes are
// sealed here, the average is restated over the sealed records (same id, time,
// selection and curves), so that reopening the project can replay it.
std::shared_ptr<const core::CaptureAggregate> averageOverSealedTakes(const core::CaptureAggregate& average,
                                                                     const core::CalibrationProfile& document,
                                                                     const fs::path& root) {
    core::LoadedAggregateInputs inputs;
    inputs.sourceProfileId = average.source_profile_id;
    inputs.sourceProfileSnapshotSha256 = average.source_profile_snapshot_sha256;
    for (const core::RunRecord& run : document.runs)
        if (std::find(average.source_run_ids.begin(), average.source_run_ids.end(), run.run_id) !=
            average.source_run_ids.end())
            inputs.runs.push_back(run);
    bool changed = false;
    for (const core::AggregateEar* ear : {&average.left, &average.right})
        for (core::AggregateSource source : ear->sources) {
            const auto sealed = std::find_if(document.captures.begin(), document.captures.end(), [&](const auto& r) {
                return r.capture_id == source.capture.capture_id;
            });
            if (sealed == document.captures.end()) {
                inputs.sources.push_back(std::move(source));
                continue;
            }
            const std::string manifest = core::aggregation::manifestPath(*sealed);
            const bool differs =
                core::aggregation::captureManifestText(*sealed) != core::aggregation::captureManifestText(source.capture);
            if (differs && fs::exists(root / manifest)) {
                source.capture = *sealed;
                source.capture_record_sha256 = core::sha256(core::aggregation::captureManifestText(*sealed));
                source.manifest_path = manifest;
                source.manifest_sha256 = core::sha256(fileBytes(root / manifest));
                changed = true;
            }
            inputs.sources.push_back(std::move(source));
        }
    if (!changed) return nullptr;
    return std::make_shared<const core::CaptureAggregate>(
        core::CaptureAggregation::deriveLoaded(inputs, average.selection_history, average.aggregate_id, average.created_utc));
}

void restateAverages(core::CalibrationProfile& document, const fs::path& root) {
    std::map<const core::CaptureAggregate*, std::shared_ptr<const core::CaptureAggregate>> restated;
    for (core::CorrectionRecord& correction : document.corrections) {
        if (!correction.aggregate_evidence) continue;
        const core::CaptureAggregate* old = correction.aggregate_evidence.get();
        if (!restated.contains(old)) restated[old] = averageOverSealedTakes(*old, document, root);
        if (restated[old]) correction.aggregate_evidence = restated[old];
    }
}

// Writes "profile.json" as a new file and notes it, its digest made while its text is made.
// For an archive, a changed profile is deflated meanwhile too; an unchanged
// one (the size and CRC-32 of the one it replaces) is copied from the
// archive the last save wrote.
void writeProfileDocument(const core::CalibrationProfile& document, const fs::path& file, FileNotes& notes) {
    core::DigestedText made = core::ProfilePersistence::jsonWithDigest(document);
    const auto text = std::make_shared<const std::string>(std::move(made.text));
    const std::uint32_t crc32 = crc32Of(*text);
    const std::optional<FileNote> before = notes.packing() ? notes.find(file) : std::nullopt;
    const bool unchanged = before && before->size == text->size() && before->crc32 == crc32;
    const DeflatingAhead deflating = notes.packing() && !unchanged ? deflateAhead(text) : DeflatingAhead{};
    // The archive packed from the folder is what a save keeps on the disk,
    // synced as a whole: the folder's own files are created, never synced one by one.
    clearForWriting(file.parent_path(), {file.filename().string()});
    core::writeNewFileChecked(file, *text, "Cannot create " + file.string());
    notes.record(file, std::move(made.sha256), text->size(), crc32);
    if (deflating.valid()) notes.deflatedAhead(file, deflating);
}

// Step 8.3: the current profile keeps its history and gains the built
// profile's new capture records.
core::CalibrationProfile profileToSave(const std::optional<core::CalibrationProfile>& current,
                                       core::CalibrationProfile built) {
    if (!current) return built;
    core::CalibrationProfile document = *current;
    for (core::CaptureRecord& record : built.captures) {
        const bool present = std::any_of(document.captures.begin(), document.captures.end(),
                                         [&](const auto& r) { return r.capture_id == record.capture_id; });
        if (!present) document.captures.push_back(std::move(record));
    }
    document.schema_version = std::max(document.schema_version, built.schema_version);
    return document;
}

// One earlier document the profile continues, write-once under the name its
// digest gives it (as preserveProfileHistory names them), and noted, so that
// neither the packer nor the next save reads it again: carried over already,
// its parked file linked while it still holds the bytes parked, or written
// from its bytes (for an archive, deflated while the rest of the folder is
// written). False when its bytes no longer have that digest.
bool keepHistoryDocument(const ArchivedProfile& archived, const fs::path& file, FileNotes& notes) {
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error) throw std::runtime_error("Could not preserve prior profile history.");
    if (fs::exists(file)) return true;
    if (archived.linkTo(file)) {
        notes.record(file, archived.sha256, archived.size(), archived.parkedCrc32);
        return true;
    }
    std::shared_ptr<const std::string> bytes;
    try {
        bytes = archived.bytes();
    } catch (const std::runtime_error&) {
        return false;
    }
    try {
        core::writeNewFileChecked(file, *bytes);
    } catch (const core::FileError&) {
        throw std::runtime_error("Could not preserve prior profile history.");
    }
    notes.record(file, archived.sha256, bytes->size(), crc32Of(*bytes));
    if (notes.packing())
        if (const DeflatingAhead deflating = deflateAhead(bytes); deflating.valid()) notes.deflatedAhead(file, deflating);
    return true;
}

// The earlier documents, before the profile that names them. One whose bytes
// no longer have its digest (changed on disk through a name a snapshot gave
// it) is left out and given up: the project opens without it, and no later
// save trips on it.
void writeProfileHistory(ProjectWorkspace& ws, const fs::path& root, FileNotes& notes) {
    ProfileHistory kept;
    for (ArchivedProfile& archived : ws.profileHistory) {
        const std::string relative = archivedProfilePath(archived.sha256);
        if (keepHistoryDocument(archived, root / relative, notes)) kept.push_back(std::move(archived));
        else ws.historyLeftOut.push_back(relative);
    }
    ws.profileHistory = std::move(kept);
}

void writeProfileAndExports(ProjectWorkspace& ws, const fs::path& root, const ProjectWriters& writers,
                            FileNotes& notes) {
    core::CalibrationSession& session = ws.session;
    writeProfileHistory(ws, root, notes);
    if (hasEq(ws)) {
        session.exportedUtc = writers.utcNow();
        if (ws.eqReady) {
            clearForWriting(root, calibrationExportNames);
            core::CalibrationExport::save(root / "calibration", session, *ws.target, *ws.correction, *ws.fit);
        }
        core::CalibrationProfile document =
            profileToSave(ws.profile, writers.makeProfile(session, *ws.target, *ws.correction, *ws.fit, ws.average));
        bindProfileRecords(document, root, notes);
        restateAverages(document, root);
        writeProfileDocument(document, root / "profile.json", notes);
        ws.profile = std::move(document);
        ws.profileSaved = true;
    } else if (ws.sourceContextOnly && session.priorProfile) {
        core::CalibrationProfile document = *session.priorProfile;
        bindProfileRecords(document, root, notes);
        writeProfileDocument(document, root / "profile.json", notes);
    }
}

}  // namespace

std::vector<core::MeasurementFileSource> heldMeasurementFiles(const core::MeasurementSession& measurement,
                                                              const fs::path& folder,
                                                              const FileNotes& notes) noexcept {
    try {
        const std::vector<core::MeasurementFile> files = core::measurementFiles(measurement, {});
        std::vector<char> held(files.size(), 0);
        core::runInParallel(files.size(), [&](std::size_t i) {
            const std::optional<FileNote> note = notes.find(folder / files[i].name);
            held[i] = note && note->size == files[i].bytes.size() && note->sha256 == core::sha256(files[i].bytes);
        });
        std::vector<core::MeasurementFileSource> sources;
        for (const core::MeasurementFileSource& source : core::measurementFileSources(measurement))
            for (std::size_t i = 0; i < files.size(); ++i)
                if (held[i] && files[i].name == source.name) sources.push_back(source);
        return sources;
    } catch (...) {  // a response the writer refuses, or no memory: the save makes the files again
        return {};
    }
}

void writeProjectFolder(ProjectWorkspace& ws, const juce::File& folder, const ProjectWriters& writers) {
    FileNotes notes;
    writeProjectFolder(ws, folder, writers, notes);
}

void writeProjectFolder(ProjectWorkspace& ws, const juce::File& folder, const ProjectWriters& writers,
                        FileNotes& notes) {
    const fs::path root = pathOf(folder);
    core::CalibrationSession& session = ws.session;
    const fs::path carried = carryOverEvidence(ws, root, notes, rewrittenFiles(ws));
    std::error_code error;
    fs::create_directories(root, error);
    if (error) throw std::runtime_error("Cannot create " + root.string());
    checkLoadedTakes(session, root, notes);
    session.source = root.string();
    preserveProfileHistory(root, notes);
    std::vector<core::MeasurementFileSource> measurement;
    if (measurementRewritten(ws)) measurement = writeRootMeasurement(ws, carried, root, notes);
    clearForWriting(root, qmxDocumentNames);
    writers.saveQmxCalibration(folder);
    writeNewTakes(session, root, notes);
    writeProfileAndExports(ws, root, writers, notes);
    clearForWriting(root, targetDocumentNames);
    writers.saveTargetMetadata(folder);
    for (core::CaptureEvidence& take : session.captures)
        if (take.stored) take.source = root.string();
    std::promise<std::vector<core::MeasurementFileSource>> made;
    made.set_value(std::move(measurement));
    ws.lastFolder = LastProjectFolder{root.string(), nullptr, made.get_future().share()};
}

SavedProject saveProject(ProjectWorkspace workspace, const juce::File& chosenFile, const juce::File& workspacesFolder,
                         const ProjectWriters& writers, const std::optional<SourceArchive>& source,
                         const std::optional<core::SeenAtName>& seen) {
    const juce::File archive = projectArchiveFor(chosenFile);
    const juce::File staging = workspacesFolder.getChildFile("save-" + juce::Uuid().toString());
    SavedArchive saved;
    try {
        const auto notes = std::make_shared<FileNotes>(true);
        writeProjectFolder(workspace, staging, writers, *notes);
        saved = TavunoDocument::save(staging, archive, *notes, source, seen);
        notes->forgetDeflated();
        workspace.lastFolder->notes = notes;
    } catch (...) {
        removeFolder(pathOf(staging));
        throw;
    }
    return {std::move(workspace), archive, staging, std::move(saved.source), std::move(saved.replaced)};
}

}  // namespace velmora::app
