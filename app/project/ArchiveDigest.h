#pragma once

// The digest of an archive's bytes (core/files/FileContent.h), known already
// or still being read on a thread of its own: a save hands the file it wrote
// to the next save without waiting for that read, and the first look at the
// digest waits for it instead.

#include "core/files/FileContent.h"
#include "core/files/FileIdentity.h"

#include <future>
#include <optional>
#include <string>

namespace velmora::app {

class ArchiveDigest {
public:
    ArchiveDigest() = default;
    // A digest read already; none when the bytes could not be read whole.
    ArchiveDigest(std::optional<std::string> known) : known_(std::move(known)) {}
    // The content being read, which counts while it was read of `file`
    // (core::sameContent): nothing wrote into the file before it was recorded.
    ArchiveDigest(std::shared_future<std::optional<core::FileContent>> reading, const core::FileIdentity& file)
        : reading_(std::move(reading)), file_(file) {}

    std::optional<std::string> value() const {
        if (!reading_.valid()) return known_;
        const std::optional<core::FileContent>& content = reading_.get();
        if (!content || !core::sameContent(content->file, file_)) return std::nullopt;
        return content->digest;
    }

private:
    std::optional<std::string> known_;
    std::shared_future<std::optional<core::FileContent>> reading_;
    core::FileIdentity file_{};
};

}  // namespace velmora::app
