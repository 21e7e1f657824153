// A known filter measured through the whole chain: sweep, deconvolution,
// level alignment, TEST-policy correction against a flat target and the fit.
#include "CorrectionFixtures.h"

#include "core/dsp/Biquad.h"
#include "core/dsp/CorrectionGenerator.h"
#include "core/dsp/Ess.h"
#include "core/dsp/Peq.h"
#include "core/dsp/Processor.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velmora::core;
using namespace velmora::core::testing;

namespace {

// The capture of a headphone whose response is `filter`: the sweep after 0.5 s
// of silence, filtered sample by sample in double precision, then 1 s more.
std::vector<float> filteredCapture(const std::vector<float>& sweep, const PeqFilter& filter)
{
    // The coefficients are not normalised, which is why each output sample below is divided by a0.
    const auto k = velmora::core::detail::cookbookCoefficients(static_cast<int>(filter.type), filter.frequency_hz,
                                                               filter.gain_db, filter.q, 48000);
    // The extra second after the sweep leaves room for the filter to ring out before the capture
    // ends.
    std::vector<float> out(24000 + sweep.size() + 48000, 0.0f);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t n = 0; n < out.size(); ++n) {
        // The lower bound must be tested before the index is formed, because n - 24000 is unsigned
        // and would wrap for the first 24000 samples.
        const double x = (n >= 24000 && n < 24000 + sweep.size()) ? sweep[n - 24000] : 0.0;
        const double y = (k.b0 * x + k.b1 * x1 + k.b2 * x2 - k.a1 * y1 - k.a2 * y2) / k.a0;
        // The older value moves first; the other order would overwrite x1 before x2 had taken it.
        // The feedback uses the double y, so rounding to float does not build up.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        out[n] = static_cast<float>(y);
    }
    return out;
}

}  // namespace

TEST(Pipeline, KnownFilterIsMeasuredAndUndone)
{
    const SweepSpec sweep;
    const auto ess = generateEss(sweep);
    // The ears get different centres, signs and widths, so swapped channels would fail the
    // comparison.
    const PeqFilter leftEar{FilterType::Peaking, 1000, 6, 1.4};
    const PeqFilter rightEar{FilterType::Peaking, 3000, -4, 2};
    const Processor processor{QCConfig{}};

    MeasurementSession session;
    session.left = processor.process(filteredCapture(ess, leftEar), ess, sweep, "Left");
    session.right = processor.process(filteredCapture(ess, rightEar), ess, sweep, "Right");

    // The binding holds a pointer to the measurement in the session and a copy of the filter it
    // should show.
    for (const auto& [m, filter] : {std::pair{&session.left, leftEar}, std::pair{&session.right, rightEar}}) {
        ASSERT_EQ(m->response.frequency_hz.size(), 4096u);
        double worst = 0;
        for (std::size_t i = 0; i < 4096; ++i) {
            const double f = m->response.frequency_hz[i];
            // Leaves out the ends of the sweep, where the band edges affect the response.
            if (f >= 50 && f <= 16000)
                worst = std::max(worst, std::abs(m->response.magnitude_db[i] - Peq::magnitudeDb(filter, f, 48000)));
        }
        EXPECT_LT(worst, 0.1) << filter.frequency_hz;
    }

    // Needs both processed responses, since the offset is common to the two ears.
    session.normalization = RelativeLevelNormalizer::derive(session.left.response, session.right.response, {800, 1250});
    ASSERT_TRUE(session.normalization.valid);
    // A flat target at the offset level asks the EQ for exactly the inverse filter.
    const auto target = flatTarget(session.normalization.common_offset_db);
    for (const auto& settings : {CorrectionSettings::notchTest(), CorrectionSettings::rollingDiscTest()}) {
        const auto correction = CorrectionGenerator::generate(session, target, "blocked-ear-plug",
                                                              "plug-blocked-entrance", settings);
        DspCapabilityProfile adaptive;
        adaptive.id = "tavuno-adaptive-32-v1";
        adaptive.maximum_filters = 32;
        const auto fit = Peq::fitStereo(correction, adaptive, 48000, {});
        for (const auto& [channel, filter] : {std::pair{&fit.left, leftEar}, std::pair{&fit.right, rightEar}}) {
            double worst = 0;
            for (std::size_t i = 0; i < channel->frequency_hz.size(); ++i) {
                const double f = channel->frequency_hz[i];
                // Fit and filter should cancel: at 1000 Hz the left ear has +6 dB, so a fit of -6
                // dB gives a sum of 0.
                if (f >= 100 && f <= 10000)
                    worst = std::max(worst, std::abs(channel->fitted_db[i] + Peq::magnitudeDb(filter, f, 48000)));
            }
            // The tolerance is wider than the 0.1 dB for the measurement because a limited set of
            // filters approximates the inverse.
            EXPECT_LT(worst, 0.5) << settings.version << " " << filter.frequency_hz;
        }
    }
}
