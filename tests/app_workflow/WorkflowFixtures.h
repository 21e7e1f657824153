/*
 * Builds repeatable test data without audio hardware. Synthetic ear curves become channel
 * measurements, the session builder takes them through the workflow one capture at a time, and the
 * resulting session feeds a correction preview or an average of takes. The rig's mapping and its
 * device capabilities describe the same channels and must be changed together. Ids and timestamps
 * are fixed or come from the builder's counter, so the same sequence of captures gives the same
 * ones.
 */
#pragma once
// Targets, measurements and sessions for the workflow tests, made the way the
// window makes them: real workflow transitions, real corrections and fits.

#include "app/workflow/CaptureStartSnapshot.h"
#include "app/workflow/CorrectionPreviewJob.h"
#include "app/widgets/EmbeddedResources.h"
#include "app/workflow/TargetSources.h"
#include "core/dsp/CanonicalGrid.h"
#include "core/dsp/RelativeLevelNormalizer.h"
#include "core/profile/CalibrationWorkflow.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace velmora::app::testing
{

// Binary mode keeps CRLF intact. A path that cannot be opened gives an empty string, not an error.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline core::TargetDefinition referenceTarget()
{
    return resources::loadReferenceTarget();
}

// `target` raised by 0.25 dB per round, under a version of its own.
inline core::TargetDefinition reshapedTarget(core::TargetDefinition target, int round)
{
    // Round 2 of version 0.1 becomes "0.1-round-2" with each level 0.5 dB higher. The target is a
    // by-value copy, so the caller's stays as it was.
    target.version += "-round-" + std::to_string(round);
    for (auto& db : target.db)
        db += 0.25 * round;
    return target;
}

// Samples `db` at each of the 4096 grid frequencies. The complex response only matches the grid in
// length: its bins are zero and carry neither the magnitudes nor a phase.
inline core::FrequencyResponse canonicalResponse(const std::function<double(double)>& db)
{
    core::FrequencyResponse r;
    r.frequency_hz = core::makeCanonicalLogFrequencyGrid(4096, 20, 20000);
    for (double f : r.frequency_hz)
        r.magnitude_db.push_back(db(f));
    r.complex_response.assign(4096, {});
    return r;
}

// An ear with a bass shelf, a resonance near 3 kHz and a treble dip.
inline double earDb(double f, double tilt)
{
    // Octaves from 1 kHz, so the tilt adds nothing there and 0.5 dB at 2 kHz for a tilt of 0.5.
    const double lf = std::log2(f / 1000.0);
    // The shelf falls from 4 dB to 2 dB at 120 Hz. Resonance and dip are Gaussian in octaves: half
    // an octave from 3 kHz the 7 dB peak is down to 7/e, about 2.6 dB.
    return 4.0 / (1.0 + std::pow(f / 120.0, 2.0)) + 7.0 * std::exp(-std::pow(std::log2(f / 3000.0) / 0.5, 2.0))
           - 5.0 * std::exp(-std::pow(std::log2(f / 8000.0) / 0.4, 2.0)) + tilt * lf;
}

inline core::ChannelMeasurement earMeasurement(double tilt)
{
    core::ChannelMeasurement m;
    m.response = canonicalResponse([tilt](double f) { return earDb(f, tilt); });
    // A constant, non-zero recording that is unrelated to the curve above; the response is not
    // computed from it.
    m.raw_recording.assign(16, 0.1f);
    return m;
}

inline core::ProductionAcquisitionMapping rigMapping()
{
    core::ProductionAcquisitionMapping m;
    m.interfaceName = "Sim Mic Interface";
    m.leftInput = { 0, "Mic 1" };
    m.rightInput = { 1, "Mic 2" };
    m.leftOutput = { 2, "DAC 1" };
    m.rightOutput = { 3, "DAC 2" };
    m.leftQmxId = "24117";
    m.rightQmxId = "24118";
    m.leftPlaybackConfirmed = true;
    m.rightPlaybackConfirmed = true;
    m.powering = core::QmxPoweringMode::NativePlugInPower;
    return m;
}

inline core::AudioDeviceCapabilities rigCapabilities()
{
    core::AudioDeviceCapabilities c;
    c.open = true;
    c.synchronised = true;
    c.inputDevice = "Sim Mic Interface";
    c.outputDevice = "Sim Headphone DAC";
    c.sampleRate = 48000.0;
    c.inputChannelNames = { "Mic 1", "Mic 2" };
    // The position in this list is the channel index, so two empty names come first to put "DAC 1"
    // at index 2, where the mapping's left output points.
    c.outputChannelNames = { "", "", "DAC 1", "DAC 2" };
    c.activeInputs = { 0, 1 };
    c.activeOutputs = { 2, 3 };
    return c;
}

// Builds a session the way the measurement road does: mapping from the setup
// check, a start snapshot bound to every capture, completion and alignment.
class SessionBuilder
{
public:
    SessionBuilder()
    {
        auto& provenance = workflow.session().provenance;
        provenance.mapping = std::make_shared<const core::ProductionAcquisitionMapping>(rigMapping());
        provenance.measurement_topology = core::MeasurementTopology::StereoIndependentSequential;
        workflow.setReady();
    }

    // One capture of an ear; a repeat when the ear is already accepted.
    SessionBuilder& capture(core::ChannelSide side, const core::ChannelMeasurement& measurement)
    {
        const bool left = side == core::ChannelSide::Left;
        // State 3 means the ear has an accepted take. In any other state the capture starts as a
        // first measurement, with no repeat token.
        const bool repeat = (left ? workflow.session().left.state : workflow.session().right.state) == 3;
        if (repeat)
            workflow.beginRepeat(side, "repeat-token-" + std::to_string(++counter), true);
        else
            workflow.beginMeasurement(side);
        const std::optional<core::MicrophoneCalibration> none;
        const std::optional<CaptureIntent> intent;
        const std::optional<core::CalibrationProfile> profile;
        // Braced initialisers run left to right, so stamp() reads the counter before the two
        // increments. Starting from 0, the first capture begins at second 00 with placement-1 and
        // event-2, and its delivery below is stamped 02.
        CaptureStartContext context { seriesId, intent, workflow.session(), 1, none, none, profile,
                                      [](const core::AudioDeviceCapabilities&) { return std::pair<std::string, std::string>("MIC_UID", "DAC_UID"); },
                                      [](const core::CaptureProvenance&) { return std::pair<core::GainEvidence, core::GainEvidence>(); },
                                      stamp(), "placement-" + std::to_string(++counter), "event-" + std::to_string(++counter) };
        auto snapshot = makeCaptureStartSnapshot(side, core::SweepSpec {}, rigMapping(), rigCapabilities(), context);
        workflow.bindCaptureStart(snapshot);

        // Mimics what an acquisition hands back: only the captured side is filled, the other keeps
        // its defaults.
        core::MeasurementSession delivered;
        delivered.input_device = "Sim Mic Interface";
        delivered.output_device = "Sim Headphone DAC";
        delivered.timestamp_utc = stamp();
        (left ? delivered.left : delivered.right) = measurement;
        workflow.bindCaptureCompletion(delivered, side, stamp());
        auto& session = workflow.session();
        // Time and devices come from the first capture; later ones leave them alone.
        if (session.measurement.timestamp_utc.empty())
        {
            session.measurement.timestamp_utc = delivered.timestamp_utc;
            session.measurement.input_device = delivered.input_device;
            session.measurement.output_device = delivered.output_device;
        }
        workflow.completeMeasurement(side, measurement);
        // Normalization needs both responses, so it waits for the stage where both ears are
        // complete.
        if (workflow.stage() == core::WorkflowStage::MeasurementComplete)
            session.measurement.normalization = core::RelativeLevelNormalizer::derive(
                session.measurement.left.response, session.measurement.right.response, { 800.0, 1250.0 });
        // Set once, and the id is the same for each builder: a test that needs two distinct
        // sessions must give them their own ids.
        if (session.provenance.session_id.empty())
        {
            session.provenance.created_utc = session.measurement.timestamp_utc;
            session.provenance.session_id = "velmora_2026_12_17T10_00_00Z";
        }
        return *this;
    }

    SessionBuilder& bothEars()
    {
        // Opposite tilts make the ears differ by 1 dB per octave: equal at 1 kHz, Left 1 dB higher
        // at 2 kHz.
        return capture(core::ChannelSide::Left, earMeasurement(0.5)).capture(core::ChannelSide::Right, earMeasurement(-0.5));
    }

    std::string stamp()
    {
        // Wraps at 60 to stay a valid time, so stamps rise only while the counter is below 60. A
        // counter of 7 gives "07".
        const int second = counter % 60;
        return std::string("2026-12-17T10:00:") + (second < 10 ? "0" : "") + std::to_string(second) + "Z";
    }

    core::CalibrationWorkflow workflow;
    std::string seriesId = "series-1";
    int counter = 0;
};

// A real preview result for a session and target (rolling-disc TEST policy).
inline PreviewResult previewFor(const core::CalibrationSession& session, const core::TargetDefinition& target,
                                std::shared_ptr<const core::CaptureAggregate> average = {})
{
    // Reference plane and sensor mode come from the session's provenance, not from the target. A
    // preview error is thrown, so a test stops here instead of working on with an empty result.
    PreviewRequest request;
    request.measurement = session.measurement;
    request.target = target;
    request.average = std::move(average);
    request.referencePlane = session.provenance.reference_plane;
    request.sensorMode = core::toString(session.provenance.sensor_mode);
    auto result = runCorrectionPreview(request);
    if (!result.error.empty())
        throw std::runtime_error(result.error);
    return result;
}

} // namespace velmora::app::testing

