#include "app/review/NativeProjectLoader.h"

#include "app/review/InventoryInternals.h"
#include "core/parallel/ParallelTasks.h"

#include "core/evidence/ArtifactBinding.h"
#include "core/evidence/CaptureAggregation.h"
#include "core/evidence/CaptureFiles.h"
#include "core/evidence/CaptureProvenanceChecks.h"
#include "core/evidence/CaptureResolver.h"
#include "core/evidence/MeasurementFolder.h"
#include "core/evidence/Sha256.h"
#include "core/profile/ProfileDomain.h"
#include "core/profile/ProfilePersistence.h"
#include "core/review/EvidenceReader.h"
#include "core/review/InventoryMemberships.h"
#include "core/review/StoredRecords.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <latch>
#include <set>
#include <stdexcept>
#include <system_error>

namespace velmora::app {

namespace fs = std::filesystem;
using namespace velmora::core;

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Where one open reads from: a sealed snapshot through its reader, or the folder
// on disk through the contained read, so that no byte outside the folder is read.
struct NativeSource {
    fs::path root;
    const EvidenceReader* reader = nullptr;               // null from disk
    const InventoryMembership* membership = nullptr;      // null from disk
    std::unique_ptr<FilesystemEvidenceReader> contained;  // from disk

    bool sealed() const { return reader != nullptr; }
    const EvidenceReader& files() const { return reader ? *reader : *contained; }

    bool exists(const std::string& path) const {
        if (reader) return reader->exists(path);
        return fs::exists(root / path);
    }
    std::string read(const std::string& path) const { return files().read(path); }

