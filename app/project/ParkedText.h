#pragma once

// A large text that must stay at hand but need not stay in memory: written
// once into an unnamed file and held only by its descriptor. The system
// removes the file when the last holder closes it, also when the process
// dies, so nothing is left to tidy; until then the file can be given a name
// (a hard link) wherever a write-once copy of the text is wanted.

#include "app/project/FileDescriptor.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::app {

class ParkedText {
public:
    // `bytes` in an unnamed file of `folder` (created when missing); null when
    // the file system cannot make one that may be named later, or the write
    // fails: the caller keeps the text in memory then.
    static std::shared_ptr<const ParkedText> park(const std::filesystem::path& folder, std::string_view bytes) noexcept;

    std::uint64_t size() const noexcept { return size_; }
    // The text read back whole; throws runtime_error when the read fails.
    std::string read() const;
    // Makes the new path `to` a name of the file (a hard link); false when the
    // file system refuses (another device, for one), with `to` as it was.
    bool linkTo(const std::filesystem::path& to) const noexcept;

    ParkedText(UniqueFd fd, std::uint64_t size) noexcept : fd_(std::move(fd)), size_(size) {}

private:
    UniqueFd fd_;
    std::uint64_t size_;
};

}  // namespace velmora::app
