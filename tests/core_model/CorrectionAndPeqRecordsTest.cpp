/*
 * Pins down the target, correction and equaliser records: enumeration texts, default values, the
 * two test presets and the independence of copies. Numbers are compared exactly, without a
 * tolerance, because they are fixed settings and not results of a calculation. Version and policy
 * texts are checked letter by letter, and one test shows which of them count as a rolling disc
 * policy. Each test builds its own records, so they can run in any order.
 */
#include "core/model/Correction.h"
#include "core/model/PeqRecords.h"
#include "core/model/Target.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace velmora::core {
namespace {

// Makes enumeration values from plain numbers, including ones without an enumerator, to reach the
// fallback of each toString.
template <typename E>
E as(std::int32_t v) {
    return static_cast<E>(v);
}

// Unknown numbers do not all end as "unspecified". An unknown kind reads as "numerical_generic"
// and an unknown channel as "stereo", so 3 and -4 give the same channel text as 0. Population and
// origin fall back to "unspecified", which is also the text of their values 2 and 3.
TEST(TargetRecords, EnumerationTextsIncludingOutOfRange) {
    struct Case {
        // Held as a std::string so that the comparison is by characters and not by pointer.
        std::string actual;
        const char* expected;
    };
    const std::vector<Case> cases{
        {toString(as<TargetKind>(0)), "measured_reference"},
        {toString(as<TargetKind>(1)), "numerical_generic"},
        {toString(as<TargetKind>(7)), "numerical_generic"},
        {toString(as<TargetKind>(-1)), "numerical_generic"},
        {toString(as<TargetPopulation>(0)), "individual"},
        {toString(as<TargetPopulation>(1)), "population"},
        {toString(as<TargetPopulation>(2)), "unspecified"},
        {toString(as<TargetPopulation>(5)), "unspecified"},
        {toString(as<TargetPopulation>(-1)), "unspecified"},
        {toString(as<TargetOrigin>(0)), "measured"},
        {toString(as<TargetOrigin>(1)), "derived"},
        {toString(as<TargetOrigin>(2)), "extrapolated"},
        {toString(as<TargetOrigin>(3)), "unspecified"},
        {toString(as<TargetOrigin>(9)), "unspecified"},
        {toString(as<TargetChannelApplicability>(0)), "stereo"},
        {toString(as<TargetChannelApplicability>(1)), "left"},
        {toString(as<TargetChannelApplicability>(2)), "right"},
        {toString(as<TargetChannelApplicability>(3)), "stereo"},
        {toString(as<TargetChannelApplicability>(-4)), "stereo"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].actual, cases[i].expected) << "case " << i;
}

// Covers two types with parallel fields, the definition and the record. Both must start without a
// claim about where the target comes from.
TEST(TargetRecords, DefaultsAreGenericStereoOfUnstatedScope) {
    const TargetDefinition d;
    EXPECT_EQ(d.kind, TargetKind::NumericalGeneric);
    EXPECT_EQ(d.population, TargetPopulation::Unspecified);
    EXPECT_EQ(d.origin, TargetOrigin::Unspecified);
    EXPECT_EQ(d.channelApplicability, TargetChannelApplicability::Stereo);
    EXPECT_TRUE(d.id.empty() && d.name.empty() && d.version.empty() && d.referencePlane.empty());
    EXPECT_TRUE(d.hz.empty() && d.db.empty());

    const TargetRecord r;
    // Checked as plain numbers, so renumbering the enumerators fails here even if their names
    // stay. By the texts tested above, 1, 2, 3 and 0 read as numerical_generic, unspecified,
    // unspecified and stereo.
    EXPECT_EQ(static_cast<int>(r.kind), 1);
    EXPECT_EQ(static_cast<int>(r.population), 2);
    EXPECT_EQ(static_cast<int>(r.origin), 3);
    EXPECT_EQ(static_cast<int>(r.channel_applicability), 0);
    EXPECT_TRUE(r.target_id.empty() && r.frequency_hz.empty() && r.magnitude_db.empty());
}

TEST(CorrectionRecords, DefaultSettingsAreTheProductionPolicy) {
    const CorrectionSettings s;
    EXPECT_EQ(s.version, "qmx-correction-v1.0");
    EXPECT_EQ(s.minimum_hz, 20.0);
    EXPECT_EQ(s.maximum_hz, 20000.0);
    EXPECT_EQ(s.regularization_octave_fraction, 3.0);
    EXPECT_EQ(s.maximum_boost_db, 6.0);
    // The cut limit is a negative gain, so the allowed range runs from -10 to 6 dB. A positive 10
    // here would turn the limit into a boost.
    EXPECT_EQ(s.maximum_cut_db, -10.0);
    EXPECT_EQ(s.hf_start_hz, 8000.0);
    EXPECT_EQ(s.hf_end_hz, 18000.0);
    EXPECT_EQ(s.hf_fraction, 0.25);
    EXPECT_EQ(s.notch_strength, 1.0);
    EXPECT_EQ(s.edge_policy, "nearest-supported-correction");

    const ContinuousCorrection c;
    // The correction's own version starts empty although its settings already carry one, so the
    // version in the settings does not show that a correction was computed.
    EXPECT_TRUE(c.version.empty());
    EXPECT_EQ(c.settings.version, "qmx-correction-v1.0");
    EXPECT_FALSE(c.left.notch_analysis || c.left.rolling_disc_analysis);
    EXPECT_FALSE(c.right.notch_analysis || c.right.rolling_disc_analysis);
    EXPECT_TRUE(c.left.frequency_hz.empty() && c.right.desired_correction_db.empty());
}

// The presets differ from the production settings in more than their version: regularization, the
// boost and cut limits and both high-frequency bounds are 0, and hf_fraction is 1.0 where
// production has 0.25. The frequency range and the notch strength stay the same.
TEST(CorrectionRecords, TestPolicyPresets) {
    const CorrectionSettings notch = CorrectionSettings::notchTest();
    EXPECT_EQ(notch.version, "qmx-notch-excess-k1-edge-hold-test-v2");
    EXPECT_EQ(notch.minimum_hz, 20.0);
    EXPECT_EQ(notch.maximum_hz, 20000.0);
    EXPECT_EQ(notch.regularization_octave_fraction, 0.0);
    EXPECT_EQ(notch.maximum_boost_db, 0.0);
    EXPECT_EQ(notch.maximum_cut_db, 0.0);
    EXPECT_EQ(notch.hf_start_hz, 0.0);
    EXPECT_EQ(notch.hf_end_hz, 0.0);
    EXPECT_EQ(notch.hf_fraction, 1.0);
    EXPECT_EQ(notch.notch_strength, 1.0);
    EXPECT_EQ(notch.edge_policy, "nearest-supported-correction");

    // Not const, because two of its fields are overwritten further down.
    CorrectionSettings disc = CorrectionSettings::rollingDiscTest();
    EXPECT_EQ(disc.version, "qmx-rolling-disc-envelope-radius6-test-v3");
    EXPECT_EQ(disc.edge_policy, "analysis-endpoint-replicate-2R");
    // Apart from identity and edge handling it is the notch preset.
    disc.version = notch.version;
    // Both texts have been checked by now, so making them equal to the notch preset loses nothing.
    // The fields compared next were not touched and come from the preset itself.
    disc.edge_policy = notch.edge_policy;
    EXPECT_EQ(disc.maximum_hz, notch.maximum_hz);
    EXPECT_EQ(disc.hf_fraction, notch.hf_fraction);
    EXPECT_EQ(disc.regularization_octave_fraction, notch.regularization_octave_fraction);
}

// The analyses carry version texts of their own, separate from those of the correction settings
// that ask for them.
TEST(CorrectionRecords, AnalysisDefaults) {
    const NotchAnalysis n;
    EXPECT_EQ(n.version, "qmx-notch-linear-log-box-v1");
    EXPECT_EQ(n.window_octaves, 0.5);
    EXPECT_TRUE(n.measured_magnitude.empty() && n.candidate_authority.empty());

    const RollingDiscAnalysis r;
    EXPECT_EQ(r.version, "rolling-disc-envelope-gaussian-db-radius6-v3");
    // This is 1.0 / 24 as a double, a twenty-fourth of an octave. The comparison is exact, so a
    // rounded 0.0417 would fail.
    EXPECT_EQ(r.smoothing_fwhm_octaves, 0.041666666666666664);
    EXPECT_EQ(r.diameter_octaves, 0.35);
    EXPECT_EQ(r.diameter_db, 12.0);
    // The same text as the edge policy of the rolling disc preset, so the two have to be changed
    // together.
    EXPECT_EQ(r.edge_policy, "analysis-endpoint-replicate-2R");
    EXPECT_EQ(r.native_support, "canonical-grid-only-native-support-not-inferred");
    EXPECT_TRUE(r.analysis_db.empty() && r.envelope_db.empty() && r.sources.empty());
}

// The analysis is held by value inside the curve, so a copied curve may be edited without touching
// the one it came from.
TEST(CorrectionRecords, CurveCopiesOwnTheirAnalyses) {
    CorrectionCurve withNotch;
    withNotch.frequency_hz = {20.0, 40.0};
    // The optional has to be given a value first, since the next line writes through it.
    withNotch.notch_analysis = NotchAnalysis{};
    withNotch.notch_analysis->trend_magnitude = {1.0, 1.0};

    CorrectionCurve copy = withNotch;
    ASSERT_TRUE(copy.notch_analysis.has_value());
    // Sets 7.0 in the copy only; a shared analysis would show it in the source, where 1.0 is
    // expected.
    copy.notch_analysis->trend_magnitude[0] = 7.0;
    EXPECT_EQ(withNotch.notch_analysis->trend_magnitude[0], 1.0);

    copy = CorrectionCurve{};
    EXPECT_FALSE(copy.notch_analysis.has_value());
    EXPECT_TRUE(copy.frequency_hz.empty());
}

// The whole id has to match, with case and spaces: one trailing space or upper case letters are
// enough to be refused. The v1 and v2 ids count as well as v3. The last case is the version of the
// analysis, which looks similar but is not a policy id.
TEST(CorrectionRecords, RollingDiscPolicyRecognition) {
    const std::vector<std::pair<const char*, bool>> cases{
        {"qmx-rolling-disc-envelope-radius6-test-v3", true},
        {"qmx-rolling-disc-radius6-test-v2", true},
        {"qmx-rolling-disc-one-sided-test-v1", true},
        {"qmx-notch-excess-k1-edge-hold-test-v2", false},
        {"qmx-correction-v1.0", false},
        {"", false},
        {"qmx-rolling-disc-envelope-radius6-test-v3 ", false},
        {"QMX-ROLLING-DISC-RADIUS6-TEST-V2", false},
        {"rolling-disc-envelope-gaussian-db-radius6-v3", false},
    };
    for (const auto& [id, expected] : cases) EXPECT_EQ(isRollingDiscPolicy(id), expected) << id;
}

// Only 0, 1 and 2 have a text of their own; numbers on either side, such as -1 and 3, give
// "unknown" and do not fall back to a real filter type.
TEST(PeqRecords, FilterTypeTexts) {
    const std::vector<std::pair<std::int32_t, const char*>> cases{
        {0, "peaking"}, {1, "low_shelf"}, {2, "high_shelf"},
        {3, "unknown"}, {-1, "unknown"}, {1000, "unknown"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(toString(as<FilterType>(value)), text);
}

// A fit that was never computed already carries a complete capability profile but no filters, so
// the profile does not show that a fit took place. The zero error must not be read as a perfect
// fit either.
TEST(PeqRecords, DefaultFitIsGenericTenBandProfile) {
    const PeqFitResult fit;
    EXPECT_EQ(fit.version, "constrained-peq-fit-v1");
    const DspCapabilityProfile& p = fit.capability_profile;
    EXPECT_EQ(p.id, "generic-10-band-peq-v1");
    EXPECT_EQ(p.name, "Generic constrained 10-filter PEQ");
    EXPECT_EQ(p.maximum_filters, 10);
    // The order of the types counts, as vectors compare element by element. The outer parentheses
    // keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(p.supported_types,
              (std::vector<FilterType>{FilterType::Peaking, FilterType::LowShelf, FilterType::HighShelf}));
    EXPECT_EQ(p.minimum_frequency_hz, 20.0);
    EXPECT_EQ(p.maximum_frequency_hz, 20000.0);
    EXPECT_EQ(p.minimum_gain_db, -10.0);
    // Wider than the 6 dB boost limit of the default correction settings, while the cut limit of
    // -10 dB is the same in both.
    EXPECT_EQ(p.maximum_gain_db, 10.0);
    EXPECT_EQ(p.minimum_q, 0.35);
    EXPECT_EQ(p.maximum_q, 6.0);
    EXPECT_TRUE(p.supports_preamp);
    EXPECT_EQ(fit.common_preamp_db, 0.0);
    EXPECT_EQ(fit.headroom_db, 0.0);
    EXPECT_TRUE(fit.left.filters.empty() && fit.right.fitted_db.empty());
    EXPECT_EQ(fit.left.rms_error_db, 0.0);
    EXPECT_TRUE(fit.predicted_left_db.empty() && fit.predicted_right_db.empty());
}

// Copies must be deep at every level tried here: a filter inside a channel, a channel's frequency
// list and the type list inside the profile.
TEST(PeqRecords, CopyOwnsItsLists) {
    PeqFitResult source;
    // The values go in by position; the third, -3.0, is the gain that is checked again below.
    source.left.filters.push_back({FilterType::HighShelf, 8000.0, -3.0, 0.7});
    source.left.frequency_hz = {100.0};

    PeqFitResult copy = source;
    copy.left.filters[0].gain_db = 5.0;
    copy.left.frequency_hz.push_back(200.0);
    // The type list starts with three entries, so the copy is left with two while the source must
    // still have three.
    copy.capability_profile.supported_types.pop_back();
    EXPECT_EQ(source.left.filters[0].gain_db, -3.0);
    EXPECT_EQ(source.left.frequency_hz.size(), 1u);
    EXPECT_EQ(source.capability_profile.supported_types.size(), 3u);
}

}  // namespace
}  // namespace velmora::core
