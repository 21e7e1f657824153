#pragma once

// A large text that must stay at hand but need not stay in memory: written
// once into an unnamed file (UnnamedFile.h) and held only by its descriptor.
// Until the last holder closes it, the file can be given a name (a hard
// link) wherever a write-once copy of the text is wanted; every such name is
// read-only, and what is read back is proved against the digest it was
// parked with.

#include "core/files/FileIdentity.h"
#include "core/files/UniqueFd.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::core {

class ParkedText {
public:
    // `bytes`, whose SHA-256 is `sha256`, in an unnamed file of `folder`
    // (created when missing); null when the file system cannot make one that
    // may be named later, or the write fails: the caller keeps the text in
    // memory then.
    static std::shared_ptr<const ParkedText> park(const std::filesystem::path& folder, std::string_view bytes,
                                                  std::string sha256) noexcept;

    std::uint64_t size() const noexcept { return size_; }
    const std::string& sha256() const noexcept { return sha256_; }
    // The text read back whole, while it is still the one parked; throws
    // runtime_error when the read fails or the bytes no longer have the digest
    // (a name given to the file let another program change it). The digest is
    // proved again only when the file was touched since it was last proved.
    std::string read() const;
    // Makes the new path `to` a name of the file (a hard link) while it is
    // untouched since its bytes were last proved the text; false when it was
    // touched since (read() proves it again) or the file system refuses
    // (another device, for one), with `to` as it was.
    bool linkTo(const std::filesystem::path& to) const noexcept;

    ParkedText(UniqueFd fd, std::uint64_t size, std::string sha256) noexcept;

private:
    bool provedAs(const std::optional<FileIdentity>& now) const;

    UniqueFd fd_;
    std::uint64_t size_;
    std::string sha256_;
    // The file as it stood when its bytes were last known to be the text:
    // written here, or proved against the digest.
    mutable std::mutex lock_;
    mutable std::optional<FileIdentity> proved_;
};

}  // namespace velmora::core
