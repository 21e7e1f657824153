/*
 * Gives the live tests a scripted audio backend, a ready output route, profiles with linked
 * records and sine input. A test keeps its own pointer to the Script, and the backend reads it
 * anew on each call, so an answer can change in the middle of a run. Samples passed to runBlock go
 * to the consumer stored by open and come back as output channels, so open has to come first and
 * stop detaches the consumer again. The profile builders link records by id strings, so an id
 * changed in one record has to change wherever it is repeated.
 */
#pragma once

#include "core/evidence/CaptureAggregation.h"
#include "core/model/CalibrationProfile.h"
#include "core/model/CaptureAggregate.h"
#include "live/LivePlaybackController.h"
#include "live/SystemAudioBackend.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::live::test {

// A scriptable backend. The test thread plays the I/O thread by calling
// runBlock(), so every cycle is deterministic.
class FakeBackend final : public SystemAudioBackend {
public:
    struct Script {
        Capability capability{true, Permission::Granted, true, true, ""};
        // Before prepare the verification flags read false unless this is set.
        bool verifiedBeforePrepare = false;
        std::vector<OutputRoute> outputs;
        // A non-empty text makes prepare throw it, and prepared_ then keeps its earlier value.
        std::string prepareError;
        // A non-empty text makes open throw before it stores the consumer, so a backend that was
        // idle still reports running() as false.
        std::string openError;
        bool receiving = true;
        bool ready = true;
        bool canRequest = false;
        // takeEvent hands out a copy and leaves this one in place, so the same event comes back on
        // each poll until the test changes it.
        BackendEvent event;
        std::optional<OutputRestorePlan> plan;
    };

