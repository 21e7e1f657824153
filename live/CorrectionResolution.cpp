/*
 * Turns a saved profile into a render fit for live playback plus the identity that names it, or
 * throws with a sentence for the user. Both resolvers take the current accepted run, look for its
 * newest revision, check the two captures and pass the render through validateRender() before
 * returning it. They differ in how a revision is matched and in which failure is reported first.
 * The profile is only read and nothing is kept between calls.
 */
#include "live/CorrectionResolution.h"

#include "core/model/CaptureAggregate.h"
#include "core/profile/ProfileDomain.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace velmora::live {

namespace {

// Applies to each ear alone: 128 left and 128 right filters pass, while 129 in either ear are
// refused.
constexpr std::size_t kMaxFiltersPerEar = 128;

using AcceptedRun = core::CurrentAcceptedRun;

// Takes picked by the user for an average need not be accepted one by one.
bool acceptedCapturesPresent(const core::CalibrationProfile& profile, const AcceptedRun& accepted)
{
    // The algorithm name must match exactly. It lifts only the accepted flag: ids and sides are
    // still checked, and a correction without aggregate evidence gets no exemption.
    const bool fromUserAverage = accepted.correction.aggregate_evidence
                                 && accepted.correction.aggregate_evidence->algorithm
                                        == "equal-weight-user-selected-db-mean-v2";
    const auto usable = [&](const std::string& id, core::CaptureSide side) {
        if (id.empty())
            return false;
        // The side is part of the match, so a left id that names a right capture counts as absent.
        // If records share an id and side, the first one decides.
        const auto capture =
            std::find_if(profile.captures.begin(), profile.captures.end(), [&](const core::CaptureRecord& c) {
                return c.capture_id == id && c.side == side;
            });
        return capture != profile.captures.end() && (capture->accepted || fromUserAverage);
    };
    return usable(accepted.run.accepted_left_capture_id, core::CaptureSide::Left)
           && usable(accepted.run.accepted_right_capture_id, core::CaptureSide::Right);
}

Identity identityOf(const core::CalibrationProfile& profile, const AcceptedRun& accepted,
                    const core::ProfileRevision& revision)
{
    Identity identity;
    identity.profileId = profile.profile_id;
    identity.runId = accepted.run.run_id;
    identity.revisionId = revision.revision_id;
    identity.targetId = accepted.target.target_id;
    identity.targetVersion = accepted.target.target_version;
    identity.correctionId = accepted.correction.correction_id;
    identity.renderId = accepted.render.render_id;
    identity.renderVersion = accepted.render.render_version;
    return identity;
}

void validateFilters(const std::vector<core::PeqFilter>& filters)
{
    if (filters.size() > kMaxFiltersPerEar)
        throw std::invalid_argument("The saved Render exceeds the live filter capacity.");
    for (const auto& filter : filters) {
        if (!std::isfinite(filter.frequency_hz) || !std::isfinite(filter.gain_db) || !std::isfinite(filter.q)
            || filter.q <= 0.0)
            throw std::invalid_argument("The saved Render contains invalid filters.");
        const auto type = static_cast<std::int32_t>(filter.type);
        if (type != 0 && type != 1 && type != 2)
            throw std::invalid_argument("Unknown Render filter type.");
        // A finite gain can still overflow or vanish here: 20000 dB gives infinity and -20000 dB
        // gives 0. Either would spoil the 1.0 / a sum below, so both are refused.
        const double a = std::pow(10.0, filter.gain_db / 40.0);
        if (!std::isfinite(a) || !(a > 0.0))
            throw std::invalid_argument("The saved Render cannot be prepared safely.");
        if (type != 0) {
            // The term under the square root of the cookbook shelf.
            const double s = std::clamp(filter.q, 0.1, 2.0);
            // Only a q above 1 can make this negative. With q 2 and 24 dB, a is about 3.98 and the
            // sum is 4.23 * -0.5 + 2 = -0.12, which is refused; with 20 dB it is about 0.26 and
            // passes.
            if ((a + 1.0 / a) * (1.0 / s - 1.0) + 2.0 < 0.0)
                throw std::invalid_argument("The saved Render cannot be prepared safely.");
        }
    }
}

}  // namespace

void validateRender(const core::RenderRecord& render)
{
    // The preamp may only cut or stay at 0 dB, and headroom may not be negative. NaN fails the
    // finite tests, which the plain comparisons would let through.
    if (render.render_id.empty() || !std::isfinite(render.common_preamp_db) || render.common_preamp_db > 0.0
        || !std::isfinite(render.headroom_db) || render.headroom_db < 0.0)
        throw std::invalid_argument("The saved Render has invalid preamp/headroom values.");
    validateFilters(render.materialized.left.filters);
    validateFilters(render.materialized.right.filters);
}

ResolvedCorrection resolveForStart(const core::CalibrationProfile& profile)
{
    const AcceptedRun accepted = core::ProfileDomain::resolveCurrentAccepted(profile);
    if (!acceptedCapturesPresent(profile, accepted))
        throw std::invalid_argument("The saved Render requires accepted Left and Right captures.");

    const auto newest = std::find_if(profile.revisions.rbegin(), profile.revisions.rend(), [&](const auto& r) {
        return r.run_id == accepted.run.run_id && r.render_id == accepted.render.render_id;
    });
    // The newest revision of this run and render must itself match; an older full match does not
    // help. If the last one names another correction this throws, while resolveForApply() would go
    // on to the older one.
    if (newest == profile.revisions.rend() || newest->revision_id.empty()
        || newest->correction_id != accepted.correction.correction_id
        || newest->target_id != accepted.target.target_id
        || newest->target_version != accepted.target.target_version)
        throw std::invalid_argument("The saved Render has no matching final profile revision.");

    validateRender(accepted.render);
    return {accepted.render, identityOf(profile, accepted, *newest)};
}

ResolvedCorrection resolveForApply(const core::CalibrationProfile& profile)
{
    const AcceptedRun accepted = core::ProfileDomain::resolveCurrentAccepted(profile);
    const auto newest = std::find_if(profile.revisions.rbegin(), profile.revisions.rend(), [&](const auto& r) {
        return r.run_id == accepted.run.run_id && r.render_id == accepted.render.render_id
               && r.correction_id == accepted.correction.correction_id
               && r.target_id == accepted.target.target_id && r.target_version == accepted.target.target_version;
    });
    if (newest == profile.revisions.rend())
        throw std::invalid_argument("No matching correction revision.");
    if (!acceptedCapturesPresent(profile, accepted))
        throw std::invalid_argument("Correction requires accepted Left and Right measurements.");
    ResolvedCorrection result{accepted.render, identityOf(profile, accepted, *newest)};
    validateRender(result.render);
    return result;
}

}  // namespace velmora::live