    // The measurement folder at folder ("" is the project folder): one side, or
    // both when side is empty.
    MeasurementSession stored(const std::string& folder, const std::string& side, bool allowEmptyAudio) const {
        if (side.empty()) return Persistence::loadStored(files(), folder);
        return Persistence::loadStoredCapture(files(), folder, side, allowEmptyAudio);
    }
};

std::string join(const std::string& folder, const std::string& name) {
    return (fs::path(folder) / name).generic_string();
}

void validateResponse(const FrequencyResponse& response, const std::string& name) {
    if (response.frequency_hz.empty()) fail(name + " stored frequency response is empty.");
    if (response.complex_response.size() != response.frequency_hz.size() ||
        response.magnitude_db.size() != response.frequency_hz.size())
        fail(name + " stored frequency-response columns have different lengths.");
}

// Runs one step and words its failure for the user; the evidence errors pass
// through unchanged so the worker can tell them apart.
template <typename Step>
void wrapped(const std::string& prefix, Step&& step) {
    try {
        step();
    } catch (const EvidenceDependencyError&) {
        throw;
    } catch (const ReviewCancelled&) {
        throw;
    } catch (const std::exception& e) {
        throw std::runtime_error(prefix + e.what());
    }
}

[[noreturn]] void throwNotNative(const NativeSource& source) {
    if (source.exists("calibration.json"))
        fail("This folder is an export-only or legacy calibration, not a native Velmora project. External import is "
             "not supported by Open.");
    if (source.exists("profile.json"))
        fail("This Velmora profile has no native measurement artifacts and cannot be reopened for review.");
    fail("The selected folder is not a native Velmora measurement project. External import is not supported by Open.");
}

// From disk a take's files must lie in its own folder directly inside
// "captures", or at the project folder itself: a take saved with a profile made
// before any take had its own folder names the project's root measurement files.
// The codes are those of the contained read, which keeps every read inside the
// project in either case.
void requireTakeFolder(const std::string& folder) {
    const fs::path p(folder);
    if (p.has_root_directory() || p.has_root_name() || folder.find('\\') != std::string::npos ||
        folder.find(':') != std::string::npos)
        fail("artifact-path-invalid");
    for (const fs::path& component : p)
        if (component == "..") fail("artifact-path-traversal");
    if (p.empty()) return;  // the project's root measurement files
    auto it = p.begin();
    if (it == p.end() || *it != "captures") fail("artifact-path-invalid");
    ++it;
    if (it == p.end() || it->empty() || *it == "." || std::next(it) != p.end()) fail("artifact-path-invalid");
}

CaptureEvidence takeIdentity(const NativeSource& source, const CaptureRecord& record) {
    CaptureEvidence take;
    take.id = record.capture_id;
    take.side = record.side == CaptureSide::Left ? ChannelSide::Left : ChannelSide::Right;
    take.attempt = record.attempt_index;
    take.repeat = record.repetition_index;
    take.reseat = record.reseat_id;
    take.replaces = record.replaces_capture_id;
    take.provenance = record.provenance;
    take.stored = std::make_shared<CaptureRecord>(record);
    take.source = source.root.string();
    return take;
}

// The stored response may hold only its header line when the take failed QC.
bool headerOnlyResponse(const std::string& bytes) {
    const std::string header = captureResponseBytes(FrequencyResponse{});
    std::string crlf = header;
    crlf.insert(crlf.size() - 1, "\r");
    return bytes == header || bytes == crlf;
}

// The sealed checks of a take with provenance: its digests, its verification
// and its agreement with its own start evidence.
void verifySealedTake(const NativeSource& source, const CaptureRecord& record, const std::string& side) {
    const CaptureProvenance& provenance = *record.provenance;
    validateProvenance(provenance, true);
    if (provenance.artifactSha256.size() != 5) fail("Capture checksum bindings incomplete.");
    CaptureRecord bound = record;
    bindCaptureArtifacts(*source.reader, bound, true);

    const QualificationReader qualification(*source.reader);
    const CaptureResolution resolution = resolveCapture(qualification, bound, TargetRecord{}, *bound.provenance);
    if (resolution.status == "capture-record-provenance-mismatch") fail("Capture record disagrees with bound provenance.");
    if (!resolution.responseRead) {
        const bool tolerated = captureFailed(record.qc) && resolution.status == "fr-row-count" &&
                               headerOnlyResponse(source.read(record.artifacts.canonical_frequency_response));
        if (!tolerated) fail("Capture source response is malformed: " + resolution.status);
    }

    const CaptureProvenance& p = provenance;
    const bool agrees = record.qmx_id == p.qmxId && record.qmx_channel_id == p.microphoneChannel &&
                        record.input_device == p.inputDevice && record.output_device == p.outputDevice &&
                        record.input_channel_id == p.inputChannel && record.output_channel_id == p.outputChannel &&
                        record.timestamp_utc == p.startedUtc && record.sample_rate == p.sweep.sample_rate &&
                        record.sensor_mode == p.sensorMode && record.reference_plane == p.referencePlane &&
                        record.processing_version == p.processingVersion;
    if (!agrees) fail("Capture record disagrees with bound provenance.");
    if (p.side != side || !sameOrPrefixedId(record.capture_id, p.captureId))
        fail("Capture manifest identity/side mismatch.");
}

CaptureEvidence recoverCaptureData(const NativeSource& source, const CaptureRecord& record) {
    CaptureEvidence take = takeIdentity(source, record);
    if (!record.provenance && record.artifacts.excitation.empty()) {
        take.measurement.qc = record.qc;  // a record-only take: nothing to read
        return take;
    }
    const std::vector<std::string> artifacts = captureArtifacts(record);
    // Each artifact must be sealed and present; its digest says so as a read
    // would, without copying the bytes.
    if (source.sealed())
        for (const std::string& path : artifacts) source.reader->digest(path);

    const std::string side = toString(record.side);
    const std::string folder = fs::path(record.artifacts.excitation).parent_path().generic_string();
    const std::vector<std::string> expected = {join(folder, "excitation.wav"), join(folder, side + "-raw.wav"),
                                               join(folder, side + "-complete-deconvolved.csv"),
                                               join(folder, side + "-linear-ir.csv"),
                                               join(folder, side + "-frequency-response.csv")};
    if (artifacts != expected) fail("Capture artifact layout does not match its recorded side.");
    if (!source.sealed()) requireTakeFolder(folder);
    source.read(join(folder, "metadata.json"));

    if (source.sealed() && record.provenance) verifySealedTake(source, record, side);

    const MeasurementSession session = source.stored(folder, side, captureFailed(record.qc));
    take.measurement = record.side == CaptureSide::Left ? session.left : session.right;
    if (!source.sealed()) validateResponse(take.measurement.response, side);
    take.measurement.qc = record.qc;
    take.excitation = session.excitation;

    if (source.sealed() && record.provenance) {
        CaptureProvenance recomputed = *record.provenance;
        finishProvenance(recomputed, session, side);
        if (record.provenance->engineMatched && !recomputed.engineMatched)
            fail("Capture metadata disagrees with start evidence.");
        if (sha256(captureResponseBytes(take.measurement.response)) != record.provenance->responseSha256)
            fail("Recovered capture response mismatch.");
    }
    return take;
}

// From disk a take that cannot be read stays in the project with the reason;
// sealed, it fails the open.
CaptureEvidence recoverCapture(const NativeSource& source, const CaptureRecord& record) {
    if (source.sealed()) return recoverCaptureData(source, record);
    try {
        return recoverCaptureData(source, record);
    } catch (const std::exception& e) {
        CaptureEvidence take = takeIdentity(source, record);
        take.loadError = e.what();
        return take;
    }
}

// Runs independent reads and checks on one thread per core, from disk as through
// a sealed snapshot's reader (whose const calls may overlap). A failure is the one
// a run in turn would give.
void readEach(std::size_t count, const std::function<void(std::size_t)>& read) {
    core::runInParallel(count, read);
}

// Every record's take; each take reads only its own files.
std::vector<CaptureEvidence> recoverCaptures(const NativeSource& source, const std::vector<CaptureRecord>& records) {
    std::vector<CaptureEvidence> takes(records.size());
    readEach(records.size(), [&](std::size_t i) { takes[i] = recoverCapture(source, records[i]); });
    return takes;
}

std::vector<std::string> manifestList(const NativeSource& source) {
    std::vector<std::string> manifests;
    if (source.sealed()) {
        if (!source.membership) throw std::runtime_error("Membership receipt required");
        for (const auto& [key, identity] : source.membership->directories) {
            if (key.rfind("captures/", 0) != 0) continue;
            source.reader->checkpoint();
            const std::string manifest = key + "/capture-evidence.json";
            if (source.reader->exists(manifest)) manifests.push_back(manifest);
        }
        return manifests;
    }
    if (!source.exists("captures")) return manifests;
    for (const fs::directory_entry& entry : fs::directory_iterator(source.root / "captures")) {
        const std::string manifest = "captures/" + entry.path().filename().string() + "/capture-evidence.json";
        if (source.exists(manifest)) manifests.push_back(manifest);
    }
    return manifests;
}

void loadSession(const NativeSource& source, NativeProject& project, bool takesOnly) {
    wrapped("Cannot reopen native measurement artifacts: ", [&] {
        if (takesOnly) {
            // The takes carry their own evidence; the root folder's arrays are not examined.
            MeasurementSession right;
            readEach(2, [&](std::size_t i) {
                if (i == 0) project.measurement = source.stored("", "left", true);
                else right = source.stored("", "right", true);
            });
            project.measurement.right = std::move(right.right);
            return;
        }
        MeasurementSession& m = project.measurement;
        m = source.stored("", "", false);
        if (m.excitation.empty()) fail("Stored excitation is empty.");
        if (m.left.raw_recording.empty() || m.right.raw_recording.empty())
            fail("Stored raw microphone recording is incomplete.");
        if (m.left.complete_deconvolution.empty() || m.right.complete_deconvolution.empty())
            fail("Stored complete ESS deconvolution is incomplete.");
        if (m.left.linear_ir.empty() || m.right.linear_ir.empty())
            fail("Stored isolated linear impulse response is incomplete.");
        validateResponse(m.left.response, "Left");
        validateResponse(m.right.response, "Right");
    });
}

// rootLoaded returns once the root measurement was read (or failed to be); the
// accepted takes are compared with it. The takes are read meanwhile, and a
// failure among them is reported only after that comparison, in its place.
void loadProfile(const NativeSource& source, NativeProject& project, const std::function<void()>& rootLoaded) {
    wrapped("Cannot reopen native calibration profile: ", [&] {
        CalibrationProfile profile = ProfilePersistence::fromJson(source.read("profile.json"));
        const bool bound = source.sealed() && profile.schema_version >= 3;
        if (bound)
            for (const CaptureRecord& record : profile.captures) {
                if (!record.provenance) continue;
                if (record.provenance->artifactSha256.size() != 5)
                    fail("Capture artifact checksum bindings are incomplete.");
                CaptureRecord copy = record;
                bindCaptureArtifacts(*source.reader, copy, true);
            }
        const CurrentAcceptedRun accepted = ProfileDomain::resolveCurrentAccepted(profile);
        if (source.sealed() && accepted.correction.aggregate_evidence)
            CaptureAggregation::verifySources(*accepted.correction.aggregate_evidence, *source.reader);
        const RunRecord& run = accepted.run;
        std::exception_ptr takesFailure;
        try {
            project.takes = recoverCaptures(source, profile.captures);
        } catch (...) {
            takesFailure = std::current_exception();
        }
        if (rootLoaded) rootLoaded();
        if (bound)
            for (const CaptureRecord& record : profile.captures) {
                if (!record.provenance) continue;
                if (record.capture_id != run.accepted_left_capture_id &&
                    record.capture_id != run.accepted_right_capture_id)
                    continue;
                const ChannelMeasurement& ear =
                    record.side == CaptureSide::Left ? project.measurement.left : project.measurement.right;
                if (sha256(captureResponseBytes(ear.response)) != record.provenance->responseSha256)
                    fail("Accepted response differs from its bound take.");
            }
        if (takesFailure) std::rethrow_exception(takesFailure);

        project.acceptedRun = run;
        project.target = targetDefinition(accepted.target);
        project.correction = accepted.correction.materialized;
        project.render = accepted.render;
        const std::string& fit = accepted.render.materialized.version;
        project.kind = fit == "tavuno-quick-v1" || fit == "tavuno-optimising-v1" ? 2 : 1;
        project.profile = std::move(profile);
    });
}

// The root measurement's sides carry the QC of the profile's accepted takes.
void applyAcceptedQc(NativeProject& project) {
    const RunRecord& run = *project.acceptedRun;
    auto qcOf = [&](const std::string& id) -> const QCResult* {
        for (const CaptureRecord& r : project.profile->captures)
            if (r.capture_id == id) return &r.qc;
        return nullptr;
    };
    if (!run.accepted_left_capture_id.empty())
        if (const QCResult* qc = qcOf(run.accepted_left_capture_id)) project.measurement.left.qc = *qc;
    if (!run.accepted_right_capture_id.empty())
        if (const QCResult* qc = qcOf(run.accepted_right_capture_id)) project.measurement.right.qc = *qc;
}

void loadTakes(const NativeSource& source, NativeProject& project, const std::vector<std::string>& manifests) {
    std::set<std::string> seen;
    std::vector<CaptureRecord> records;
    for (const std::string& path : manifests) {
        records.push_back(ProfilePersistence::captureEvidenceFromJson(source.read(path)));
        if (!records.back().provenance || !seen.insert(records.back().capture_id).second)
            fail("Missing provenance or duplicate capture manifest.");
    }
    project.takes = recoverCaptures(source, records);
    std::sort(project.takes.begin(), project.takes.end(),
              [](const CaptureEvidence& a, const CaptureEvidence& b) { return a.id < b.id; });
    project.kind = 0;
}

// Counts a latch down however the scope is left.
struct CountDownOnExit {
    std::latch& latch;
    ~CountDownOnExit() { latch.count_down(); }
};

NativeProject openNative(const NativeSource& source) {
    if (!source.sealed()) {
        std::error_code error;
        if (!fs::is_directory(source.root, error)) fail("The selected project folder does not exist.");
    }
    if (!source.exists("metadata.json")) throwNotNative(source);

    NativeProject project;
    project.root = source.root;
    project.kind = 0;
    project.acquisitionMetricsUnavailable = true;
    const bool profileMode = source.exists("profile.json");
    const std::vector<std::string> manifests = profileMode ? std::vector<std::string>{} : manifestList(source);
    // The root measurement and the takes fill different parts of the project;
    // a failure of the root comes first, as when read in turn. The profile's
    // accepted takes are compared with the root measurement once it is read.
    std::latch rootRead(1);
    const auto loadRoot = [&] {
        const CountDownOnExit done{rootRead};
        loadSession(source, project, !manifests.empty());
    };
    const auto loadRest = [&] {
        profileMode ? loadProfile(source, project, [&] { rootRead.wait(); }) : loadTakes(source, project, manifests);
    };
    readEach(2, [&](std::size_t i) { i == 0 ? loadRoot() : loadRest(); });
    if (profileMode) applyAcceptedQc(project);
    return project;
}

}  // namespace

NativeProject NativeProjectLoader::open(const fs::path& folder) {
    NativeSource source;
    source.root = folder;
    source.contained = std::make_unique<FilesystemEvidenceReader>(folder);
    return openNative(source);
}

NativeProject NativeProjectLoader::open(const EvidenceReader& reader, const InventoryMembership& membership) {
    reader.checkpoint();
    NativeSource source;
    source.reader = &reader;
    source.membership = &membership;
    if (!membership.snapshot) throw EvidenceDependencyError("Snapshot required");
    source.root = membership.snapshot->request.root;
    return openNative(source);
}

}  // namespace velmora::app
