/*
 * Turns byte arrays built into the program into images, a target definition and text. The images
 * are decoded afresh on each call, while the preview text is a view straight into the embedded
 * bytes, with no copy made.
 */
#include "app/widgets/EmbeddedResources.h"

#include "core/profile/TargetLoader.h"

#include <BinaryData.h>

#include <string>

namespace velmora::app::resources
{

juce::Image decodeLogo()
{
    return juce::ImageFileFormat::loadFrom(BinaryData::Velmora_LOGO_png, std::size_t(BinaryData::Velmora_LOGO_pngSize));
}

juce::Image prepareBrandSymbolImage(const void* pngData, std::size_t size)
{
    const auto symbol = juce::ImageFileFormat::loadFrom(pngData, size);
    // Made and cleared before the decode check, so the result has the same size whether or not
    // there is a symbol to draw.
    juce::Image brand(juce::Image::ARGB, 2570, 1378, true);
    if (symbol.isValid())
    {
        juce::Graphics g(brand);
        // The clip spans 24 to 795 across and 24 to 489 down, an even margin on an 819 x 513
        // symbol. The smaller of 1129 / 771 and 681 / 465, about 1.464, scales it, which fills the
        // box almost exactly.
        const auto withoutMargin = symbol.getClippedImage({ 24, 24, 771, 465 });
        g.drawImageWithin(withoutMargin, 720, 348, 1129, 681, juce::RectanglePlacement::centred, false);
    }
    return brand;
}

juce::Image prepareBrandSymbolImage()
{
    return prepareBrandSymbolImage(BinaryData::Velmora_symbol_blue_transparent_png,
                                   std::size_t(BinaryData::Velmora_symbol_blue_transparent_pngSize));
}

core::TargetDefinition loadReferenceTarget()
{
    const std::string text(BinaryData::Velmora_Reference_Target_v0_1_csv,
                           std::size_t(BinaryData::Velmora_Reference_Target_v0_1_csvSize));
    return core::TargetLoader::loadCsvText(text, "VL_Reference_v0.1_dB", "velmora-reference", "Velmora Reference", "0.1",
                                           "blocked-ear-plug", "plug-blocked-entrance",
                                           "Velmora_Reference_Target_v0.1.csv", "0 dB at 1 kHz");
}

std::string_view previewResponseText()
{
    return { BinaryData::HD800S_Presentation_Preview_csv, std::size_t(BinaryData::HD800S_Presentation_Preview_csvSize) };
}

} // namespace velmora::app::resources
