#pragma once

#include <string>
#include <string_view>
#include <vector>

// The built-in left/right response shown in presentation-preview mode and its
// strict reader.
namespace velmora::app::presentationpreview {

// Three lists of one length (at least 1); frequencies strictly ascending and
// positive. The label names the source and is neither plotted nor compared.
struct StereoResponse {
    std::string sourceLabel;
    std::vector<double> frequencies;
    std::vector<double> leftDb;
    std::vector<double> rightDb;
};

// Reads the preview CSV: the header "Frequency_Hz,Left_Measured_dB,Right_Measured_dB",
// then rows of frequency, left level and right level (LF or CRLF lines). Numbers
// are read independently of the process locale and must fill their whole field.
// Throws std::runtime_error with a sentence naming the line at the first problem.
StereoResponse loadCsvText(std::string_view text, std::string sourceLabel);

}  // namespace velmora::app::presentationpreview
