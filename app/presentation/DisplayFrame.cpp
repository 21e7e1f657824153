/*
 * Builds the Frame of one view mode by appending that mode's curves and feeding the numbers behind
 * them to one running hash. The inputs are gathered in FrameInputs, the mode picks an adder, and
 * the target is appended only once there are curves for it to accompany. The finished hash is
 * stored before the home view is set, because setHome compares it with the previous frame's to
 * decide whether the old dB range still fits. Smoothing and the relative request stay out of the
 * hash and are told apart by the variant instead.
 */
#include "app/presentation/DisplayFrame.h"

#include "core/dsp/Processor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace velmora::app::graphinteraction {
namespace {

constexpr std::uint32_t leftColour = 0xffffffffu;
constexpr std::uint32_t rightColour = 0xffe32636u;
constexpr std::uint32_t leftCorrectionColour = 0x8cffffffu;  // about 55 % opacity
// Each correction colour keeps the RGB of its ear's colour and changes only the alpha byte; 0x8c
// is 140 of 255.
constexpr std::uint32_t rightCorrectionColour = 0x8ce32636u;
constexpr std::uint32_t targetColour = 0xff56c8ffu;
// These are the standard parameters of 64-bit FNV. A hash is only compared with that of the
// previous frame, so both must come from the same constants and the same order of add calls.
constexpr std::uint64_t fnvOffsetBasis = 14695981039346656037ull;
constexpr std::uint64_t fnvPrime = 1099511628211ull;

// FNV-1a over the little-endian bytes of doubles; a list is its count, then its values.
class ContentHash {
public:
    void add(double value)
    {
        // Hashing the bit pattern makes the comparison exact: the smallest change of a level
        // counts, and 0.0 and -0.0 hash differently.
        const auto bits = std::bit_cast<std::uint64_t>(value);
        for (int shift = 0; shift < 64; shift += 8) {
            hash_ ^= (bits >> shift) & 0xffu;
            hash_ *= fnvPrime;
        }
    }

