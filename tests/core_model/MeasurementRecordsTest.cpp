/*
 * Pins what the measurement records hold when nobody has filled them in, and how they compare and
 * copy. A default session is read value by value, and one helper checks both ears against the same
 * expectations. The sweep tests then fix the member order and show that comparison has no
 * tolerance. The copy test changes the vectors of a copy and looks back at the source. The tests
 * share no state and can run in any order.
 */
#include "core/model/Measurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora::core {
namespace {

// An untouched harmonic position is -1, while the other indices start at 0. Failures here are
// reported at the helper's own lines, so the output does not say which ear was being checked.
void expectDefaultEar(const ChannelMeasurement& ear) {
    EXPECT_EQ(ear.harmonic2_position, -1);
    EXPECT_EQ(ear.harmonic3_position, -1);
    EXPECT_EQ(ear.ir_peak_index, 0u);
    EXPECT_EQ(ear.correlation_peak_index, 0u);
    EXPECT_EQ(ear.linear_ir_start, 0u);
    EXPECT_EQ(ear.linear_ir_end, 0u);
    EXPECT_EQ(ear.raw_peak, 0.0);
    EXPECT_EQ(ear.raw_rms, 0.0);
    EXPECT_EQ(ear.headroom_db, 0.0);
    EXPECT_EQ(ear.correlation_confidence_db, 0.0);
    EXPECT_EQ(ear.linear_response_confidence_db, 0.0);
    EXPECT_TRUE(ear.raw_recording.empty());
    EXPECT_TRUE(ear.response.magnitude_db.empty());
    EXPECT_FALSE(ear.qc.clipped || ear.qc.signal_too_low || ear.qc.incomplete ||
                 ear.qc.deconvolution_failed || ear.qc.ambiguous_linear_response ||
                 ear.qc.harmonic_isolation_failed || ear.qc.device_error);
    EXPECT_TRUE(ear.qc.message.empty());
}

TEST(MeasurementRecords, DefaultSessionCarriesProductionSweepAndVersions) {
    const MeasurementSession s;
    EXPECT_EQ(s.sweep.sample_rate, 48000.0);
    EXPECT_EQ(s.sweep.start_hz, 20.0);
    EXPECT_EQ(s.sweep.end_hz, 20000.0);
    EXPECT_EQ(s.sweep.duration_seconds, 3.0);
    EXPECT_EQ(s.sweep.peak_dbfs, -12.0);
    EXPECT_EQ(s.sweep.pre_roll_seconds, 0.5);
    EXPECT_EQ(s.sweep.post_roll_seconds, 1.0);
    EXPECT_EQ(s.processing_version, "ess-harmonic-isolation-v4");
    EXPECT_EQ(s.plug_hardware_revision, "unspecified");
    EXPECT_FALSE(s.normalization.valid);
    EXPECT_EQ(s.normalization.band_low_hz, 800.0);
    EXPECT_EQ(s.normalization.band_high_hz, 1250.0);
    EXPECT_EQ(s.normalization.version, "relative-level-median-v1");
    EXPECT_EQ(s.normalization.common_offset_db, 0.0);
    EXPECT_TRUE(s.excitation.empty());
    EXPECT_TRUE(s.input_device.empty());
    expectDefaultEar(s.left);
    expectDefaultEar(s.right);
    // The configuration repeats the band edges that the session's normalization record holds, so a
    // change to one default has to be made in both.
    const RelativeLevelConfig band;
    EXPECT_EQ(band.low_hz, 800.0);
    EXPECT_EQ(band.high_hz, 1250.0);
}

// All seven values differ from the defaults and from each other, so two swapped members of the
// same type cannot go unnoticed.
TEST(MeasurementRecords, SweepOrderMatchesAggregateInitialisation) {
    // Documents and callers rely on the declaration order of the seven values.
    const SweepSpec s{44100.0, 10.0, 22000.0, 5.0, -6.0, 0.25, 2.0};
    EXPECT_EQ(s.sample_rate, 44100.0);
    EXPECT_EQ(s.start_hz, 10.0);
    EXPECT_EQ(s.end_hz, 22000.0);
    EXPECT_EQ(s.duration_seconds, 5.0);
    EXPECT_EQ(s.peak_dbfs, -6.0);
    EXPECT_EQ(s.pre_roll_seconds, 0.25);
    EXPECT_EQ(s.post_roll_seconds, 2.0);
}

TEST(MeasurementRecords, SameSweepIsExactInEveryValue) {
    EXPECT_TRUE(sameSweep(SweepSpec{}, SweepSpec{}));
    // Member pointers let the loop alter one value at a time. A value added to the sweep must be
    // added here by hand to be covered.
    double SweepSpec::*fields[] = {&SweepSpec::sample_rate,      &SweepSpec::start_hz,
                                   &SweepSpec::end_hz,           &SweepSpec::duration_seconds,
                                   &SweepSpec::peak_dbfs,        &SweepSpec::pre_roll_seconds,
                                   &SweepSpec::post_roll_seconds};
    for (auto field : fields) {
        SweepSpec nudged;
        // Moves the value up by one representable step, so 3.0 grows by about 4.4e-16. Even a very
        // small tolerance in the comparison would fail here.
        nudged.*field = std::nextafter(nudged.*field, 1e9);
        EXPECT_FALSE(sameSweep(SweepSpec{}, nudged));
        EXPECT_FALSE(sameSweep(nudged, SweepSpec{}));
        SweepSpec nan;
        nan.*field = std::numeric_limits<double>::quiet_NaN();
        EXPECT_FALSE(sameSweep(nan, nan)) << "a NaN never matches, not even itself";
    }
}

TEST(MeasurementRecords, CopyIsDeepAndSelfAssignmentKeepsValue) {
    MeasurementSession source;
    source.left.raw_recording = {0.1f, 0.2f};
    source.left.response.frequency_hz = {20.0, 20000.0};
    source.left.response.complex_response = {{1.0, 0.0}, {0.0, 1.0}};
    source.normalization.left_magnitude_db = {1.0, 2.0};

    MeasurementSession copy = source;
    copy.left.raw_recording[0] = 0.9f;
    copy.left.response.complex_response[1] = {5.0, 5.0};
    copy.normalization.left_magnitude_db.push_back(3.0);
    EXPECT_EQ(source.left.raw_recording[0], 0.1f);
    EXPECT_EQ(source.left.response.complex_response[1], std::complex<double>(0.0, 1.0));
    EXPECT_EQ(source.normalization.left_magnitude_db.size(), 2u);

    // The reference makes this a self-assignment without naming the same variable on both sides,
    // which compilers may warn about.
    auto& alias = source;
    source = alias;
    EXPECT_EQ(source.left.raw_recording.size(), 2u);
    EXPECT_EQ(source.left.raw_recording[1], 0.2f);
}

}  // namespace
}  // namespace velmora::core
