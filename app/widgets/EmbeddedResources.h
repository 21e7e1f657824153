#pragma once
// What the program makes of its embedded resources (namespace BinaryData):
// the decoded logo, the brand image of the dock's brand tile, the reference
// target curve and the preview response text.

#include "core/model/Target.h"

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <string_view>

namespace velmora::app::resources
{

// The logo as decoded; an invalid image when it does not decode.
juce::Image decodeLogo();

// The brand tile's 2570 x 1378 image: the symbol PNG less its 24 px margin,
// scaled to fit 720, 348, 1129 x 681 and centred there, transparent elsewhere.
// Bytes that do not decode give the image fully transparent.
juce::Image prepareBrandSymbolImage(const void* pngData, std::size_t size);
juce::Image prepareBrandSymbolImage();

// The built-in reference target: column "VL_Reference_v0.1_dB" of the
// embedded CSV, id "velmora-reference", name "Velmora Reference", version
// "0.1", normalised "0 dB at 1 kHz".
core::TargetDefinition loadReferenceTarget();

// The embedded preview response CSV, whole.
std::string_view previewResponseText();

} // namespace velmora::app::resources
