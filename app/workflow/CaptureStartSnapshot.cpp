/*
 * Builds one capture's provenance from the mapping, the device capabilities and the window's
 * context, filling it step by step in one function. The chosen ear first picks one side of the
 * mapping, which supplies the channels and the microphone id. The order matters: the gains
 * callback is handed the half-built snapshot, and the headphone name passes through three sources,
 * of which later ones replace or complete earlier ones.
 */
#include "app/workflow/CaptureStartSnapshot.h"

#include "core/evidence/Sha256.h"

#include <algorithm>

namespace velmora::app
{

core::CaptureProvenance makeCaptureStartSnapshot(core::ChannelSide side, const core::SweepSpec& sweep,
                                                 const core::ProductionAcquisitionMapping& mapping,
                                                 const core::AudioDeviceCapabilities& capabilities,
                                                 const CaptureStartContext& context)
{
    const bool left = side == core::ChannelSide::Left;
    // With one mono QMX the right ear is also recorded as physical side L and uses the left
    // calibration, while its channels and qmxId still come from the right half of the mapping.
    const bool oneMonoQmx = context.qmxSetupChoice == 3;
    const auto& input = left ? mapping.leftInput : mapping.rightInput;
    const auto& output = left ? mapping.leftOutput : mapping.rightOutput;

    core::CaptureProvenance snapshot;
    snapshot.version = "capture-provenance-v3";
    snapshot.targetContext = "qmx-blocked-entrance-target-context-v1";
    snapshot.side = left ? "left" : "right";
    snapshot.startedUtc = context.startedUtc;
    snapshot.sessionContinuityId = context.seriesId;

    const auto& provenance = context.session.provenance;
    snapshot.headphoneIdentity = provenance.headphone_identity;
    snapshot.sensorMode = core::toString(provenance.sensor_mode);
    snapshot.referencePlane = provenance.reference_plane;

    snapshot.inputDevice = capabilities.inputDevice;
    snapshot.outputDevice = capabilities.outputDevice;
    const auto uids = context.deviceUids(capabilities);
    snapshot.nativeInputUid = uids.first;
    snapshot.nativeOutputUid = uids.second;

    snapshot.softwarePlaybackGain.kind = 1;
    snapshot.softwarePlaybackGain.db = sweep.peak_dbfs;
    snapshot.softwarePlaybackGain.source = "ESS SweepSpec peakDbfs; direct acquisition callback";
    snapshot.softwarePlaybackGain.timestampUtc = snapshot.startedUtc;

    snapshot.inputChannel = input.name;
    snapshot.outputChannel = output.name;
    snapshot.inputIndex = input.index;
    snapshot.outputIndex = output.index;
    snapshot.qmxId = left ? mapping.leftQmxId : mapping.rightQmxId;
    snapshot.microphoneChannel = snapshot.qmxId + ":" + snapshot.inputChannel;
    snapshot.physicalSide = left || oneMonoQmx ? "L" : "R";
    snapshot.sweep = sweep;
    snapshot.placementId = context.placementId;

    // An intent left over from another series is ignored. A matching one replaces the session's
    // headphone name even when its own is empty, which then lets the profile's name in further
    // down.
    if (context.intent && context.intent->seriesId == context.seriesId)
    {
        snapshot.headphoneIdentity = context.intent->headphone;
        snapshot.condition = context.intent->condition;
    }

    // Counted per ear: after one left take in a series, the first right take is still a baseline
    // and a second left one is not. Takes without provenance do not count.
    const bool earAlreadyInSeries = std::any_of(
        context.session.captures.begin(), context.session.captures.end(), [&](const core::CaptureEvidence& take) {
            return take.side == side && take.provenance
                   && take.provenance->sessionContinuityId == snapshot.sessionContinuityId;
        });
    snapshot.seriesBaseline = !earAlreadyInSeries;
    if (snapshot.seriesBaseline)
        snapshot.placementPurpose = 1;

    // Called once the device, channel, sweep and placement fields are set, so the callback can
    // read them; the calibration is not filled in yet.
    const auto gains = context.gains(snapshot);
    snapshot.inputGain = gains.first;
    snapshot.outputGain = gains.second;

    if (snapshot.headphoneIdentity.empty() && context.profile && !context.profile->headphone_identity.empty())
        snapshot.headphoneIdentity = context.profile->headphone_identity;

    const auto& calibration = left || oneMonoQmx ? context.leftCalibration : context.rightCalibration;
    if (calibration)
    {
        snapshot.calibration.calibrated = true;
        snapshot.calibration.text = calibration->text;
        // Hashes the very text stored beside it, so the record can be checked against itself
        // later.
        snapshot.calibration.sha256 = core::sha256(calibration->text);
        snapshot.calibration.sourceName = calibration->fileName;
        snapshot.calibration.productId = calibration->productId;
        snapshot.calibration.selectedId = snapshot.qmxId;
        snapshot.calibration.microphoneSide = std::string(1, calibration->channel);
    }

    snapshot.inclusionHistory.push_back(
        { context.inclusionEventId, snapshot.startedUtc, "undecided", "No aggregation selection has been made" });
    return snapshot;
}

} // namespace velmora::app
