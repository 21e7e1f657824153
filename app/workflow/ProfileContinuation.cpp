/*
 * Splits a growing profile into a full earlier document and a shorter one that carries on from it.
 * The full document is first turned into text with its digest, and may then be parked in a file to
 * free the memory. The continuation keeps what the current accepted run depends on and names the
 * earlier document by that digest, so the archive has to be made before the continuation.
 */
#include "app/workflow/ProfileContinuation.h"

#include "app/project/FileNotes.h"
#include "core/evidence/Sha256.h"
#include "core/model/CaptureAggregate.h"
#include "core/profile/ProfileDomain.h"
#include "core/profile/ProfilePersistence.h"

#include <set>
#include <stdexcept>

namespace velmora::app
{
namespace
{

// Both id and version must match, as two versions of one target are separate records.
bool hasTarget(const core::CalibrationProfile& profile, const core::TargetRecord& target)
{
    for (const auto& t : profile.targets)
        if (t.target_id == target.target_id && t.target_version == target.target_version)
            return true;
    return false;
}

} // namespace

// Text and digest come from the same call, so the digest belongs to exactly these bytes.
ArchivedProfile archiveOf(const core::CalibrationProfile& profile)
{
    core::DigestedText made = core::ProfilePersistence::jsonWithDigest(profile);
    return { std::move(made.sha256), std::make_shared<const std::string>(std::move(made.text)), nullptr };
}

std::uint64_t ArchivedProfile::size() const
{
    // Needs either the text or the parked file to be set, as archiveOf and parkedArchive leave it.
    return text != nullptr ? text->size() : parked->size();
}

std::shared_ptr<const std::string> ArchivedProfile::bytes() const
{
    // Shares the text in memory without a copy, while a parked document is read again into a new
    // string on every call.
    if (text != nullptr)
        return text;
    // The parked file proves its bytes against the digest it was parked with.
    try
    {
        return std::make_shared<const std::string>(parked->read());
    }
    catch (const std::runtime_error&)
    {
        // Replaces whatever runtime error the read gave with one that names the document by its
        // path in the project.
        throw std::runtime_error("The earlier profile document " + archivedProfilePath(sha256)
                                 + " was changed on disk.");
    }
}

bool ArchivedProfile::linkTo(const std::filesystem::path& to) const
{
    return parked != nullptr && parked->linkTo(to);
}

ArchivedProfile parkedArchive(ArchivedProfile archive, const std::filesystem::path& folder)
{
    // Already parked, so there is nothing to move.
    if (archive.text == nullptr)
        return archive;
    // The archive is still whole here, which is why a failed parking can simply return it.
    auto parked = core::ParkedText::park(folder, *archive.text, archive.sha256);
    if (parked == nullptr)
        return archive;
    // Taken while the text is still in memory, as the returned archive no longer holds it.
    const std::uint32_t crc32 = crc32Of(*archive.text);
    return { std::move(archive.sha256), nullptr, std::move(parked), crc32 };
}

core::CalibrationProfile continuationOf(const core::CalibrationProfile& full, const ArchivedProfile& archive,
                                        const std::string& sid, const std::string& now)
{
    const auto accepted = core::ProfileDomain::resolveCurrentAccepted(full);
    // The runs an average held here was made from must stay beside it, or
    // replaying the average against the project finds its run context missing.
    std::set<std::string> carried { accepted.run.run_id };
    // Without an average only the accepted run is carried. If the accepted run r5 uses an average
    // made from r2 and r3, the runs r2, r3 and r5 stay.
    if (const auto& average = accepted.correction.aggregate_evidence)
        carried.insert(average->source_run_ids.begin(), average->source_run_ids.end());

    core::CalibrationProfile next;
    next.format_id = full.format_id;
    next.schema_version = full.schema_version;
    next.profile_id = full.profile_id;
    next.name = full.name;
    next.headphone_identity = full.headphone_identity;
    next.listener_identity = full.listener_identity;
    next.created_utc = full.created_utc;
    next.updated_utc = now;
    next.legacy_provenance = full.legacy_provenance;
    // Every take stays: the review lists them, and later averages may use any.
    next.captures = full.captures;
    // Walking the full list keeps the carried runs in their earlier order.
    for (const auto& run : full.runs)
    {
        if (!carried.contains(run.run_id))
            continue;
        next.runs.push_back(run);
        // Runs may share a target, so it is added only once.
        for (const auto& target : full.targets)
            if (target.target_id == run.selected_target_id && target.target_version == run.selected_target_version
                && !hasTarget(next, target))
                next.targets.push_back(target);
        for (const auto& correction : full.corrections)
            if (correction.correction_id == run.correction_id)
                next.corrections.push_back(correction);
        for (const auto& render : full.renders)
            if (render.render_id == run.render_id)
                next.renders.push_back(render);
    }
    next.current_accepted_run_id = accepted.run.run_id;

    core::ProfileRevision revision;
    revision.revision_id = "revision-" + sid + "-continued";
    revision.created_utc = now;
    revision.run_id = accepted.run.run_id;
    revision.target_id = accepted.target.target_id;
    revision.target_version = accepted.target.target_version;
    revision.correction_id = accepted.correction.correction_id;
    revision.render_id = accepted.render.render_id;
    revision.reason = core::continuationReason(archive.sha256);
    // The new list starts with this single entry; the earlier entries remain in the archived
    // document that its reason names.
    next.revisions = { std::move(revision) };
    // Throws before the caller gets a continuation that does not hold together.
    core::ProfileDomain::validate(next);
    return next;
}

} // namespace velmora::app