#include "core/evidence/CaptureAggregation.h"

namespace velmora::app::testing
{

// A user-selected average of the given stored takes, derived by the averaging
// itself from the takes' responses.
inline std::shared_ptr<const core::CaptureAggregate> averageOf(const core::CalibrationSession& session,
                                                               const std::vector<core::CaptureRecord>& records,
                                                               const std::string& sourceProfileId,
                                                               const std::string& id = "average-1")
{
    core::LoadedAggregateInputs inputs;
    // The window refuses an average whose source profile is not the open project's, so pass the id
    // of the profile the test will apply it to.
    inputs.sourceProfileId = sourceProfileId;
    std::vector<core::AggregateSelectionEvent> events;
    int n = 0;
    for (const auto& record : records)
    {
        core::AggregateSource source;
        source.capture = record;
        // The ear's current curve is the fallback. A take in the session that matches the record,
        // by its own id or by its stored capture id, replaces it, so repeats of one ear keep their
        // separate curves.
        const auto& ear = record.side == core::CaptureSide::Left ? session.measurement.left : session.measurement.right;
        source.calibrated_db = ear.response.magnitude_db;
        for (const auto& take : session.captures)
            if (take.id == record.capture_id || (take.stored && take.stored->capture_id == record.capture_id))
                source.calibrated_db = take.measurement.response.magnitude_db;
        inputs.sources.push_back(source);
        // One "include" event per record, tied to its source by capture id; all are dated a minute
        // before the average is derived.
        events.push_back({ "event-" + std::to_string(++n), record.capture_id, "2026-12-17T10:20:00Z", "include", "chosen", "user" });
    }
    return std::make_shared<const core::CaptureAggregate>(
        core::CaptureAggregation::deriveLoaded(inputs, events, id, "2026-12-17T10:21:00Z"));
}

} // namespace velmora::app::testing
