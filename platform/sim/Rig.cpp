/*
 * Simulates the path from headphone drivers to in-ear microphones and calculates the decibel
 * response that path should show. Both sides build their filters with designBiquad, so a measured
 * signal can be checked against the calculated curve. RigEngine must be configured first;
 * microphone() then extends a per-microphone history through computeUpTo and copies the requested
 * frames from it. Filter, FIR and noise state carries over from call to call, so frames are
 * computed in rising order and not computed again.
 */
#include "platform/sim/Rig.h"

#include <cmath>
#include <complex>

#include "platform/sim/RigEngine.h"

namespace velmora::sim {

// The frequency must lie between 0 and fs/2. Above that sw turns negative, alpha follows, and the
// resulting filter is unstable.
BiquadState designBiquad(const BiquadSpec& s, double fs)
{
    const double pi = 3.14159265358979323846;
    const double w0 = 2.0 * pi * s.frequencyHz / fs;
    const double cw = std::cos(w0), sw = std::sin(w0);
    // A zero q would divide by zero below, so zero and negative values fall back to 0.7071, which
    // gives low and high passes a maximally flat passband.
    const double q = s.q > 0 ? s.q : 0.7071;
    const double alpha = sw / (2.0 * q);
    // Divides by 40, not 20, because A is the square root of the linear gain. For 6 dB, A is about
    // 1.413, and a peaking filter reaches (alpha * A) / (alpha / A) = A * A, about 1.995, at its
    // centre.
    const double A = std::pow(10.0, s.gainDb / 40.0);
    const double sa = 2.0 * std::sqrt(A) * alpha;
    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    switch (s.type)
    {
        case BiquadSpec::Type::peaking:
            b0 = 1 + alpha * A; b1 = -2 * cw; b2 = 1 - alpha * A;
            a0 = 1 + alpha / A; a1 = -2 * cw; a2 = 1 - alpha / A;
            break;
        case BiquadSpec::Type::lowShelf:
            b0 = A * ((A + 1) - (A - 1) * cw + sa); b1 = 2 * A * ((A - 1) - (A + 1) * cw);
            b2 = A * ((A + 1) - (A - 1) * cw - sa);
            a0 = (A + 1) + (A - 1) * cw + sa; a1 = -2 * ((A - 1) + (A + 1) * cw); a2 = (A + 1) + (A - 1) * cw - sa;
            break;
        case BiquadSpec::Type::highShelf:
            b0 = A * ((A + 1) + (A - 1) * cw + sa); b1 = -2 * A * ((A - 1) + (A + 1) * cw);
            b2 = A * ((A + 1) + (A - 1) * cw - sa);
            a0 = (A + 1) - (A - 1) * cw + sa; a1 = 2 * ((A - 1) - (A + 1) * cw); a2 = (A + 1) - (A - 1) * cw - sa;
            break;
        case BiquadSpec::Type::lowPass:
            b0 = (1 - cw) / 2; b1 = 1 - cw; b2 = (1 - cw) / 2;
            a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha;
            break;
        case BiquadSpec::Type::highPass:
            b0 = (1 + cw) / 2; b1 = -(1 + cw); b2 = (1 + cw) / 2;
            a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha;
            break;
    }
    // Scaling by a0 makes the leading denominator coefficient 1, which BiquadState::process
    // assumes. The delay values z1 and z2 start at zero, meaning silence before the first sample.
    BiquadState st;
    st.b0 = b0 / a0; st.b1 = b1 / a0; st.b2 = b2 / a0; st.a1 = a1 / a0; st.a2 = a2 / a0;
    return st;
}

// Evaluates each filter's transfer function on the unit circle. Filters in series multiply, so
// their decibels add, and an empty cascade gives 0 dB.
double cascadeMagnitudeDb(const std::vector<BiquadSpec>& cascade, double f, double fs)
{
    const double pi = 3.14159265358979323846;
    const std::complex<double> z1 = std::polar(1.0, -2.0 * pi * f / fs);
    const std::complex<double> z2 = z1 * z1;
    double db = 0.0;
    for (const auto& spec : cascade)
    {
        auto c = designBiquad(spec, fs);
        auto h = (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
        db += 20.0 * std::log10(std::abs(h));
    }
    return db;
}

namespace {

const MicrophoneSpec& microphoneOf(const RigConfig& rig, Ear ear)
{
    return (ear == Ear::left || rig.singleMicrophone) ? rig.leftMic : rig.rightMic;
}

} // namespace

// Crosstalk is left out, as it comes from the other driver, and so are the delays, which do not
// alter magnitude.
double earMagnitudeDb(const RigConfig& rig, Ear ear, double f, double fs)
{
    const auto& path = ear == Ear::left ? rig.left : rig.right;
    double db = path.gainDb + cascadeMagnitudeDb(path.response, f, fs);
    if (!path.fir.empty())
    {
        const double pi = 3.14159265358979323846;
        std::complex<double> h = 0;
        // Evaluates the FIR at one frequency. With taps 0.5 and 0.5 at fs/4, h is 0.5 - 0.5i,
        // magnitude 0.707, which adds about -3 dB.
        for (std::size_t k = 0; k < path.fir.size(); ++k)
            h += path.fir[k] * std::polar(1.0, -2.0 * pi * f / fs * double(k));
        db += 20.0 * std::log10(std::abs(h));
    }
    return db;
}

double capsuleMagnitudeDb(const RigConfig& rig, Ear ear, double f, double fs)
{
    return cascadeMagnitudeDb(microphoneOf(rig, ear).capsule, f, fs);
}

double rigMagnitudeDb(const RigConfig& rig, Ear ear, double f, double fs)
{
    return earMagnitudeDb(rig, ear, f, fs) + capsuleMagnitudeDb(rig, ear, f, fs) + microphoneOf(rig, ear).gainDb;
}

// Starts afresh: new paths drop the old history, filter state and noise state. Both paths are
// built even for a single microphone, which uses the first.
void RigEngine::configure(const RigConfig& config, double rate)
{
    enabled_ = true;
    config_ = config;
    rate_ = rate;
    mics_.clear();
    for (int m = 0; m < 2; ++m)
    {
        auto path = std::make_unique<MicPath>();
        const auto& spec = m == 0 ? config_.leftMic : config_.rightMic;
        path->rng.seed(spec.seed);
        if (spec.noise == NoiseKind::pink)
        {
            // A separate generator measures the pink filter's level, so path->rng still starts at
            // the beginning of its seeded sequence.
            std::mt19937 probe(spec.seed ^ 0x5a5a5a5au);
            std::normal_distribution<double> n(0.0, 1.0);
            double s[3] = {0, 0, 0}, sum = 0;
            const int count = 1 << 15;
            // The first 4096 samples let the filter settle and are not summed. Its slowest pole,
            // 0.99765, has a time constant of about 425 samples.
            for (int i = 0; i < count + 4096; ++i)
            {
                double w = n(probe);
                s[0] = 0.99765 * s[0] + w * 0.0990460;
                s[1] = 0.96300 * s[1] + w * 0.2965164;
                s[2] = 0.57000 * s[2] + w * 1.0526913;
                double y = s[0] + s[1] + s[2] + w * 0.1848;
                if (i >= 4096)
                    sum += y * y;
            }
            // The inverse of the measured RMS: a mean square of 4 gives 0.5. This brings pink
            // noise to about unit RMS, so noiseDbfs sets its level. It holds only while the
            // coefficients above equal those in computeUpTo.
            path->pinkScale = 1.0 / std::sqrt(sum / count);
        }
        mics_.push_back(std::move(path));
    }
    // Has to follow the loop, because it fills the filters of the paths now in mics_.
    setSampleRate(rate);
}

// Redesigns the filters and clears their memory and the FIR history, but keeps the frames already
// computed and the noise state.
void RigEngine::setSampleRate(double rate)
{
    rate_ = rate;
    for (int m = 0; m < int(mics_.size()); ++m)
    {
        auto& p = *mics_[std::size_t(m)];
        p.ear.clear();
        p.capsule.clear();
        const auto& mic = m == 0 ? config_.leftMic : config_.rightMic;
        for (const auto& s : mic.capsule)
            p.capsule.push_back(designBiquad(s, rate));
        // Ear filters are chosen per sample by the microphone's position; keep both.
        for (const auto& s : config_.left.response)
            p.ear.push_back(designBiquad(s, rate));
        // Right-ear filters follow the left ones in the same vector; computeUpTo relies on this
        // order when it starts the right ear at left.response.size().
        for (const auto& s : config_.right.response)
            p.ear.push_back(designBiquad(s, rate));
        // Sized for the longer FIR so that either ear's fits after the microphone moves.
        p.firHistory.assign(std::max(config_.left.fir.size(), config_.right.fir.size()), 0.0);
        p.firPos = 0;
    }
}

double RigEngine::driver(const std::map<int, FrameRing>* outputs, int channel,
                         std::int64_t frame) const
{
    if (outputs == nullptr)
        return 0.0;
    auto it = outputs->find(channel);
    if (it == outputs->end())
        return 0.0;
    double v = it->second.read(frame);
    // Limits the driver to full scale before any filtering, so a summed output of 1.5 is heard as
    // 1.0.
    return v > 1.0 ? 1.0 : (v < -1.0 ? -1.0 : v);
}

// Extends the history to end, exclusive. Frames computed earlier stay as they are, so output
// written later or a moved microphone affects new frames only.
void RigEngine::computeUpTo(int m, std::int64_t end, const std::map<int, FrameRing>* outputs)
{
    auto& p = *mics_[std::size_t(m)];
    const auto& mic = m == 0 ? config_.leftMic : config_.rightMic;
    // After a long gap, only the last 65536 frames are computed: with computedUpTo at 1000 and end
    // at 200000, work resumes at 134464. Skipped frames read as silence.
    if (p.computedUpTo < end - FrameRing::capacity / 2)
        p.computedUpTo = std::max<std::int64_t>(0, end - FrameRing::capacity / 2);
    const double micGain = std::pow(10.0, mic.gainDb / 20.0);
    const double noise = mic.noiseDbfs > -200.0 ? std::pow(10.0, mic.noiseDbfs / 20.0) : 0.0;
    const Ear ear = config_.singleMicrophone ? config_.microphonePosition : (m == 0 ? Ear::left : Ear::right);
    const auto& path = ear == Ear::left ? config_.left : config_.right;
    const int own = ear == Ear::left ? config_.leftDriverChannel : config_.rightDriverChannel;
    const int other = ear == Ear::left ? config_.rightDriverChannel : config_.leftDriverChannel;
    const double earGain = std::pow(10.0, path.gainDb / 20.0);
    const double crossGain = path.crosstalkDb > -200.0 ? std::pow(10.0, path.crosstalkDb / 20.0) : 0.0;
    // Widened before adding so the sum cannot wrap at 32 bits. Near the start n - delay is
    // negative, which the ring reads as silence.
    const std::int64_t delay = std::int64_t(config_.latencyFrames) + std::int64_t(path.extraDelayFrames);
    const std::int64_t crossDelay = std::int64_t(config_.latencyFrames) + std::int64_t(path.crosstalkDelayFrames);
    const std::size_t first = ear == Ear::left ? 0 : config_.left.response.size();
    const std::size_t count = ear == Ear::left ? config_.left.response.size() : config_.right.response.size();
    for (std::int64_t n = std::max<std::int64_t>(p.computedUpTo, 0); n < end; ++n)
    {
        double x = driver(outputs, own, n - delay) * earGain;
        for (std::size_t k = 0; k < count; ++k)
            x = p.ear[first + k].process(x);
        if (!path.fir.empty())
        {
            p.firHistory[p.firPos] = x;
            double y = 0;
            const std::size_t len = p.firHistory.size();
            // Walks back from the newest sample. Adding len first keeps the unsigned index from
            // going below zero: position 0, length 3, k = 1 gives slot 2.
            for (std::size_t k = 0; k < path.fir.size(); ++k)
                y += path.fir[k] * p.firHistory[(p.firPos + len - k) % len];
            p.firPos = (p.firPos + 1) % len;
            x = y;
        }
        // Joins after the ear filters and FIR, so crosstalk is shaped by the capsule but not by
        // the ear response or earGain.
        if (crossGain > 0.0)
            x += crossGain * driver(outputs, other, n - crossDelay);
        for (auto& c : p.capsule)
            x = c.process(x);
        x *= micGain;
        // Comes after the gain, so distortion grows with the recorded level. With x = 0.5 and
        // secondHarmonic = 0.1 the result is 0.525.
        x += mic.secondHarmonic * x * x + mic.thirdHarmonic * x * x * x;
        if (noise > 0.0)
        {
            double w = p.normal(p.rng);
            if (mic.noise == NoiseKind::pink)
            {
                p.pink[0] = 0.99765 * p.pink[0] + w * 0.0990460;
                p.pink[1] = 0.96300 * p.pink[1] + w * 0.2965164;
                p.pink[2] = 0.57000 * p.pink[2] + w * 1.0526913;
                w = (p.pink[0] + p.pink[1] + p.pink[2] + w * 0.1848) * p.pinkScale;
            }
            // Added after gain and distortion, so micGain does not change the noise level.
            x += noise * w;
        }
        // Stored unclipped: microphone() applies inputGain and the limit on reading, so a gain
        // change needs no recomputation.
        p.history.set(n, float(x));
    }
    p.computedUpTo = std::max(p.computedUpTo, end);
}

// On false, out is left untouched. If both microphone channels are the same, the left one answers.
bool RigEngine::microphone(const std::string& uid, int channel, std::int64_t frame0, std::uint32_t frames, float* out,
                           std::size_t stride, const std::map<int, FrameRing>* outputs,
                           float inputGain)
{
    if (!enabled_ || uid != config_.inputUid)
        return false;
    int m = -1;
    if (channel == config_.leftMicChannel)
        m = 0;
    else if (!config_.singleMicrophone && channel == config_.rightMicChannel)
        m = 1;
    if (m < 0)
        return false;
    computeUpTo(m, frame0 + frames, outputs);
    const auto& hist = mics_[std::size_t(m)]->history;
    for (std::uint32_t k = 0; k < frames; ++k)
    {
        double v = double(hist.read(frame0 + k)) * inputGain;
        // With stride 2, three frames go to out[0], out[2] and out[4], leaving the other
        // interleaved channel alone.
        out[k * stride] = float(v > 1.0 ? 1.0 : (v < -1.0 ? -1.0 : v));
    }
    return true;
}

} // namespace velmora::sim
