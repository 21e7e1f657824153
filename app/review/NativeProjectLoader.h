#pragma once

#include "app/review/NativeProject.h"

#include <filesystem>

namespace velmora::core {
class EvidenceReader;
struct InventoryMembership;
}  // namespace velmora::core

namespace velmora::app {

// Reads a native project folder back: the measurement session, the takes with
// their stored evidence and, with "profile.json", the current accepted run,
// target, correction and render. Failures are runtime_error sentences;
// EvidenceDependencyError and ReviewCancelled pass through unchanged.
class NativeProjectLoader {
public:
    NativeProjectLoader() = delete;

    // From disk. Every file is read through the contained read, so nothing
    // outside the folder is reached; a take whose data cannot be read stays in
    // the project with the failure in its loadError.
    static NativeProject open(const std::filesystem::path& folder);

    // Through a reader over a sealed snapshot and the project's membership:
    // every failure is fatal, and stored digests and provenance are verified.
    static NativeProject open(const core::EvidenceReader& reader, const core::InventoryMembership& membership);
};

}  // namespace velmora::app
