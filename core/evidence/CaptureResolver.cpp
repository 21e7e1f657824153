/*
 * Decides whether a stored take may be used beside a reference take, and yields its response with
 * the microphone's influence removed. The public entry points lead to resolveCaptureImpl, which
 * runs resolveGuarded inside readerGuardedResolution; the first failed check throws a code, and
 * the guard turns it into a status or passes it on. The stages share one CaptureResolution: the
 * response is filled in first, and qualified is set only at a successful end. Later stages lean on
 * earlier ones, so their order matters: the calibration text, for example, is parsed only after
 * its digest has been proved.
 */
#include "core/evidence/CaptureResolver.h"

#include "core/calibration/MicrophoneCalibration.h"
#include "core/dsp/CanonicalGrid.h"
#include "core/evidence/AggregationRules.h"
#include "core/evidence/ArtifactBinding.h"
#include "core/evidence/CaptureFiles.h"
#include "core/evidence/CaptureProvenanceChecks.h"
#include "core/evidence/EvidenceDependencies.h"
#include "core/evidence/NumberText.h"
#include "core/evidence/Sha256.h"
#include "core/model/CaptureUsability.h"
#include "core/review/EvidenceReader.h"

#include <cmath>
#include <stdexcept>

namespace velmora::core {
namespace {

[[noreturn]] void fail(const std::string& code) { throw std::runtime_error(code); }

// Must equal the first line that captureResponseBytes writes, without its line feed.
const char* kHeader = "frequency_hz,real,imaginary,magnitude_db";

// One field converted like the standard decimal conversion (without the process
// locale): leading blanks allowed, nothing may follow the number, and the value must
// be finite and in range; a value too small for a double reads as zero.
double fieldValue(const std::string& field) {
    const DecimalRead read = readLeadingDecimal(field);
    // The whole field must be the number: a byte after it (an embedded NUL included)
    // makes it another text than the one the writer produced.
    const bool inRange = read.status == DecimalRead::Status::number || read.status == DecimalRead::Status::underflow;
    if (!inRange || read.end != field.size() || !std::isfinite(read.value)) fail("fr-value-invalid");
    return read.value;
}

// Rows go into result as they are read, and responseRead is set only after the last check. After a
// failure the lists may hold some rows while responseRead is still unset, so the lists alone don't
// show that a response is complete.
void parseResponse(const EvidenceReader& reader, const std::string& text, CaptureResolution& result) {
    const auto firstEnd = text.find('\n');
    const std::string header = text.substr(0, firstEnd);
    if (text.empty() || header != kHeader) fail("fr-header-invalid");
    const std::vector<double> grid = makeCanonicalLogFrequencyGrid(4096, 20.0, 20000.0);
    std::size_t row = 0;
    std::size_t start = firstEnd == std::string::npos ? text.size() : firstEnd + 1;
    // A line feed at the end of the text leaves start at text.size() and adds no row. A blank line
    // before the end does count as a row and fails as malformed, because it has no first field.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        reader.checkpoint();
        // Fields are read like getline with a comma delimiter: a field exists while
        // something of the line is left, an empty field between commas included.
        std::size_t pos = 0;
        std::string field;
        auto readField = [&] {
            if (pos >= line.size()) return false;
            const auto comma = line.find(',', pos);
            if (comma == std::string::npos) {
                field = line.substr(pos);
                pos = line.size();
            } else {
                field = line.substr(pos, comma - pos);
                pos = comma + 1;
            }
            return true;
        };
        double values[4] = {};
        for (double& value : values) {
            if (!readField()) fail("fr-row-malformed");
            value = fieldValue(field);
        }
        // After "1,2,3,4," the position is already at the end of the line and readField finds no
        // fifth field, so the trailing comma needs its own test. "1,2,3,4,5" is caught by
        // readField.
        if (readField() || (!line.empty() && line.back() == ',')) fail("fr-row-malformed");
        // Tested before the grid is indexed, since the last valid row index is 4095.
        if (row >= 4096) fail("fr-grid-noncanonical");
        const double g = grid[row];
        // The tolerance is relative above 100 Hz and fixed below it: at 20000 Hz it is 2e-6 Hz,
        // while at 20 Hz the relative part would be 2e-9 and the floor of 1e-8 applies.
        if (std::fabs(values[0] - g) > std::max(g * 1e-10, 1e-8)) fail("fr-grid-noncanonical");
        result.response.frequency_hz.push_back(values[0]);
        result.response.complex_response.emplace_back(values[1], values[2]);
        result.response.magnitude_db.push_back(values[3]);
        ++row;
        start = end + 1;
    }
    if (row != 4096) fail("fr-row-count");
    result.responseRead = true;
}

bool recordAgrees(const CaptureRecord& r, const CaptureProvenance& p) {
    // The record's id may carry a prefix that ends in a hyphen: "set-ab" agrees with "ab" because
    // its last three characters are "-ab", but "xab" does not. The size test runs first so that
    // the start position cannot wrap below zero.
    const bool idOk = r.capture_id == p.captureId ||
                      (r.capture_id.size() > p.captureId.size() &&
                       r.capture_id.compare(r.capture_id.size() - p.captureId.size() - 1, std::string::npos,
                                            "-" + p.captureId) == 0);
    return idOk && toString(r.side) == p.side && r.qmx_id == p.qmxId && r.qmx_channel_id == p.microphoneChannel &&
           r.sample_rate == p.sweep.sample_rate && r.timestamp_utc == p.startedUtc &&
           r.input_channel_id == p.inputChannel && r.output_channel_id == p.outputChannel &&
           r.input_device == p.inputDevice && r.output_device == p.outputDevice &&
           r.reference_plane == p.referencePlane && r.sensor_mode == p.sensorMode && sameSweep(p.sweep, r.sweep) &&
           r.processing_version == p.processingVersion;
}

// Judged from the stored QC data, so an accepted flag is not enough by itself.
bool qcClear(const CaptureRecord& r) { return !captureFailed(r.qc); }

// Placement is left out, so takes from different placements can share a chain. Calibration,
// session and gains are also absent because later stages compare them under codes of their own.
bool sameChainAsReference(const CaptureProvenance& p, const CaptureProvenance& r) {
    return p.side == r.side && p.targetContext == r.targetContext && p.gridVersion == r.gridVersion &&
           sameSweep(p.sweep, r.sweep) && p.processingVersion == r.processingVersion &&
           p.microphoneChannel == r.microphoneChannel && p.headphoneIdentity == r.headphoneIdentity &&
           p.sensorMode == r.sensorMode && p.referencePlane == r.referencePlane && p.condition == r.condition &&
           p.inputDevice == r.inputDevice && p.outputDevice == r.outputDevice && p.inputChannel == r.inputChannel &&
           p.outputChannel == r.outputChannel && p.qmxId == r.qmxId && p.physicalSide == r.physicalSide &&
           p.nativeInputUid == r.nativeInputUid && p.nativeOutputUid == r.nativeOutputUid &&
           p.inputIndex == r.inputIndex && p.outputIndex == r.outputIndex;
}

// The first failing check decides the code, so moving a check changes what is reported for a take
// with several faults. attested waives the need for a headphone identity and condition and the
// comparison of input and output gain. userSelection waives far more, including QC, engine match,
// target, chain and continuity, but the digests, the record's agreement with its provenance and
// the artifact bindings are still proved.
void resolveGuarded(const EvidenceReader& reader, const CaptureRecord& record, const TargetRecord& target,
                    const CaptureProvenance& reference, bool attested, bool userSelection, CaptureResolution& result) {
    // Response stage.
    const std::string& responsePath = record.artifacts.canonical_frequency_response;
    const std::string stored = reader.read(responsePath);
    const std::string text = normalizeResponseLineEnds(stored);
    // Parsed before the provenance is looked at, so a take that fails a later stage still returns
    // its response with responseRead set.
    parseResponse(reader, text, result);

    // Evidence stage.
    if (!record.provenance) fail("legacy-provenance-unknown");
    const CaptureProvenance& p = *record.provenance;
    validateProvenance(p, true);
    // The reference is validated even for a user selection, so a broken reference stops that take
    // as well.
    validateProvenance(reference, true);
    // Stored without CR LF, the text is the file as read, whose digest the reader may know.
    if (p.responseSha256.empty() ||
        p.responseSha256 != (text == stored ? reader.digestOfRead(responsePath, stored) : sha256(text)))
        fail("capture-response-checksum-mismatch");
    if (!recordAgrees(record, p)) fail("capture-record-provenance-mismatch");
    if (!userSelection) {
        if (!record.accepted || !qcClear(record)) fail("capture-qc-failed");
        if (!p.engineMatched || !p.engineMismatch.empty() || !reference.engineMatched)
            fail("engine-start-metadata-mismatch");
    }
    if (p.gridVersion != "log-4096-20-20000-v1") fail("grid-version-unsupported");
    // The walk follows the record's own list, so each listed artifact needs a binding, while extra
    // entries in the provenance are not looked at.
    for (const std::string& path : captureArtifacts(record)) {
        const auto bound = p.artifactSha256.find(path);
        if (bound == p.artifactSha256.end()) fail("artifact-binding-missing");
        if (reader.digest(path).sha256 != bound->second)
            throw ArtifactChecksumError("artifact-checksum-mismatch", path);
    }

    // Conditions stage.
    if (!userSelection) {
        if (!attested && (p.headphoneIdentity.empty() || p.condition.empty())) fail("capture-condition-unknown");
        if (p.physicalSide.empty()) fail("capture-condition-unknown");
        // Version 3 takes may lack a placement id and purpose; earlier versions must have both.
        if (p.version != "capture-provenance-v3" && (p.placementId.empty() || p.placementPurpose == 0))
            fail("capture-condition-unknown");
    }
    const TargetCompatibility verdict = targetVerdictForCapture(target, record);
    // This status is a prefix followed by the verdict's message, so code that looks for it cannot
    // compare the whole string.
    if (!userSelection && !verdict.compatible) fail("target-incompatible: " + verdict.message);

    if (userSelection) {
        if (!p.calibration.calibrated) {
            // Without a calibration there is nothing to subtract, so the response is passed on as
            // measured. The result still counts as qualified, and calibratedResponse then holds
            // uncorrected values.
            result.calibratedResponse = result.response;
            result.qualified = true;
            result.status = "Available measurement (user selection)";
            return;
        }
    } else {
        if (!sameChainAsReference(p, reference)) fail("capture-chain-incompatible");
        if (p.nativeInputUid.empty() || p.nativeOutputUid.empty()) fail("physical-device-identity-unverified");
        if (!p.calibration.calibrated) fail("calibration-unbound");
    }

    // Calibration stage.
    const BoundCalibration& c = p.calibration;
    // A user selection that gets here has a calibration, and that calibration must be consistent
    // in itself; only the comparison with the reference's digest is waived.
    if (c.transformVersion != "microphone-log-interpolation-subtract-db-v1") fail("calibration-binding-incompatible");
    if (!userSelection && c.sha256 != reference.calibration.sha256) fail("calibration-binding-incompatible");
    if (c.selectedId != p.qmxId) fail("calibration-binding-incompatible");
    if (c.microphoneSide != p.physicalSide) fail("calibration-binding-incompatible");
    const MicrophoneCalibration microphone = MicrophoneCalibration::parse(c.text, c.sourceName);
    // The size test stands before the character test, so an empty side is refused instead of being
    // indexed. Together with the checks above, this ties the parsed file's product and channel to
    // the take's qmxId and physicalSide.
    if (microphone.productId != c.productId || microphone.mismatch(c.selectedId) || c.microphoneSide.size() != 1 ||
        c.microphoneSide[0] != microphone.channel)
        fail("calibration-identity-mismatch");

    // Continuity stage.
    if (!userSelection) {
        if (p.sessionContinuityId.empty() || p.sessionContinuityId != reference.sessionContinuityId)
            fail("session-continuity-unverified");
        const std::string& id = p.sessionContinuityId;
        // Attestation replaces only the input and output comparisons. The software playback gain
        // must match the reference in either case.
        const bool gains = (attested || (aggregation::gainsMatch(p.inputGain, reference.inputGain, id) &&
                                         aggregation::gainsMatch(p.outputGain, reference.outputGain, id))) &&
                           aggregation::gainsMatch(p.softwarePlaybackGain, reference.softwarePlaybackGain, id);
        if (!gains) fail("gain-continuity-unverified");
    }

    result.calibratedResponse = microphone.apply(result.response);
    result.qualified = true;
    // If both flags are set, the user selection decides the wording.
    result.status = userSelection ? "Available measurement (user selection)"
                    : attested    ? "USER-ATTESTED CONTINUITY"
                                  : "verified-compatible";
}

}  // namespace

