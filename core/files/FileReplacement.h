#pragma once

// The one way a file is replaced. Its new bytes go into a new hidden file
// beside it ("." + name + ".partial-" + 32 hex digits: never an existing
// name, never through a link, never offered as the file itself), which is
// synced, renamed over the name and followed by a sync of the folder: after a
// power cut the name holds either the old file whole or the new one whole,
// and once commit() returns true the new one stays.

#include <filesystem>
#include <string_view>

namespace velmora::core {

class FileReplacement {
public:
    explicit FileReplacement(std::filesystem::path target);
    // A replacement not committed leaves nothing behind.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Where the writer creates the new file (O_EXCL: nothing is there yet).
    const std::filesystem::path& path() const noexcept { return partial_; }
    const std::filesystem::path& target() const noexcept { return target_; }

    // Syncs the file written at path(), renames it over the target and syncs
    // the target's folder. False when any step fails: the target then is as
    // it was, or (only when the folder sync failed) the new file not known
    // to be on the disk. A device or folder at the target is never replaced.
    bool commit() noexcept;
    // The new file stands at the target (its folder perhaps not synced).
    bool renamed() const noexcept { return committed_; }

private:
    std::filesystem::path target_;
    std::filesystem::path partial_;
    bool committed_ = false;
};

// Replaces (or creates) the file at target with bytes, as FileReplacement
// does; false on any failure.
bool replaceFileDurably(const std::filesystem::path& target, std::string_view bytes) noexcept;

// True when nothing is at the path or it is (or links to) a regular file, so
// that a replacement may take its place.
bool isReplaceableFile(const std::filesystem::path& path) noexcept;

}  // namespace velmora::core
