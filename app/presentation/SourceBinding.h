#pragma once

#include "app/presentation/DisplayFrame.h"

#include <cstdint>
#include <optional>

namespace velmora::app::graphinteraction {

// Owned copies of what the response graph plots, and whether new inputs change
// any of it. Only plotted data is copied: of a session, the two ears' responses
// and the level normalisation, never the recordings.
class SourceBinding {
public:
    // Compares the plotted data in place and copies nothing when it is unchanged
    // under the same generation (returns false). Otherwise replaces the whole
    // binding with copies of the given inputs and returns true.
    bool bind(const core::MeasurementSession* session, const core::TargetDefinition* target,
              const core::ContinuousCorrection* correction, const core::PeqFitResult* fit,
              const presentationpreview::StereoResponse* preview, const core::TargetDefinition* previewTarget,
              std::uint64_t generation);

    // displayFrame of the copies.
    Frame frame(std::int32_t mode, bool smoothing, bool relative, const Frame* previous,
                std::int32_t smoothingN) const;

    std::optional<core::MeasurementSession> session;
    std::optional<core::TargetDefinition> target;
    std::optional<core::TargetDefinition> previewTarget;
    std::optional<core::ContinuousCorrection> correction;
    std::optional<core::PeqFitResult> fit;
    std::optional<presentationpreview::StereoResponse> preview;
    std::uint64_t generation = 0;
};

}  // namespace velmora::app::graphinteraction
