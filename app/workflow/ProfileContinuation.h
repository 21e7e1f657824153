#pragma once
// A long session's profile in parts. Every revision adds its correction and
// render (some 3.5 MB), and the review worker reads "profile.json" within
// 64 MiB, so before a revision would take the document past
// continuationThresholdBytes the profile continues in a new document: the
// same profile, holding every take and the current accepted run with its
// target, correction and render, and a first revision naming the full earlier
// document by its SHA-256. That document stays in the project, write-once, as
// "history/profile-" + its SHA-256 + ".json", beside the earlier profiles a
// save keeps there; so every revision ever applied stays recorded and bound.

#include "core/files/ParkedText.h"
#include "core/model/CalibrationProfile.h"
#include "core/profile/ProfileHistory.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::app
{

// Safely below the review worker's 64 MiB: one more revision, and what a save
// binds into the records, fit in what is left.
inline constexpr std::size_t continuationThresholdBytes = std::size_t { 48 } << 20;

// A full earlier profile document, as written, with the SHA-256 of its bytes:
// its text in memory, or, once parked (parkedArchive), only in an unnamed file.
struct ArchivedProfile
{
    std::string sha256;
    std::shared_ptr<const std::string> text; // null once parked
    std::shared_ptr<const core::ParkedText> parked;
    std::uint32_t parkedCrc32 = 0; // of the parked bytes, for a save that notes the file it links

    std::uint64_t size() const;
    // Gives the document the new name `to` without writing it again: its
    // parked file linked there, while it still holds the bytes parked. False
    // when it is not parked or cannot be linked: the caller writes bytes().
    bool linkTo(const std::filesystem::path& to) const;
    // The document's bytes: its text, or read back from where it is parked;
    // throws runtime_error "The earlier profile document <path> was changed
    // on disk." when those are no longer the bytes of its digest.
    std::shared_ptr<const std::string> bytes() const;
};

// The earlier documents of the current profile that are not yet in a project
// folder, oldest first.
using ProfileHistory = std::vector<ArchivedProfile>;

using core::archivedProfilePath;
using core::continuedFrom;

// The archive of `profile`: its document text and that text's SHA-256.
ArchivedProfile archiveOf(const core::CalibrationProfile& profile);

// `archive` with its text moved out of memory into an unnamed file of
// `folder`: the window holds each archive until a project folder takes it,
// and a long session makes one every dozen updates or so, tens of MB each.
// As it was when no such file can be made.
ArchivedProfile parkedArchive(ArchivedProfile archive, const std::filesystem::path& folder);

// The continuation of `full`, whose document is `archive`: the header, every
// capture, the current accepted run and the runs its correction's average was
// made from, each with its target, correction and render, and one revision "revision-" + sid + "-continued" at `now` that accepts that
// run and names the archive ("continued from " + archivedProfilePath). Throws
// what resolving the current accepted run and validating the result throw.
core::CalibrationProfile continuationOf(const core::CalibrationProfile& full, const ArchivedProfile& archive,
                                        const std::string& sid, const std::string& now);

// Whether a profile document of `bytes` must continue before it is written.
inline bool needsContinuation(std::size_t bytes)
{
    return bytes > continuationThresholdBytes;
}

} // namespace velmora::app