// The checkpoint runs outside the try block, so whatever it throws reaches the caller even with a
// non-strict reader. Handlers are tried in order, so the two rethrowing ones must stay ahead of
// the general one. The result is declared outside the block, which is why data gathered before a
// failure is still returned.
CaptureResolution readerGuardedResolution(const EvidenceReader& reader,
                                          const std::function<void(CaptureResolution&)>& resolve) {
    reader.checkpoint();
    CaptureResolution result;
    try {
        resolve(result);
    } catch (const ReviewCancelled&) {
        throw;
    } catch (const EvidenceDependencyError&) {
        throw;
    } catch (const std::exception& e) {
        if (reader.strict()) throw;
        result.qualified = false;
        result.status = e.what();
    }
    return result;
}

CaptureResolution resolveCaptureImpl(const EvidenceReader& reader, const CaptureRecord& record,
                                     const TargetRecord& target, const CaptureProvenance& reference,
                                     bool userAttestedContinuity, bool userSelection) {
    return readerGuardedResolution(reader, [&](CaptureResolution& result) {
        resolveGuarded(reader, record, target, reference, userAttestedContinuity, userSelection, result);
    });
}

CaptureResolution resolveCapture(const EvidenceReader& reader, const CaptureRecord& record, const TargetRecord& target,
                                 const CaptureProvenance& reference) {
    return resolveCaptureImpl(reader, record, target, reference, false, false);
}

CaptureResolution resolveCapture(const std::filesystem::path& root, const CaptureRecord& record,
                                 const TargetRecord& target, const CaptureProvenance& reference) {
    // The reader lives for this call only. A caller that resolves many takes can hold one reader
    // and use the other overload.
    const FilesystemEvidenceReader reader(root);
    return resolveCaptureImpl(reader, record, target, reference, false, false);
}

}  // namespace velmora::core
