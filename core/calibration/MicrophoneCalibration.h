#pragma once

#include <string>
#include <vector>

#include "core/model/Measurement.h"

namespace velmora::core {

// One in-ear microphone calibration file: its exact text, the identity its name
// and headers give, and its response table. The text is kept byte for byte because
// capture evidence binds it and parses it again later; the same text must always
// give the same calibration. An absent calibration is an empty optional, never a
// special value of this type.
struct MicrophoneCalibration {
    std::string fileName;    // name only, no folder; empty when the caller gave none
    std::string text;        // the complete file text as received
    std::string productId;   // decimal digits only, or empty
    std::string filenameId;  // decimal digits only, or empty
    char channel = '?';      // 'L', 'R' or '?'
    std::vector<double> frequencyHz;
    std::vector<double> responseDb;

    // Reads a calibration file. Throws std::runtime_error with
    // "Calibration must contain two columns: increasing frequency and finite microphone
    // response in dB." at the first bad data row, or "Calibration must cover 20 Hz to
    // 20 kHz." when fewer than two rows exist or they do not reach both ends.
    static MicrophoneCalibration parse(const std::string& text, const std::string& fileName);

    // A copy of the response with the microphone removed: the calibration value
    // (held at both ends, otherwise linear in ln f) is subtracted from every magnitude
    // and the complex values are scaled to match. Throws std::runtime_error
    // "Invalid response dimensions for microphone calibration." when the response's
    // frequency and magnitude lists differ in length.
    FrequencyResponse apply(const FrequencyResponse& response) const;

    // True when the file's own identity disagrees with the selected ID, or with itself.
    bool mismatch(const std::string& selectedId) const;

    // The first run of decimal digits in the text, or the empty text.
    static std::string numericId(std::string text);
};

}  // namespace velmora::core
