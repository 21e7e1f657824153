/*
 * Keeps a text in an unnamed file behind a descriptor, with proved_ holding the file's identity
 * when its bytes were last known to be the text. read() hashes again only when the identity no
 * longer matches, and linkTo() gives a name only while it does. Both may move proved_ forward,
 * under lock_.
 */
#include "core/files/ParkedText.h"

#include "core/evidence/Sha256.h"
#include "core/files/RetriedCalls.h"
#include "core/files/UnnamedFile.h"

#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace velmora::core {

std::shared_ptr<const ParkedText> ParkedText::park(const std::filesystem::path& folder, std::string_view bytes,
                                                   std::string sha256) noexcept {
    try {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        UniqueFd fd = unnamedFileIn(folder, Naming::allowed);
        if (!fd || !writeAll(fd.get(), bytes.data(), bytes.size())) return nullptr;
        return std::make_shared<const ParkedText>(std::move(fd), bytes.size(), std::move(sha256));
    } catch (...) {  // no memory for the path or the holder
        return nullptr;
    }
}

// proved_ is declared after fd_, so it is taken through the descriptor already held. The digest is
// stored as given, not computed here.
ParkedText::ParkedText(UniqueFd fd, std::uint64_t size, std::string sha256) noexcept
    : fd_(std::move(fd)), size_(size), sha256_(std::move(sha256)), proved_(regularFileOf(fd_.get())) {}

// Takes lock_ itself, so calling it with that mutex held would deadlock.
bool ParkedText::provedAs(const std::optional<FileIdentity>& now) const {
    const std::lock_guard guard(lock_);
    return now && proved_ && untouched(*now, *proved_);
}

std::string ParkedText::read() const {
    std::string bytes(size_, '\0');
    const std::optional<FileIdentity> before = regularFileOf(fd_.get());
    const bool whole = readAllAt(fd_.get(), bytes.data(), bytes.size(), 0);
    char beyond = 0;
    // A file grown past its size was written to as surely as one changed within it.
    const bool exact = whole && readSomeAt(fd_.get(), &beyond, 1, size_) == 0;
    const std::optional<FileIdentity> after = regularFileOf(fd_.get());
    const bool steady = exact && before && after && untouched(*before, *after);
    if (steady && provedAs(after)) return bytes;
    // A file touched since the last proof is still accepted when its bytes hash to the same
    // digest.
    if (!steady || core::sha256(bytes) != sha256_) throw std::runtime_error("Could not read a kept profile document back.");
    const std::lock_guard guard(lock_);
    proved_ = after;
    return bytes;
}

bool ParkedText::linkTo(const std::filesystem::path& to) const noexcept {
    try {
        // The file may have no path, so linkat goes through its descriptor's /proc entry;
        // AT_SYMLINK_FOLLOW links the open file, not that entry.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        if (!provedAs(regularFileOf(fd_.get()))) return false;
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
        // A name of its own moves the file's change time and nothing else: the
        // file stays as proved.
        const std::optional<FileIdentity> now = regularFileOf(fd_.get());
        const std::lock_guard guard(lock_);
        // Where the content differs, proved_ stays as it was, and the next linkTo() refuses until
        // read() has proved the bytes again.
        if (now && proved_ && sameContent(*now, *proved_)) proved_ = now;
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace velmora::core
