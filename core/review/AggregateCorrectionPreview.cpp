/*
 * Computes a stereo correction and its EQ fit from a stored average of captures. The average must
 * belong to the project's saved profile, and the profile's current target must suit the source
 * captures of both ears before anything is generated. Both derive overloads load the average and
 * end in the same calculation. Failures leave as exceptions, and checkpoints between the stages
 * let a cancellation take effect.
 */
#include "core/dsp/CorrectionGenerator.h"
#include "core/dsp/Peq.h"
#include "core/evidence/CaptureAggregatePersistence.h"
#include "core/evidence/Sha256.h"
#include "core/model/Review.h"
#include "core/profile/ProfileDomain.h"
#include "core/profile/ProfilePersistence.h"
#include "core/review/EvidenceReader.h"
#include "core/review/StoredRecords.h"

#include <stdexcept>
#include <utility>

namespace velmora::core {
namespace {

// Throws with the message of the first source the target does not suit; an empty list passes.
void requireCompatible(const TargetRecord& target, const std::vector<AggregateSource>& sources) {
    for (const AggregateSource& source : sources) {
        const TargetCompatibility verdict = ProfileDomain::validateTargetForCapture(target, source.capture);
        if (!verdict.compatible) throw std::invalid_argument(verdict.message);
    }
}

}  // namespace

AggregateCorrectionPreview AggregateCorrectionPreview::calculate(const EvidenceReader& reader,
                                                                 CaptureAggregate aggregate) {
    reader.checkpoint();
    AggregateCorrectionPreview preview;
    preview.aggregate = std::move(aggregate);
    // Refers to the copy inside the preview, because the parameter has just been moved from.
    const CaptureAggregate& average = preview.aggregate;

    // The bytes are kept so that the digest stored below covers exactly the text that was parsed.
    const std::string profileBytes = reader.read("profile.json");
    const CalibrationProfile profile = ProfilePersistence::fromJson(profileBytes);
    // The empty test stops an average without an id from matching a profile without one.
    if (average.source_profile_id.empty() || average.source_profile_id != profile.profile_id)
        throw std::invalid_argument("Average has no matching saved profile context for a verified current target.");
    const CurrentAcceptedRun current = ProfileDomain::resolveCurrentAccepted(profile);
    requireCompatible(current.target, average.left.sources);
    requireCompatible(current.target, average.right.sources);
    preview.target = targetDefinition(current.target);
    preview.profileSha256 = sha256(profileBytes);
    preview.acceptedRunId = current.run.run_id;

    reader.checkpoint();
    preview.correction = CorrectionGenerator::generateAggregateTest(average, preview.target);
    reader.checkpoint();
    // A validated average has a source per ear; the fit runs at the rate the first
    // Left take was measured at.
    const double sampleRate = average.left.sources.at(0).capture.sample_rate;
    preview.fit = Peq::fitStereo(preview.correction, DspCapabilityProfile{}, sampleRate,
                                 [&reader] { reader.fitCheckpoint(); });
    reader.checkpoint();
    return preview;
}

AggregateCorrectionPreview AggregateCorrectionPreview::derive(const EvidenceReader& reader,
                                                              const std::string& aggregateId) {
    return calculate(reader, CaptureAggregatePersistence::load(reader, aggregateId));
}

AggregateCorrectionPreview AggregateCorrectionPreview::derive(const std::filesystem::path& projectFolder,
                                                              const std::string& aggregateId) {
    CaptureAggregate loaded = CaptureAggregatePersistence::load(projectFolder, aggregateId);
    // The temporary reader lives until the whole expression ends, so the reference calculate holds
    // stays valid throughout.
    return calculate(FilesystemEvidenceReader(projectFolder), std::move(loaded));
}

}  // namespace velmora::core