    void add(const std::vector<double>& values)
    {
        // The count marks where a list ends. Without it {1, 2} then {3} would feed the same bytes
        // as {1} then {2, 3}.
        add(static_cast<double>(values.size()));
        for (double v : values)
            add(v);
    }

    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = fnvOffsetBasis;
};

std::vector<std::pair<double, double>> pairUp(const std::vector<double>& frequencies, const std::vector<double>& levels)
{
    // The shorter list sets the length, so neither is read past its end: 5 frequencies with 3
    // levels give 3 points.
    const std::size_t n = std::min(frequencies.size(), levels.size());
    std::vector<std::pair<double, double>> points(n);
    for (std::size_t i = 0; i < n; ++i)
        points[i] = {frequencies[i], levels[i]};
    return points;
}

Series makeSeries(std::string id, std::string label, const std::vector<double>& frequencies,
                  const std::vector<double>& levels, std::uint32_t colour, float width)
{
    // The id must be unique within a frame, because valueAt takes the first series whose id
    // matches the pin.
    return Series{std::move(id), std::move(label), pairUp(frequencies, levels), colour, width, true};
}

std::vector<double> smoothed(const std::vector<double>& frequencies, std::vector<double> levels, bool smoothing,
                             std::int32_t smoothingN)
{
    // With smoothing off the levels pass through unchanged and smoothingN is not looked at, so a
    // zero or negative value matters only when smoothing is on.
    if (!smoothing)
        return levels;
    core::FrequencyResponse response;
    response.frequency_hz = frequencies;
    response.magnitude_db = std::move(levels);
    return core::Processor::smoothMagnitude(response, smoothingN);
}

std::vector<double> offsetBy(std::vector<double> levels, double offset)
{
    for (double& level : levels)
        level += offset;
    return levels;
}

// What the frame builder reads, with the choices it derives from them.
struct FrameInputs {
    // The pointers are borrowed for the duration of one displayFrame call and may be null. Each
    // adder dereferences what it needs unchecked; addSeriesOfMode does the checks first.
    const core::MeasurementSession* session;
    const core::ContinuousCorrection* correction;
    const core::PeqFitResult* fit;
    const presentationpreview::StereoResponse* preview;
    bool previewMode;
    bool smoothing;
    std::int32_t smoothingN;
};

// Needs a non-null session and frame.relative already set, since that flag decides whether the
// common offset is added to the levels.
void addMeasured(Frame& frame, ContentHash& hash, const FrameInputs& in)
{
    const auto& s = *in.session;
    hash.add(s.normalization.common_offset_db);
    // Validity is hashed because it can switch frame.relative while the variant, which records
    // only the request, stays the same.
    hash.add(s.normalization.valid ? 1.0 : 0.0);
    hash.add(s.left.response.frequency_hz);
    hash.add(s.left.response.magnitude_db);
    hash.add(s.right.response.frequency_hz);
    hash.add(s.right.response.magnitude_db);
    // Smoothing runs on the absolute levels and the offset is added afterwards. With an offset of
    // -80 dB, a smoothed level of 85 dB is shown at 5 dB.
    auto levels = [&](const core::FrequencyResponse& response) {
        auto db = in.smoothing ? core::Processor::smoothMagnitude(response, in.smoothingN) : response.magnitude_db;
        return frame.relative ? offsetBy(std::move(db), s.normalization.common_offset_db) : db;
    };
    frame.series.push_back(makeSeries("left-measured", "Left measured", s.left.response.frequency_hz,
                                      levels(s.left.response), leftColour, 1.7f));
    frame.series.push_back(makeSeries("right-measured", "Right measured", s.right.response.frequency_hz,
                                      levels(s.right.response), rightColour, 1.7f));
}

// Needs a non-null preview. Its levels are drawn without any offset, as displayFrame marks a
// preview frame as relative already.
void addPreview(Frame& frame, ContentHash& hash, const FrameInputs& in)
{
    const auto& p = *in.preview;
    hash.add(p.frequencies);
    hash.add(p.leftDb);
    hash.add(p.rightDb);
    frame.series.push_back(makeSeries("left-preview", "Left preview", p.frequencies,
                                      smoothed(p.frequencies, p.leftDb, in.smoothing, in.smoothingN), leftColour,
                                      1.7f));
    frame.series.push_back(makeSeries("right-preview", "Right preview", p.frequencies,
                                      smoothed(p.frequencies, p.rightDb, in.smoothing, in.smoothingN), rightColour,
                                      1.7f));
}

void addRegularised(Frame& frame, ContentHash& hash, const FrameInputs& in)
{
    auto add = [&](const core::CorrectionCurve& curve, const char* id, const char* label, std::uint32_t colour) {
        // An ear without the analysis adds neither a series nor anything to the hash, so the frame
        // can end up with no, one or two curves. The target is left out when there are none.
        if (!curve.rolling_disc_analysis)
            return;
        hash.add(curve.frequency_hz);
        hash.add(curve.rolling_disc_analysis->envelope_db);
        frame.series.push_back(
            makeSeries(id, label, curve.frequency_hz, curve.rolling_disc_analysis->envelope_db, colour, 1.8f));
    };
    add(in.correction->left, "left-regularised", "Left regularised measured", leftColour);
    add(in.correction->right, "right-regularised", "Right regularised measured", rightColour);
}

void addCorrection(Frame& frame, ContentHash& hash, const FrameInputs& in, bool withDesired)
{
    const auto& c = *in.correction;
    // The desired curves are hashed even when a fit hides them in fittedMode, so a new correction
    // alone is enough to have the home range derived again.
    hash.add(c.left.frequency_hz);
    hash.add(c.left.desired_correction_db);
    hash.add(c.right.frequency_hz);
    hash.add(c.right.desired_correction_db);
    if (in.fit) {
        hash.add(in.fit->left.frequency_hz);
        hash.add(in.fit->left.fitted_db);
        hash.add(in.fit->right.frequency_hz);
        hash.add(in.fit->right.fitted_db);
    }
    // With a fit, correctionMode draws four curves and fittedMode only the two fitted ones.
    // Without a fit both modes fall back to the two desired curves.
    if (withDesired || !in.fit) {
        frame.series.push_back(makeSeries("left-desired", "Left correction", c.left.frequency_hz,
                                          c.left.desired_correction_db, leftCorrectionColour, 1.3f));
        frame.series.push_back(makeSeries("right-desired", "Right correction", c.right.frequency_hz,
                                          c.right.desired_correction_db, rightCorrectionColour, 1.3f));
    }
    if (in.fit) {
        frame.series.push_back(makeSeries("left-fitted", "Left fitted", in.fit->left.frequency_hz,
                                          in.fit->left.fitted_db, leftColour, 2.1f));
        frame.series.push_back(makeSeries("right-fitted", "Right fitted", in.fit->right.frequency_hz,
                                          in.fit->right.fitted_db, rightColour, 2.1f));
    }
}

void addExported(Frame& frame, ContentHash& hash, const FrameInputs& in)
{
    const auto& fit = *in.fit;
    // The preamp is shared by both ears, so it moves the curves together and keeps their
    // difference: a fitted 4 dB with a preamp of -6 dB is drawn at -2 dB.
    const auto left = offsetBy(fit.left.fitted_db, fit.common_preamp_db);
    const auto right = offsetBy(fit.right.fitted_db, fit.common_preamp_db);
    hash.add(fit.common_preamp_db);
    hash.add(fit.left.frequency_hz);
    hash.add(left);
    hash.add(fit.right.frequency_hz);
    hash.add(right);
    frame.series.push_back(makeSeries("left-exported", "Left exported EQ", fit.left.frequency_hz, left, leftColour, 2.1f));
    frame.series.push_back(
        makeSeries("right-exported", "Right exported EQ", fit.right.frequency_hz, right, rightColour, 2.1f));
}

std::vector<double> predictedLevels(const core::CorrectionCurve& curve, const std::vector<double>& fitted,
                                    const FrameInputs& in)
{
    auto levels = curve.measured_relative_db;
    // Levels are added by index, not by frequency, so the fit has to lie on the curve's own grid.
    // Points beyond the shorter list keep their measured level.
    const std::size_t n = std::min(levels.size(), fitted.size());
    for (std::size_t i = 0; i < n; ++i)
        levels[i] += fitted[i];
    // Smoothing comes last and acts on the sum, so the fitted filters are smoothed along with the
    // measurement.
    return smoothed(curve.frequency_hz, std::move(levels), in.smoothing, in.smoothingN);
}

void addPredicted(Frame& frame, ContentHash& hash, const FrameInputs& in)
{
    const auto& c = *in.correction;
    const auto& fit = *in.fit;
    // The hash takes the inputs of the sum instead of the drawn levels, which leaves smoothing to
    // the variant.
    hash.add(c.left.frequency_hz);
    hash.add(c.right.frequency_hz);
    hash.add(c.left.measured_relative_db);
    hash.add(c.right.measured_relative_db);
    hash.add(fit.left.fitted_db);
    hash.add(fit.right.fitted_db);
    frame.series.push_back(makeSeries("left-predicted", "Left predicted", c.left.frequency_hz,
                                      predictedLevels(c.left, fit.left.fitted_db, in), leftColour, 1.8f));
    frame.series.push_back(makeSeries("right-predicted", "Right predicted", c.right.frequency_hz,
                                      predictedLevels(c.right, fit.right.fitted_db, in), rightColour, 1.8f));
}

void addSeriesOfMode(Frame& frame, ContentHash& hash, const FrameInputs& in, std::int32_t mode)
{
    // A missing input or an unknown mode adds nothing. The frame then has no series, and setHome
    // gives it a fixed range.
    switch (mode) {
    case measuredMode:
        // A session wins over a preview. previewMode is set only when the preview is non-null,
        // which is what addPreview relies on.
        if (in.session)
            addMeasured(frame, hash, in);
        else if (in.previewMode)
            addPreview(frame, hash, in);
        break;
    case regularisedMode:
        if (in.correction)
            addRegularised(frame, hash, in);
        break;
    case fittedMode:
    case correctionMode:
        if (in.correction)
            addCorrection(frame, hash, in, mode == correctionMode);
        break;
    case exportedMode:
        if (in.fit)
            addExported(frame, hash, in);
        break;
    case predictedMode:
        if (in.session && in.correction && in.fit)
            addPredicted(frame, hash, in);
        break;
    default:
        break;
    }
}

// The target is relative; on absolute measured levels it is lowered by the
// common offset so that both share one scale.
void addTarget(Frame& frame, ContentHash& hash, const core::TargetDefinition& target, const FrameInputs& in,
               std::int32_t mode)
{
    // The target is hashed before any shift. The offset that could move it is already in the hash
    // through addMeasured.
    hash.add(target.hz);
    hash.add(target.db);
    const bool onAbsoluteLevels =
        mode == measuredMode && in.session && !frame.relative && in.session->normalization.valid;
    // Subtracting the offset undoes what addMeasured would have added: with an offset of -80 dB, a
    // target of 0 dB is drawn at 80 dB, among the absolute levels.
    const auto levels = onAbsoluteLevels ? offsetBy(target.db, -in.session->normalization.common_offset_db) : target.db;
    frame.series.push_back(makeSeries("target", "Target", target.hz, levels, targetColour, 2.0f));
    frame.targetShown = true;
}

void setHome(Frame& frame, const Frame* previous, bool previewMode)
{
    // Unchanged content keeps its home, which saves deriving the range again. Mode and variant
    // must match too, because fittedMode and correctionMode can hash the same data, and the hash
    // does not see smoothing.
    if (previous && previous->hash == frame.hash && previous->mode == frame.mode &&
        previous->variant == frame.variant) {
        frame.home = previous->home;
        return;
    }
    // Only the level limits are set here and below; the frequency limits keep the Domain defaults
    // of 20 Hz to 20 kHz.
    if (frame.series.empty()) {
        frame.home.yMin = frame.mode == fittedMode ? -15.0 : -25.0;
        frame.home.yMax = frame.mode == fittedMode ? 10.0 : 20.0;
        return;
    }
    std::vector<graphpresentation::Curve> curves;
    curves.reserve(frame.series.size());
    for (const auto& series : frame.series)
        curves.push_back(series.points);
    // Both ranges add a margin of 3 dB. A preview takes its bottom only from points up to 17 kHz
    // and normally stops at -15 dB: levels from -20 to 5 dB give -15 to 8 dB.
    const auto range = previewMode ? graphpresentation::derivePreviewDbRange(curves, 20.0, 20000.0, 17000.0, 3.0, -15.0)
                                   : graphpresentation::deriveDbRange(curves, 20.0, 20000.0, 3.0, 0.0);
    frame.home.yMin = range.minDb;
    frame.home.yMax = range.maxDb;
}

}  // namespace

