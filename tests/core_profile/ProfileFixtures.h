/*
 * Builds linked records in memory for the profile tests to write, read back or damage.
 * fixtureCapture makes one accepted take, and fixtureProfile joins two of them to a target,
 * correction, render, run and revision by copying ids from one record into the next, so the build
 * order follows those references. attachAverage then changes such a profile in place: it derives
 * an average from the two captures and rewrites the correction's curves to agree with it. Tests
 * search the written text for these literal values, so changing one here can break a text match
 * elsewhere.
 */
#pragma once

// A small complete calibration profile that passes every profile rule.

#include "core/model/CalibrationProfile.h"
#include "core/model/CaptureAggregate.h"
#include "core/evidence/CaptureAggregation.h"

#include <memory>
#include <string>
#include <vector>

namespace velmora::core::testing {

// The side picks the channel ids (left gives QMX-1:L on channels 1, right gives QMX-1:R on
// channels 2) and the id also forms the excitation path. Provenance stays unset, which the capture
// manifest refuses to write, so a test of that form has to add it.
inline CaptureRecord fixtureCapture(const std::string& id, CaptureSide side) {
    CaptureRecord c;
    c.capture_id = id;
    c.side = side;
    c.qmx_id = "QMX-1";
    c.qmx_channel_id = side == CaptureSide::Left ? "QMX-1:L" : "QMX-1:R";
    c.input_device = "Mic";
    c.output_device = "Phones";
    c.input_channel_id = side == CaptureSide::Left ? "1" : "2";
    c.output_channel_id = side == CaptureSide::Left ? "1" : "2";
    c.sample_rate = 48000.0;
    c.timestamp_utc = "2026-12-17T10:00:00Z";
    c.sensor_mode = "plug-blocked-entrance";
    c.reference_plane = "blocked-ear-plug";
    c.measurement_condition = "seated";
    c.attempt_index = 1;
    c.accepted = true;
    c.processing_version = "ess-harmonic-isolation-v4";
    c.artifacts.excitation = "captures/" + id + "/excitation.wav";
    return c;
}

inline CalibrationProfile fixtureProfile() {
    CalibrationProfile p;
    // 6 is the highest schema the persistence tests see accepted; their altered text with 7 is
    // refused.
    p.schema_version = 6;
    p.profile_id = "profile-1";
    p.name = "My headphones";
    p.created_utc = "2026-12-17T09:00:00Z";
    p.updated_utc = "2026-12-17T11:00:00Z";
    p.current_accepted_run_id = "run-1";
    p.captures = {fixtureCapture("left-attempt-1", CaptureSide::Left),
                  fixtureCapture("right-attempt-1", CaptureSide::Right)};

    TargetRecord t;
    t.target_id = "velmora-reference";
    t.target_version = "0.1";
    t.kind = TargetKind::NumericalGeneric;
    t.population = TargetPopulation::Population;
    t.origin = TargetOrigin::Derived;
    t.reference_plane = "blocked-ear-plug";
    t.sensor_mode = "plug-blocked-entrance";
    t.normalization = "0 dB at 1 kHz";
    t.provenance = "Velmora_Reference_Target_v0.1.csv";
    t.frequency_data_reference = t.provenance;
    // Frequencies and magnitudes pair by index: 20 Hz with 3.97 dB, 1000 Hz with 0.0 dB, which is
    // the point the normalization text speaks of.
    t.frequency_hz = {20.0, 1000.0, 20000.0};
    t.magnitude_db = {3.97, 0.0, -6.98};
    p.targets = {t};

    CorrectionRecord c;
    c.correction_id = "correction-1";
    c.correction_version = "qmx-correction-v1.0";
    c.source_run_id = "run-1";
    c.source_capture_ids = {"left-attempt-1", "right-attempt-1"};
    // Target id and version are copied from t, so the reference still resolves if the target above
    // is renamed.
    c.target_id = t.target_id;
    c.target_version = t.target_version;
    c.policy_id = "qmx-correction-v1.0";
    c.normalization_semantics = "relative-level-median-v1";
    c.created_utc = "2026-12-17T10:30:00Z";
    c.materialized.version = "qmx-correction-v1.0";
    c.materialized.left.frequency_hz = {20.0, 1000.0, 20000.0};
    // 1.0 / 3.0 has no finite decimal form, so a round trip that writes too few digits changes it.
    c.materialized.left.measured_relative_db = {0.1, 0.2, 1.0 / 3.0};
    c.materialized.left.target_db = {3.97, 0.0, -6.98};
    c.materialized.left.unregularized_error_db = {1, 2, 3};
    c.materialized.left.desired_correction_db = {-1, -2, -3};
    c.materialized.left.predicted_corrected_db = {0, 0, 1e-5};
    // A copy by value: a test that later edits the left curve leaves the right one as it was.
    c.materialized.right = c.materialized.left;
    p.corrections = {c};

    RenderRecord r;
    r.render_id = "render-1";
    r.render_version = "tavuno-ready-v2";
    r.correction_id = c.correction_id;
    r.created_utc = "2026-12-17T10:40:00Z";
    r.export_adapter_version = "eapo-peq-v1.1";
    r.common_preamp_db = -3.5;
    r.headroom_db = 0.25;
    r.materialized.version = "tavuno-ready-v2";
    r.materialized.left.filters = {{FilterType::Peaking, 1000.0, -2.5, 1.41},
                                   {FilterType::LowShelf, 105.0, 3.0, 0.7},
                                   {FilterType::HighShelf, 10000.0, -1.0, 0.7}};
    r.materialized.left.frequency_hz = {20.0, 20000.0};
    r.materialized.left.desired_db = {1.0, 2.0};
    r.materialized.left.fitted_db = {0.9, 2.1};
    // Residual is desired minus fitted: 1.0 - 0.9 = 0.1 and 2.0 - 2.1 = -0.1. Both the root mean
    // square and the largest absolute error are therefore 0.1, as set below.
    r.materialized.left.residual_db = {0.1, -0.1};
    r.materialized.left.rms_error_db = 0.1;
    r.materialized.left.maximum_absolute_error_db = 0.1;
    r.materialized.left.recommended_preamp_db = -3.5;
    r.materialized.right = r.materialized.left;
    r.predicted_left_db = {0.5, 0.25};
    // Negative zero equals 0.0 under ==, so only its sign bit shows whether the text kept it.
    r.predicted_right_db = {0.5, -0.0};
    p.renders = {r};

    RunRecord run;
    run.run_id = "run-1";
    run.profile_id = p.profile_id;
    run.created_utc = "2026-12-17T10:00:00Z";
    run.completed_utc = "2026-12-17T10:45:00Z";
    run.sensor_mode = "plug-blocked-entrance";
    run.reference_plane = "blocked-ear-plug";
    run.topology = "mono-parallel-sequential";
    run.interface_mapping = "in 1/2, out 1/2";
    run.capture_ids = {"left-attempt-1", "right-attempt-1"};
    run.accepted_left_capture_id = "left-attempt-1";
    run.accepted_right_capture_id = "right-attempt-1";
    // The run names the target, correction and render, so it is filled after all three exist.
    run.selected_target_id = t.target_id;
    run.selected_target_version = t.target_version;
    run.correction_id = c.correction_id;
    run.render_id = r.render_id;
    p.runs = {run};

    ProfileRevision rev;
    rev.revision_id = "revision-1";
    rev.created_utc = "2026-12-17T10:45:00Z";
    rev.run_id = run.run_id;
    rev.target_id = t.target_id;
    rev.target_version = t.target_version;
    rev.correction_id = c.correction_id;
    rev.render_id = r.render_id;
    rev.reason = "initial";
    p.revisions = {rev};
    p.legacy_provenance = "";
    return p;
}

// A user-selected average of the profile's two takes made by the averaging
// itself, attached to the correction whose curves are set to use it.
inline std::shared_ptr<CaptureAggregate> attachAverage(CalibrationProfile& p,
                                                       const std::string& algorithm = "equal-weight-user-selected-db-mean-v2") {
    // The profile needs at least two captures and one correction, since captures 0 and 1 and the
    // front correction are used unchecked.
    LoadedAggregateInputs inputs;
    inputs.sourceProfileId = p.profile_id;
    std::vector<AggregateSelectionEvent> events;
    for (std::size_t i = 0; i < 2; ++i) {
        AggregateSource source;
        source.capture = p.captures[i];
        // Flat curves of 4096 points: 1.0 dB for the first capture and 2.0 dB for the second.
        source.calibrated_db.assign(4096, 1.0 + static_cast<double>(i));
        inputs.sources.push_back(source);
        events.push_back({"event-" + std::to_string(i), source.capture.capture_id, "2026-12-17T10:20:00Z", "include",
                          "chosen", "user"});
    }
    auto a = std::make_shared<CaptureAggregate>(
        CaptureAggregation::deriveLoaded(inputs, events, "average-1", "2026-12-17T10:21:00Z"));
    // Set after the derivation, so another algorithm name relabels the result without changing its
    // computed curves.
    a->algorithm = algorithm;
    CorrectionRecord& c = p.corrections.front();
    for (CorrectionCurve* curve : {&c.materialized.left, &c.materialized.right}) {
        // The fixture's three-point arrays are replaced together, because the curve now runs on
        // the average's own frequency grid.
        curve->frequency_hz = a->frequencies_hz;
        curve->target_db.assign(4096, 0.0);
        curve->unregularized_error_db.assign(4096, 0.0);
        curve->desired_correction_db.assign(4096, 0.0);
        curve->predicted_corrected_db.assign(4096, 0.0);
    }
    c.materialized.left.measured_relative_db = a->normalization.left_magnitude_db;
    c.materialized.right.measured_relative_db = a->normalization.right_magnitude_db;
    // The correction and the caller share one object, so a change made through the returned
    // pointer also shows in the profile.
    c.aggregate_evidence = a;
    p.schema_version = 5;
    return a;
}

}  // namespace velmora::core::testing
