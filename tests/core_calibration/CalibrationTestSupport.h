#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::core::calibration_test {

// n points spaced evenly in log frequency, with both ends exactly as given.
inline std::vector<double> logGrid(std::size_t n, double low, double high) {
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = low * std::pow(high / low, double(i) / double(n - 1));
    out.front() = low;
    out.back() = high;
    return out;
}

// The text split at each line feed; a final line feed ends the last line.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The message of the runtime error an action throws, or empty when it throws none.
inline std::string error(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

}  // namespace velmora::core::calibration_test
