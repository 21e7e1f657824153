#include "core/evidence/ArtifactBinding.h"

#include "core/evidence/CaptureFiles.h"
#include "core/evidence/Sha256.h"
#include "core/review/EvidenceReader.h"

#include <stdexcept>

namespace velmora::core {

std::vector<std::string> captureArtifacts(const CaptureRecord& record) {
    const ArtifactReferences& a = record.artifacts;
    return {a.excitation, a.raw_recording, a.complete_deconvolution, a.linear_ir, a.canonical_frequency_response};
}

void bindCaptureArtifacts(const EvidenceReader& reader, CaptureRecord& record, bool verify) {
    reader.checkpoint();
    if (!record.provenance) return;
    CaptureProvenance& provenance = *record.provenance;
    auto digests = provenance.artifactSha256;
    for (const std::string& path : captureArtifacts(record)) {
        reader.checkpoint();
        const std::string bytes = reader.read(path);
        const std::string digest = sha256(bytes);
        if (verify && path == record.artifacts.canonical_frequency_response) {
            if (sha256(normalizeResponseLineEnds(bytes)) != provenance.responseSha256)
                throw ArtifactChecksumError("capture-response-checksum-mismatch", path);
        }
        if (verify) {
            const auto known = digests.find(path);
            if (known != digests.end() && known->second != digest)
                throw ArtifactChecksumError("immutable-artifact-checksum-mismatch", path);
        }
        digests[path] = digest;
    }
    provenance.artifactSha256 = std::move(digests);
}

void bindCaptureArtifacts(const std::filesystem::path& root, CaptureRecord& record, bool verify) {
    const FilesystemEvidenceReader reader(root);
    bindCaptureArtifacts(reader, record, verify);
}

}  // namespace velmora::core
