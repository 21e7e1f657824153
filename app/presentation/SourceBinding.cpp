/*
 * Holds its own copies of the data behind the graph and tells when they have changed. bind
 * compares what it is given with what it stores and rebuilds everything on a difference; frame
 * then passes the stored copies to displayFrame. Apart from the generation, only the fields
 * compared here trigger a rebuild, so a change in another field alone leaves the earlier copy in
 * use. A field newly plotted therefore has to join its comparison, and for a session also
 * plottedPart.
 */
#include "app/presentation/SourceBinding.h"

#include <algorithm>

namespace velmora::app::graphinteraction {
namespace {

// Same length and every element equal; a NaN never matches.
bool sameList(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Both absent, or both present and plotting the same data.
template <typename Stored, typename Given, typename Same>
bool unchanged(const std::optional<Stored>& stored, const Given* given, Same same)
{
    // When either side is absent, they match only if both are; past this test both can be
    // dereferenced.
    if (!stored || !given)
        return !stored && !given;
    return same(*stored, *given);
}

bool sameResponse(const core::FrequencyResponse& a, const core::FrequencyResponse& b)
{
    return sameList(a.frequency_hz, b.frequency_hz) && sameList(a.magnitude_db, b.magnitude_db);
}

bool sameSession(const core::MeasurementSession& a, const core::MeasurementSession& b)
{
    // The offset is compared exactly, so even a tiny change counts as new data.
    return sameResponse(a.left.response, b.left.response) && sameResponse(a.right.response, b.right.response) &&
           a.normalization.common_offset_db == b.normalization.common_offset_db &&
           a.normalization.valid == b.normalization.valid;
}

bool sameTarget(const core::TargetDefinition& a, const core::TargetDefinition& b)
{
    return sameList(a.hz, b.hz) && sameList(a.db, b.db);
}

bool sameCurve(const core::CorrectionCurve& a, const core::CorrectionCurve& b)
{
    const auto& ra = a.rolling_disc_analysis;
    const auto& rb = b.rolling_disc_analysis;
    // An analysis that appears or vanishes counts as a change, and the envelopes are read only
    // when both exist.
    if (ra.has_value() != rb.has_value() || (ra && !sameList(ra->envelope_db, rb->envelope_db)))
        return false;
    return sameList(a.frequency_hz, b.frequency_hz) && sameList(a.desired_correction_db, b.desired_correction_db) &&
           sameList(a.measured_relative_db, b.measured_relative_db);
}

bool sameCorrection(const core::ContinuousCorrection& a, const core::ContinuousCorrection& b)
{
    return sameCurve(a.left, b.left) && sameCurve(a.right, b.right);
}

bool sameFit(const core::PeqFitResult& a, const core::PeqFitResult& b)
{
    return a.common_preamp_db == b.common_preamp_db && sameList(a.left.frequency_hz, b.left.frequency_hz) &&
           sameList(a.left.fitted_db, b.left.fitted_db) && sameList(a.right.frequency_hz, b.right.frequency_hz) &&
           sameList(a.right.fitted_db, b.right.fitted_db);
}

bool samePreview(const presentationpreview::StereoResponse& a, const presentationpreview::StereoResponse& b)
{
    return sameList(a.frequencies, b.frequencies) && sameList(a.leftDb, b.leftDb) && sameList(a.rightDb, b.rightDb);
}

// Of a session only what the graph plots; never the recordings.
core::MeasurementSession plottedPart(const core::MeasurementSession& session)
{
    // Fields not assigned here keep their defaults, so a stored session is no full substitute for
    // the one given.
    core::MeasurementSession copy;
    copy.left.response = session.left.response;
    copy.right.response = session.right.response;
    copy.normalization = session.normalization;
    return copy;
}

template <typename T>
std::optional<T> copyOf(const T* given)
{
    return given ? std::optional<T>(*given) : std::nullopt;
}

}  // namespace

bool SourceBinding::bind(const core::MeasurementSession* newSession, const core::TargetDefinition* newTarget,
                         const core::ContinuousCorrection* newCorrection, const core::PeqFitResult* newFit,
                         const presentationpreview::StereoResponse* newPreview,
                         const core::TargetDefinition* newPreviewTarget, std::uint64_t newGeneration)
{
    // A new generation alone forces a rebuild and a true result, even with equal data. A compared
    // list holding a NaN does so on each call, as NaN differs from itself.
    if (newGeneration == generation && unchanged(session, newSession, sameSession) &&
        unchanged(target, newTarget, sameTarget) && unchanged(previewTarget, newPreviewTarget, sameTarget) &&
        unchanged(correction, newCorrection, sameCorrection) && unchanged(fit, newFit, sameFit) &&
        unchanged(preview, newPreview, samePreview))
        return false;

    // Built aside and moved in last, so a copy that throws leaves the present binding whole; what
    // was given as null stays empty.
    SourceBinding rebuilt;
    if (newSession)
        rebuilt.session = plottedPart(*newSession);
    rebuilt.target = copyOf(newTarget);
    rebuilt.previewTarget = copyOf(newPreviewTarget);
    rebuilt.correction = copyOf(newCorrection);
    rebuilt.fit = copyOf(newFit);
    rebuilt.preview = copyOf(newPreview);
    rebuilt.generation = newGeneration;
    *this = std::move(rebuilt);
    return true;
}

Frame SourceBinding::frame(std::int32_t mode, bool smoothing, bool relative, const Frame* previous,
                           std::int32_t smoothingN) const
{
    // Takes the optional by reference, so the pointer leads to the stored object and not to a
    // temporary; an absent part becomes null.
    auto pointer = [](const auto& stored) { return stored ? &*stored : nullptr; };
    return displayFrame(pointer(session), pointer(target), pointer(correction), pointer(fit), pointer(preview),
                        pointer(previewTarget), mode, smoothing, relative, previous, smoothingN);
}

}  // namespace velmora::app::graphinteraction