    explicit FakeBackend(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    Capability capability() const override
    {
        Capability result = script_->capability;
        // The flags are masked again after stop, because stop clears prepared_. The other
        // capability fields pass through as scripted.
        if (!prepared_ && !script_->verifiedBeforePrepare) {
            result.feedbackExclusionVerified = false;
            result.clockSynchronizationVerified = false;
        }
        return result;
    }
    std::vector<OutputRoute> outputs() const override { return script_->outputs; }
    bool canRequestCapturePermission() const override { return script_->canRequest; }
    void requestCapturePermission(PermissionCallback callback) override
    {
        ++permissionRequests;
        // The answer arrives before this call returns and is Granted whatever the script says. The
        // scripted capability is not updated, so a test that needs both to agree sets it itself.
        callback(Permission::Granted);
    }
    void prepare(const OutputRoute&) override
    {
        // Counted before the scripted failure, so failed attempts are in the total too; open
        // counts the same way.
        ++prepares;
        if (!script_->prepareError.empty())
            throw std::runtime_error(script_->prepareError);
        prepared_ = true;
    }
    void open(const OutputRoute& route, std::uint64_t generation, AudioConsumer& consumer) override
    {
        ++opens;
        if (!script_->openError.empty())
            throw std::runtime_error(script_->openError);
        // Only the address is kept, so the consumer has to stay alive until stop clears it.
        consumer_ = &consumer;
        generation_ = generation;
        route_ = route;
    }
    bool receivingSystemOutput() const override { return script_->receiving; }
    std::optional<OutputRestorePlan> outputRestorePlan() const override { return script_->plan; }
    std::string restoreOutput(const OutputRestorePlan& plan) override { return "restored " + plan.targetUid; }
    // Leaves the consumer attached, so blocks run between beginStop and stop still reach it.
    void beginStop() override { ++beginStops; }
    bool readyToStop() const override { return script_->ready; }
    void stop() override
    {
        ++stops;
        // The generation and route are kept, so a later runBlock still returns the last route's
        // channels, but no consumer is called.
        consumer_ = nullptr;
        prepared_ = false;
    }
    BackendEvent takeEvent() override { return script_->event; }

    bool running() const { return consumer_ != nullptr; }
    std::uint64_t generation() const { return generation_; }

    // One I/O cycle: the captured stereo block in, every route channel out.
    std::vector<std::vector<float>> runBlock(const std::vector<float>& left, const std::vector<float>& right,
                                             std::optional<std::uint64_t> generation = std::nullopt)
    {
        // Samples start at 0.25 rather than zero, so a test can tell silence written by the
        // consumer from samples it left alone. Without a consumer, the 0.25 values come back
        // unchanged. An empty block still allocates one sample per channel.
        std::vector<std::vector<float>> channels(route_.outputChannels,
                                                 std::vector<float>(std::max<std::size_t>(left.size(), 1), 0.25f));
        std::vector<float*> pointers;
        for (auto& channel : channels)
            pointers.push_back(channel.data());
        for (auto& channel : channels)
            channel.resize(left.size());  // keeps the storage, so no pointer is null
        // An empty vector may return a null data(), so an empty side passes this one-sample array
        // instead.
        static const float none[1] = {0.0f};
        // The frame count is taken from left, so right has to hold at least as many samples.
        // Passing another generation than the one given to open imitates a block that belongs to a
        // different run.
        if (consumer_ != nullptr)
            consumer_->process(generation.value_or(generation_), left.empty() ? none : left.data(),
                               right.empty() ? none : right.data(), pointers.data(),
                               pointers.size(), left.size(), false);
        return channels;
    }

    int prepares = 0;
    int opens = 0;
    int stops = 0;
    int beginStops = 0;
    int permissionRequests = 0;

private:
    std::shared_ptr<Script> script_;
    AudioConsumer* consumer_ = nullptr;
    std::uint64_t generation_ = 0;
    OutputRoute route_;
    bool prepared_ = false;
};

inline OutputRoute headphones(double rate = 48000.0)
{
    // Channel indices count from 0, so 0 and 1 are the first two and both lie below
    // outputChannels.
    OutputRoute route;
    route.uid = "dac-uid";
    route.name = "Headphone DAC";
    route.outputChannels = 2;
    route.leftChannel = 0;
    route.rightChannel = 1;
    route.sampleRate = rate;
    route.maxBlockFrames = 512;
    route.usable = true;
    return route;
}

inline core::PeqFilter peaking(double hz, double db, double q)
{
    return core::PeqFilter{core::FilterType::Peaking, hz, db, q};
}

// A profile whose current accepted run plays `left`/`right` under `renderId`.
inline core::CalibrationProfile makeProfile(std::vector<core::PeqFilter> left, std::vector<core::PeqFilter> right,
                                            const std::string& renderId = "render-1")
{
    core::CalibrationProfile profile;
    profile.schema_version = 6;
    profile.profile_id = "profile-1";
    profile.current_accepted_run_id = "run-1";
    core::CaptureRecord l;
    l.capture_id = "cap-left";
    l.side = core::CaptureSide::Left;
    l.accepted = true;
    l.qmx_id = "QMX-1";
    l.qmx_channel_id = "QMX-1-L";
    l.input_device = "Interface";
    l.output_device = "Headphone DAC";
    l.input_channel_id = "in-0";
    l.output_channel_id = "out-0";
    l.sample_rate = 48000.0;
    l.sensor_mode = "blocked-ear-canal";
    l.reference_plane = "blocked-ear-canal-entrance";
    l.processing_version = "ess-harmonic-isolation-v4";
    // Right starts as a copy of left, so sample rate, sensor mode, reference plane and processing
    // version agree; the lines below change just the identity and channel fields.
    core::CaptureRecord r = l;
    r.capture_id = "cap-right";
    r.side = core::CaptureSide::Right;
    r.qmx_channel_id = "QMX-1-R";
    r.input_channel_id = "in-1";
    r.output_channel_id = "out-1";
    profile.captures = {l, r};
    core::TargetRecord target;
    target.target_id = "target-1";
    target.target_version = "1";
    target.provenance = "test";
    target.normalization = "relative";
    target.sensor_mode = l.sensor_mode;
    target.reference_plane = l.reference_plane;
    profile.targets = {target};
    core::CorrectionRecord correction;
    // Correction and revision ids follow renderId: "render-2" gives "corr-render-2" and
    // "rev-render-2". Run, capture and target ids stay the same, so two such profiles differ as
    // two renders of one run.
    correction.correction_id = "corr-" + renderId;
    correction.source_run_id = "run-1";
    correction.target_id = "target-1";
    correction.target_version = "1";
    // Taken from the default settings rather than written out, so it follows that default if it
    // changes.
    correction.policy_id = correction.materialized.settings.version;
    correction.correction_version = correction.policy_id;
    correction.source_capture_ids = {"cap-left", "cap-right"};
    profile.corrections = {correction};
    core::RenderRecord render;
    render.render_id = renderId;
    render.render_version = "tavuno-ready-v2";
    render.correction_id = correction.correction_id;
    // Both values are fixed and not worked out from the filters, so a profile with large boosts
    // gets the same -3 dB preamp.
    render.common_preamp_db = -3.0;
    render.headroom_db = 3.0;
    render.materialized.left.filters = std::move(left);
    render.materialized.right.filters = std::move(right);
    profile.renders = {render};
    core::RunRecord run;
    run.run_id = "run-1";
    run.profile_id = profile.profile_id;
    run.sensor_mode = l.sensor_mode;
    run.reference_plane = l.reference_plane;
    run.capture_ids = {"cap-left", "cap-right"};
    run.accepted_left_capture_id = "cap-left";
    run.accepted_right_capture_id = "cap-right";
    run.selected_target_id = "target-1";
    run.selected_target_version = "1";
    run.correction_id = correction.correction_id;
    run.render_id = renderId;
    profile.runs = {run};
    core::ProfileRevision revision;
    revision.revision_id = "rev-" + renderId;
    revision.run_id = "run-1";
    revision.target_id = "target-1";
    revision.target_version = "1";
    revision.correction_id = correction.correction_id;
    revision.render_id = renderId;
    profile.revisions = {revision};
    return profile;
}

// The same profile playing a correction made from an average of its two takes
// that the user chose, neither of them accepted on its own.
inline core::CalibrationProfile withUserAverage(core::CalibrationProfile profile)
{
    // The profile came by value, so the caller's copy keeps its accepted takes. It needs at least
    // two captures and one correction.
    core::LoadedAggregateInputs inputs;
    inputs.sourceProfileId = profile.profile_id;
    std::vector<core::AggregateSelectionEvent> events;
    for (std::size_t i = 0; i < 2; ++i) {
        core::AggregateSource source;
        source.capture = profile.captures[i];
        // Flat curves of 1.0 dB for the first take and 2.0 dB for the second, so the two sources
        // can be told apart. The curves filled below use the same 4096 points.
        source.calibrated_db.assign(4096, 1.0 + static_cast<double>(i));
        inputs.sources.push_back(source);
        events.push_back({"event-" + std::to_string(i), source.capture.capture_id, "2026-12-17T10:20:00Z",
                          "include", "chosen", "user"});
    }
    auto aggregate = std::make_shared<core::CaptureAggregate>(
        core::CaptureAggregation::deriveLoaded(inputs, events, "average-1", "2026-12-17T10:21:00Z"));
    // Replaces the name set by the derivation, so the profile carries exactly this string.
    aggregate->algorithm = "equal-weight-user-selected-db-mean-v2";
    core::CorrectionRecord& correction = profile.corrections.front();
    // Both sides share the aggregate's frequency grid, and their target, error and correction
    // curves are flat zero. The measured curves come from the aggregate itself, so they agree with
    // the evidence attached below.
    for (core::CorrectionCurve* curve : {&correction.materialized.left, &correction.materialized.right}) {
        curve->frequency_hz = aggregate->frequencies_hz;
        curve->target_db.assign(4096, 0.0);
        curve->unregularized_error_db.assign(4096, 0.0);
        curve->desired_correction_db.assign(4096, 0.0);
        curve->predicted_corrected_db.assign(4096, 0.0);
    }
    correction.materialized.left.measured_relative_db = aggregate->normalization.left_magnitude_db;
    correction.materialized.right.measured_relative_db = aggregate->normalization.right_magnitude_db;
    correction.aggregate_evidence = aggregate;
    profile.schema_version = 6;
    // Cleared last, after the aggregate was derived from copies of the captures as they came in.
    for (auto& capture : profile.captures)
        capture.accepted = false;
    return profile;
}

// offset carries the phase across blocks: 512 frames at offset 512 continue where 512 frames at
// offset 0 ended. At 1000 Hz and 48000 samples per second a period is 48 samples, so sample 12 is
// the positive peak.
inline std::vector<float> sine(double hz, double amplitude, std::size_t frames, std::size_t offset = 0,
                               double rate = 48000.0)
{
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * double(i + offset) / rate));
    return out;
}

}  // namespace velmora::live::test
