#pragma once

// File streams for packing and unpacking projects: every write and the close
// are checked, and links are never followed. (A file replaced is replaced
// through core::FileReplacement.)

#include "app/project/FileDescriptor.h"
#include "core/evidence/Sha256.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace velmora::app {

std::filesystem::path pathOf(const juce::File& file);
juce::File fileOf(const std::filesystem::path& path);

// Writes a file that must not exist yet (never an existing file, never through
// a link) through a 16 KiB buffer. Writing past byteLimit fails the stream
// instead of growing the file.
class NewFileOutputStream : public juce::OutputStream {
public:
    explicit NewFileOutputStream(const std::filesystem::path& path,
                                 std::uint64_t byteLimit = std::numeric_limits<std::uint64_t>::max());
    ~NewFileOutputStream() override;

    bool opened() const noexcept { return fd_ >= 0 || closed_; }
    bool limitExceeded() const noexcept { return limitExceeded_; }
    bool ioFailed() const noexcept { return ioFailed_; }
    bool failed() const noexcept { return !opened() || limitExceeded_ || ioFailed_; }

    // Writes out the buffer, syncs the file to the disk when asked and closes
    // it; false when anything failed since the stream was opened.
    bool finish(bool sync);

    void flush() override;
    bool setPosition(juce::int64) override { return false; }
    juce::int64 getPosition() override { return static_cast<juce::int64>(position_); }
    bool write(const void* data, size_t size) override;

private:
    void drain();

    int fd_ = -1;
    bool closed_ = false;
    bool limitExceeded_ = false;
    bool ioFailed_ = false;
    std::uint64_t position_ = 0;
    std::uint64_t limit_;
    std::vector<char> buffer_;
};

struct FileDigest {
    std::string sha256;
    std::uint64_t size = 0;
};

// A regular file opened for reading, never through a link (nor a device or
// pipe, whose open could block); closed when it is anything else.
UniqueFd openRegularFile(const std::filesystem::path& path);

// Digest and size of a regular file read in blocks, never through a link;
// empty when it cannot be read.
std::optional<FileDigest> digestFile(const std::filesystem::path& path);

}  // namespace velmora::app
