#pragma once

#include "core/model/CaptureAggregate.h"

#include <filesystem>
#include <string>

namespace velmora::core {

class EvidenceReader;

// The saved-average document {"record":{...},"sha256":"..."} and the write-once store
// "derived/capture-aggregates-v1/<id>.json" inside a project folder.
class CaptureAggregatePersistence {
public:
    // The validated document text, ending in one line feed.
    static std::string json(const CaptureAggregate& aggregate);
    // Reads, validates and proves the digest of a document text.
    static CaptureAggregate fromJson(const std::string& text);

    // Publishes an aggregate once (verified against the project's evidence first);
    // never replaces an existing file.
    static void save(const CaptureAggregate& aggregate, const std::filesystem::path& projectDirectory);
    static CaptureAggregate load(const EvidenceReader& reader, const std::string& aggregateId);
    static CaptureAggregate load(const std::filesystem::path& projectDirectory, const std::string& aggregateId);
    // "derived/capture-aggregates-v1/<id>.json"; an id holding anything but ASCII
    // letters, digits, "_" and "-" throws EvidenceDependencyError "Invalid aggregate ID".
    static std::string evidencePath(const std::string& aggregateId);
};

}  // namespace velmora::core