Frame displayFrame(const core::MeasurementSession* session, const core::TargetDefinition* target,
                   const core::ContinuousCorrection* correction, const core::PeqFitResult* fit,
                   const presentationpreview::StereoResponse* preview, const core::TargetDefinition* previewTarget,
                   std::int32_t mode, bool smoothing, bool relative, const Frame* previous,
                   std::int32_t smoothingN)
{
    const bool previewMode = mode == measuredMode && preview && !session;
    const FrameInputs in{session, correction, fit, preview, previewMode, smoothing, smoothingN};

    Frame frame;
    // Mode and variant carry the choices that the hash leaves out. Smoothing with smoothingN 6
    // gives variant 6, or 106 when relative levels are asked for as well.
    frame.mode = mode;
    // Wraps rather than overflows for an absurd smoothing denominator.
    frame.variant = static_cast<std::int32_t>(std::int64_t{smoothing ? smoothingN : 0} + (relative ? 100 : 0));
    // This has to be settled before any series is added, because addMeasured and addTarget read
    // it. A measured session becomes relative only on request and with a valid normalization.
    frame.relative = previewMode || mode == predictedMode || mode == regularisedMode ||
                     (relative && session && session->normalization.valid);

    ContentHash hash;
    addSeriesOfMode(frame, hash, in, mode);

    // Without a session, only a preview can have a target; a correction shown on its own gets
    // none.
    const core::TargetDefinition* shownTarget = session ? target : (previewMode ? previewTarget : nullptr);
    const bool modeShowsTarget = mode == measuredMode || mode == predictedMode || mode == regularisedMode;
    if (modeShowsTarget && shownTarget && !frame.series.empty())
        addTarget(frame, hash, *shownTarget, in, mode);

    // The hash is complete only after the target has been added, and setHome needs it.
    frame.hash = hash.value();
    setHome(frame, previous, previewMode);
    return frame;
}

}  // namespace velmora::app::graphinteraction
