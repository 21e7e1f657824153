/*
 * Computes the digest of each file a take refers to and stores the results in its provenance,
 * optionally comparing them with what was recorded before. The path overload wraps the folder in a
 * filesystem reader and delegates to the reader overload, which does all the work. New digests
 * gather in a local map and reach the record in one step at the end.
 */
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
    // Working on a copy keeps the record unchanged if a read or check throws halfway through the
    // five paths.
    auto digests = provenance.artifactSha256;
    for (const std::string& path : captureArtifacts(record)) {
        reader.checkpoint();
        // Only the response file's bytes are needed here; every other file is
        // proved by its digest, which a sealed reader already has.
        std::string digest;
        if (verify && path == record.artifacts.canonical_frequency_response) {
            const std::string bytes = reader.read(path);
            digest = reader.digestOfRead(path, bytes);
            const std::string normalized = normalizeResponseLineEnds(bytes);
            // The response digest covers the text with normalized line ends, while the artifact
            // digest covers the raw bytes. When normalizing changes nothing the two are equal, so
            // the second hash is skipped.
            if ((normalized == bytes ? digest : sha256(normalized)) != provenance.responseSha256)
                throw ArtifactChecksumError("capture-response-checksum-mismatch", path);
        } else {
            digest = reader.digest(path).sha256;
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
