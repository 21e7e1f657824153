#pragma once

#include "core/calibration/MicrophoneCalibration.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace velmora::app {

// The QMX page's state as a project keeps it in "qmx-calibration.json": the
// setup, the two Product ID tile texts and both calibration files, each with
// its full text and the SHA-256 of that text. Reading checks everything before
// anything is returned, so a caller can stage the result and commit it later.
struct QmxCalibrationDocument {
    static constexpr const char* fileName = "qmx-calibration.json";

    int setup = 1;  // 1 "Normal pair", 2 "Two mono QMXs", 3 "One mono QMX"
    juce::String leftId;
    juce::String rightId;
    std::optional<core::MicrophoneCalibration> left;
    std::optional<core::MicrophoneCalibration> right;

    // The document text: multi-line JSON with at most 15 decimals, keys in the
    // order version, setup, left_id, right_id, left, right.
    juce::String toJson() const;

    // Writes the text as the new document of a staging `folder` with CRLF line
    // ends (never over a file already there). Throws std::runtime_error
    // "Could not save QMX calibration attachments." when that fails, and
    // "Could not save QMX calibration attachments. They are larger than 8 MiB."
    // (writing nothing) for a text its reader would refuse.
    void save(const juce::File& folder) const;

    // Reads and checks the document of `folder`; std::nullopt when the folder
    // has none. Throws std::runtime_error "Invalid QMX calibration attachment."
    // (a link or no regular file, larger than 8 MiB, no JSON document, nested
    // deeper than 256 levels, not a version-1 object), "Invalid calibration
    // attachment.", "Calibration attachment checksum mismatch.", a calibration
    // parse message, or "Invalid QMX setup.", in that order of checking.
    static std::optional<QmxCalibrationDocument> read(const juce::File& folder);
};

} // namespace velmora::app
