/*
 * Checks the stereo filter engine by comparing its output with independently computed results,
 * mostly bit for bit. A record built by renderWith goes through prepare, which turns the filter
 * lists into per-channel stages and the preamp into a gain; process then rewrites the two buffers
 * in place. The stages hold both coefficients and running state, so the order and size of process
 * calls matter. A new engine starts bypassed and prepare does not change that, so tests that
 * expect filtering clear the flag themselves.
 */
#include "core/dsp/Fft.h"
#include "core/dsp/Peq.h"
#include "core/dsp/RenderDsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace velmora::core;

namespace {

// Sets an id because prepare refuses a default-built record. The two lists stay separate per ear,
// so a test can give one ear filters and leave the other empty.
RenderRecord renderWith(std::vector<PeqFilter> left, std::vector<PeqFilter> right, double preampDb = 0.0)
{
    RenderRecord r;
    r.render_id = "render-1";
    r.common_preamp_db = preampDb;
    r.materialized.left.filters = std::move(left);
    r.materialized.right.filters = std::move(right);
    return r;
}

// Turns the outcome of prepare into a string that can be compared: the exception's message, or the
// fallback at the end when nothing was thrown. Other exception types are not caught here, so they
// fail the calling test.
std::string prepareError(RenderDsp& dsp, const RenderRecord& r, double fs)
{
    try {
        dsp.prepare(r, fs);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// Repeatable pseudo-random samples in [-0.5, 0.5): the same seed gives the same vector, so exact
// comparisons hold from run to run.
std::vector<float> noise(std::size_t n, unsigned seed)
{
    std::vector<float> v(n);
    unsigned s = seed;
    for (auto& x : v) {
        // Unsigned arithmetic wraps by definition, so the overflow here is intended and portable.
        s = s * 1664525u + 1013904223u;
        // The shift keeps the upper 24 bits, and 16777216 is 2^24, so the quotient lies in [0, 1).
        // After subtracting 0.5 the value still fits a float's precision, so the cast loses
        // nothing.
        x = static_cast<float>((s >> 8) / 16777216.0 - 0.5);
    }
    return v;
}

// Exact comparison of the five coefficients. The running state z1 and z2 is left out on purpose,
// so a stage that has already processed audio still matches a fresh one with the same design.
bool sameStage(const RenderDsp::Stage& a, const RenderDsp::Stage& b)
{
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}

}  // namespace

TEST(RenderDsp, PlaysWhatThePredictionSays)
{
    // The impulse response of the rendered cascade, transformed, matches the
    // predicted magnitude of the same filters.
    const std::vector<PeqFilter> filters{{FilterType::Peaking, 1000, 6, 1.4},
                                         {FilterType::LowShelf, 150, -4, 0.8},
                                         {FilterType::HighShelf, 7000, 3, 0.5}};
    RenderDsp dsp;
    dsp.prepare(renderWith(filters, {}), 48000);
    // Without this the engine would hand the impulse back unfiltered and the spectrum would be
    // flat.
    dsp.bypassed = false;
    const std::size_t n = 65536;
    std::vector<float> left(n, 0.0f), right(n, 0.0f);
    // A single 1 followed by zeros makes the output the impulse response itself. 65536 samples
    // leave room for the 150 Hz shelf to decay, so cutting the response off adds no visible error.
    left[0] = 1.0f;
    dsp.process(left.data(), right.data(), n);
    std::vector<std::complex<double>> spectrum(left.begin(), left.end());
    velmora::core::detail::fft(spectrum, false);
    for (double f : {30.0, 100.0, 150.0, 700.0, 1000.0, 3000.0, 7000.0, 15000.0}) {
        // The transform has values only at multiples of 48000 / 65536 Hz, so the nearest bin is
        // used and the prediction is evaluated at that bin's own frequency. For 1000 Hz, 1365.33
        // rounds to bin 1365, which is 999.756 Hz; comparing at 1000 Hz instead would add an error
        // unrelated to the filter.
        const auto bin = static_cast<std::size_t>(std::lround(f * n / 48000.0));
        const double binFreq = bin * 48000.0 / n;
        EXPECT_NEAR(20 * std::log10(std::abs(spectrum[bin])), Peq::combinedMagnitudeDb(filters, binFreq, 48000), 1e-4)
            << f;
    }
    for (float v : right)
        EXPECT_EQ(v, 0.0f);
}

TEST(RenderDsp, EmptyRenderIsAPlainGain)
{
    const auto input = noise(512, 1);
    RenderDsp dsp;
    // A preamp of 0 dB is a gain of exactly 1, so with no stages the output can be required to
    // equal the input bit for bit.
    dsp.prepare(renderWith({}, {}), 48000);
    dsp.bypassed = false;
    auto l = input, r = input;
    dsp.process(l.data(), r.data(), l.size());
    EXPECT_EQ(l, input);
    EXPECT_EQ(r, input);

    // Preparing the same object again replaces the gain. The bypass was cleared earlier and stays
    // cleared, so it is not set again.
    dsp.prepare(renderWith({}, {}, -6.0), 48000);
    l = input;
    r = input;
    dsp.process(l.data(), r.data(), l.size());
    // About 0.5012. The expected value multiplies in double and rounds to float once, at the end;
    // a float gain could differ in the last bit.
    const double g = std::pow(10.0, -6.0 / 20.0);
    for (std::size_t i = 0; i < l.size(); ++i)
        EXPECT_EQ(l[i], static_cast<float>(static_cast<double>(input[i]) * g));
}

TEST(RenderDsp, FilterAcceptance)
{
    // One filter, the sample rate it is prepared at, and whether prepare must accept it.
    struct Case { PeqFilter f; double fs; bool ok; };
    // The frequency must lie strictly between 0 and half the sample rate, and Q must be positive.
    // 24000 Hz is exactly half of 48000 and is refused; 23000 Hz passes at 48000 but not at 44100,
    // where half is 22050.
    const Case cases[] = {
        {{FilterType::Peaking, 0, 3, 1}, 48000, false},
        {{FilterType::Peaking, 24000, 3, 1}, 48000, false},
        {{FilterType::Peaking, 1000, 3, 0}, 48000, false},
        {{FilterType::LowShelf, 1000, 3, -1}, 48000, false},
        {{FilterType::Peaking, std::nan(""), 3, 1}, 48000, false},
        {{FilterType::Peaking, 23000, 3, 1}, 48000, true},
        {{FilterType::Peaking, 23000, 3, 1}, 44100, false},
        {{FilterType::Peaking, 1000, 40, 1}, 48000, true},  // gain is not bounded here
    };
    // A new engine per case keeps an accepted filter from affecting the next result.
    for (const auto& c : cases) {
        RenderDsp dsp;
        EXPECT_EQ(prepareError(dsp, renderWith({c.f}, {}), c.fs),
                  c.ok ? "" : "Render filter is invalid at the selected sample rate")
            << c.f.frequency_hz << " " << c.fs;
    }
    RenderDsp dsp;
    // A record without an id fails even though its filter lists hold nothing invalid.
    EXPECT_EQ(prepareError(dsp, RenderRecord{}, 48000), "Zidad Eroza requires an identified final Render");
}

TEST(RenderDsp, StageCoefficientRules)
{
    const double fs = 48000;
    // Designs a single filter without an engine; at() throws if the list of stages comes back
    // empty.
    auto one = [&](PeqFilter f) { return RenderDsp::makeStages({f}, fs).at(0); };
    // Shelves treat a very low Q as a higher one: 0.05 and 0.1 must give identical coefficients.
    // The next two lines show the same at the high end, where 5 equals 2 for a shelf but not for a
    // peaking filter.
    EXPECT_TRUE(sameStage(one({FilterType::LowShelf, 300, 5, 0.05}), one({FilterType::LowShelf, 300, 5, 0.1})));
    EXPECT_TRUE(sameStage(one({FilterType::HighShelf, 300, 5, 5}), one({FilterType::HighShelf, 300, 5, 2})));
    EXPECT_FALSE(sameStage(one({FilterType::Peaking, 300, 5, 5}), one({FilterType::Peaking, 300, 5, 2})));
    // The number 3 cast to the enum must be designed as a high shelf rather than rejected.
    EXPECT_TRUE(sameStage(one({static_cast<FilterType>(3), 3000, 5, 1}), one({FilterType::HighShelf, 3000, 5, 1})));
    for (auto type : {FilterType::Peaking, FilterType::LowShelf, FilterType::HighShelf}) {
        // At 0 dB the numerator equals the denominator, so the stage is transparent. From zero
        // state, y = v and the next z1 is b1 * v - a1 * v = 0, so samples pass through exactly.
        const auto s = one({type, 1234, 0.0, 0.9});
        EXPECT_EQ(s.b0, 1.0);
        EXPECT_EQ(s.b1, s.a1);
        EXPECT_EQ(s.b2, s.a2);
        EXPECT_EQ(s.z1, 0.0);
        EXPECT_EQ(s.z2, 0.0);
    }
}

// Both engines here are still bypassed, so the argument and preparation checks have to run before
// the bypass shortcut.
TEST(RenderDsp, MisuseThrowsBeforeTouchingSamples)
{
    RenderDsp fresh;
    EXPECT_TRUE(fresh.bypassed.load());
    try {
        // Null buffers and a zero count would be the other complaints; the missing preparation
        // must be reported first.
        fresh.process(nullptr, nullptr, 0);
        FAIL();
    } catch (const std::logic_error& e) {
        // invalid_argument derives from logic_error and would be caught here too, so the message
        // is what tells the two failures apart.
        EXPECT_STREQ(e.what(), "Render DSP is not prepared");
    }
    RenderDsp dsp;
    dsp.prepare(renderWith({}, {}), 48000);
    float buffer[4] = {1, 2, 3, 4};
    try {
        dsp.process(buffer, nullptr, 4);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Render DSP requires stereo buffers");
    }
    EXPECT_EQ(buffer[0], 1.0f);
}

TEST(RenderDsp, BypassLeavesBuffersAndResumesWithState)
{
    const std::vector<PeqFilter> f{{FilterType::Peaking, 500, 9, 2}};
    const auto input = noise(1024, 7);

    // Reference: one uninterrupted run of both halves.
    RenderDsp straight;
    // Same record as the engine under test, so any difference in the final comparison comes from
    // the bypass periods.
    straight.prepare(renderWith(f, f, -3), 48000);
    straight.bypassed = false;
    auto refL = input, refR = input;
    straight.process(refL.data(), refR.data(), 512);
    straight.process(refL.data() + 512, refR.data() + 512, 512);

    RenderDsp dsp;
    dsp.prepare(renderWith(f, f, -3), 48000);
    EXPECT_TRUE(dsp.bypassed.load());  // prepare leaves the bypass as it was
    auto l = input, r = input;
    // A bypassed call must leave the filter state alone as well as the buffers. If these 1024
    // samples advanced z1 and z2, the first half below would start from the wrong state and miss
    // refL.
    dsp.process(l.data(), r.data(), 1024);
    EXPECT_EQ(l, input);
    EXPECT_EQ(r, input);
    dsp.bypassed = false;
    dsp.process(l.data(), r.data(), 512);
    dsp.bypassed = true;
    // The second half still holds raw input at this point, since only the first 512 samples have
    // been filtered.
    auto untouched = std::vector<float>(l.begin() + 512, l.end());
    dsp.process(l.data() + 512, r.data() + 512, 512);
    EXPECT_EQ(std::vector<float>(l.begin() + 512, l.end()), untouched);
    dsp.bypassed = false;
    // Picks up with the state left after sample 511, as if the bypassed call in between had not
    // happened.
    dsp.process(l.data() + 512, r.data() + 512, 512);
    EXPECT_EQ(l, refL);
    EXPECT_EQ(r, refR);

    // Clears the running state but keeps the stages in place, so the loop below has something to
    // check.
    dsp.reset();
    for (const auto& s : dsp.leftStages)
        EXPECT_TRUE(s.z1 == 0.0 && s.z2 == 0.0);
}

TEST(RenderDsp, ChannelsKeepIndependentState)
{
    const std::vector<PeqFilter> f{{FilterType::Peaking, 800, 6, 1}};
    const auto input = noise(256, 3);
    RenderDsp a;
    a.prepare(renderWith(f, f), 48000);
    a.bypassed = false;
    auto l = input, r = input;
    a.process(l.data(), r.data(), input.size());
    EXPECT_EQ(l, r);  // same filters, same input, separate state

    RenderDsp b;
    // With an empty right list the left output must match the earlier run exactly, so it cannot
    // depend on how many stages the other ear has.
    b.prepare(renderWith(f, {}), 48000);
    b.bypassed = false;
    auto l2 = input, r2 = input;
    b.process(l2.data(), r2.data(), input.size());
    EXPECT_EQ(l2, l);
    EXPECT_EQ(r2, input);
}

TEST(RenderDsp, FailedPrepareChangesNothing)
{
    const std::vector<PeqFilter> oldLeft{{FilterType::Peaking, 500, 3, 1}};
    const std::vector<PeqFilter> oldRight{{FilterType::Peaking, 900, -3, 1}};
    RenderDsp dsp;
    dsp.prepare(renderWith(oldLeft, oldRight, -2), 48000);
    // These are copies, so they keep the old values whatever the failing prepare does to the
    // engine.
    const auto leftBefore = dsp.leftStages;
    const auto rightBefore = dsp.rightStages;
    const double gainBefore = dsp.preampGain;

    // A good new left list with a bad right list must not mix new left with old right.
    const auto bad = renderWith({{FilterType::Peaking, 2000, 6, 1}}, {{FilterType::Peaking, 30000, 6, 1}}, -8);
    // 30000 Hz lies above half of 48000. The left list and the -8 dB preamp are both acceptable,
    // so an engine that stored values while still checking would show it in the comparisons below.
    EXPECT_EQ(prepareError(dsp, bad, 48000), "Render filter is invalid at the selected sample rate");
    ASSERT_EQ(dsp.leftStages.size(), leftBefore.size());
    EXPECT_TRUE(sameStage(dsp.leftStages[0], leftBefore[0]));
    EXPECT_TRUE(sameStage(dsp.rightStages[0], rightBefore[0]));
    EXPECT_EQ(dsp.preampGain, gainBefore);
    EXPECT_TRUE(dsp.prepared);
}

namespace {

// Transposed direct form II, one channel, exactly as specified: double
// arithmetic, stage after stage, the sample stored as float at the end.
std::vector<float> referenceCascade(std::vector<float> x, std::vector<RenderDsp::Stage> stages, double gain)
{
    for (auto& sample : x) {
        double v = static_cast<double>(sample) * gain;
        for (auto& s : stages) {
            const double y = s.b0 * v + s.z1;
            // The order matters: y has used the old z1, and this line needs the old z2 before the
            // next one overwrites it.
            s.z1 = s.b1 * v - s.a1 * y + s.z2;
            s.z2 = s.b2 * v - s.a2 * y;
            v = y;
        }
        sample = static_cast<float>(v);
    }
    return x;
}

}  // namespace

TEST(RenderDsp, OutputIsBitIdenticalToTheSpecifiedCascade)
{
    const std::vector<PeqFilter> five{{FilterType::Peaking, 300, 6, 2},
                                      {FilterType::LowShelf, 90, -3, 0.7},
                                      {FilterType::HighShelf, 9000, 4, 1},
                                      {FilterType::Peaking, 4000, -8, 5},
                                      {FilterType::Peaking, 60, 2, 0.5}};
    // The first three of the five filters. Pairing the lists gives the ears unequal, equal and
    // empty stage counts, which covers a shared loop with a remainder on either side.
    const std::vector<PeqFilter> three(five.begin(), five.begin() + 3);
    const auto inputL = noise(3000, 11);
    const auto inputR = noise(3000, 12);
    for (const auto& [lf, rf] : {std::pair{five, three}, std::pair{three, five}, std::pair{five, five},
                                 std::pair{std::vector<PeqFilter>{}, five}}) {
        RenderDsp dsp;
        dsp.prepare(renderWith(lf, rf, -1.5), 44100);
        dsp.bypassed = false;
        auto l = inputL, r = inputR;
        // Uneven blocks: the state carries across calls.
        dsp.process(l.data(), r.data(), 1000);
        // The block sizes 1000, 7 and 1993 add up to the 3000 samples that the reference below
        // filters in one pass.
        dsp.process(l.data() + 1000, r.data() + 1000, 7);
        dsp.process(l.data() + 1007, r.data() + 1007, 1993);
        const double g = std::pow(10.0, -1.5 / 20.0);
        EXPECT_EQ(l, referenceCascade(inputL, RenderDsp::makeStages(lf, 44100), g));
        EXPECT_EQ(r, referenceCascade(inputR, RenderDsp::makeStages(rf, 44100), g));
    }

    // Stages replaced by the owner after prepare (another count): still exact.
    RenderDsp dsp;
    dsp.prepare(renderWith(three, three), 48000);
    dsp.bypassed = false;
    // The right ear keeps its three stages, so the counts differ from those seen by prepare.
    // process has to read the current list sizes instead of remembering them.
    dsp.leftStages = RenderDsp::makeStages(five, 48000);
    auto l = inputL, r = inputR;
    dsp.process(l.data(), r.data(), l.size());
    EXPECT_EQ(l, referenceCascade(inputL, RenderDsp::makeStages(five, 48000), 1.0));
    EXPECT_EQ(r, referenceCascade(inputR, RenderDsp::makeStages(three, 48000), 1.0));
}

TEST(RenderDsp, StagesCarryTheRunningState)
{
    const std::vector<PeqFilter> f{{FilterType::Peaking, 700, 5, 1}, {FilterType::HighShelf, 5000, -4, 0.8}};
    RenderDsp dsp;
    dsp.prepare(renderWith(f, f), 48000);
    dsp.bypassed = false;
    auto l = noise(200, 4), r = noise(200, 5);
    dsp.process(l.data(), r.data(), l.size());
    // Continue from the state left in the stages by a plain cascade.
    auto nextL = noise(100, 6), nextR = noise(100, 7);
    // Must be computed before the next process call, which advances the stages inside the engine.
    // The helper works on copies, so the engine's state is not disturbed.
    const auto expectL = referenceCascade(nextL, dsp.leftStages, 1.0);
    const auto expectR = referenceCascade(nextR, dsp.rightStages, 1.0);
    dsp.process(nextL.data(), nextR.data(), nextL.size());
    EXPECT_EQ(nextL, expectL);
    EXPECT_EQ(nextR, expectR);
    // Shows that real state was carried; with zero state the comparisons above would prove little.
    EXPECT_NE(dsp.leftStages[0].z1, 0.0);
}
