#pragma once

#include "core/model/CaptureRecord.h"

#include <filesystem>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

namespace velmora::core {

class EvidenceReader;

// A stored artifact whose bytes no longer prove its recorded digest. The message is
// the failure code alone (callers compare it); path() names the file that changed.
class ArtifactChecksumError : public std::runtime_error {
public:
    ArtifactChecksumError(const std::string& code, std::string path)
        : std::runtime_error(code), path_(std::move(path)) {}
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};

// The five artifact paths of a take in their fixed order (excitation, raw recording,
// complete deconvolution, linear IR, canonical frequency response), empty ones included.
std::vector<std::string> captureArtifacts(const CaptureRecord& record);

// Records the digest of each of the record's five files in its provenance. With verify,
// the response file must prove the provenance's response digest (after CR LF to LF),
// else "capture-response-checksum-mismatch", and no recorded digest may change, else
// "immutable-artifact-checksum-mismatch". A failure leaves the record unchanged; a
// record without provenance is left alone and nothing is read.
void bindCaptureArtifacts(const EvidenceReader& reader, CaptureRecord& record, bool verify);
void bindCaptureArtifacts(const std::filesystem::path& root, CaptureRecord& record, bool verify);

}  // namespace velmora::core
