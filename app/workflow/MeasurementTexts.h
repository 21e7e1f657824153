#pragma once
// Small texts and values of the measurement road that depend on plain data only.

#include "core/model/CalibrationSession.h"
#include "core/model/Measurement.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::app::measurementtexts
{

// The level at `hz`, linear in Hz between the neighbouring points and held at
// the ends; NaN for a response without points.
double magnitudeAt(const core::FrequencyResponse& response, double hz);

// What a completed repeat adds to its result text: the 100 Hz, 1 kHz and 10 kHz
// differences to the take it replaces, or that the prior take was retained.
// Empty when the newest take is no repeat.
std::string repeatComparison(const core::CalibrationSession& session);

// "velmora_" + the timestamp with every ":" and "-" replaced by "_".
std::string sessionIdFromTimestamp(const std::string& timestampUtc);

// Changes with every new take, capture generation and series.
std::string measurementIdentity(const std::string& seriesId, std::uint32_t captureGeneration,
                                const core::CalibrationSession& session);

// The remembered sweep level: a whole decimal number from -60 to 0; anything
// else reads as nothing.
std::optional<double> parseSweepLevel(const std::string& text);
// One decimal, no line end: "-12.0".
std::string formatSweepLevel(double dbfs);

} // namespace velmora::app::measurementtexts
