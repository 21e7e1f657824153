// Every widget composed as the main window will compose them, with the
// embedded resources, shown in a real window and saved as widget-gallery.png
// for a person to look at.
#include "app/presentation/GuidePresentation.h"
#include "app/presentation/PresentationPreview.h"
#include "app/presentation/WorkspacePresentation.h"
#include "app/widgets/AwakeningCanvas.h"
#include "app/widgets/EmbeddedResources.h"
#include "app/widgets/GuideRail.h"
#include "app/widgets/ResponseGraph.h"
#include "app/widgets/SheetControls.h"
#include "app/widgets/ToolDock.h"
#include "app/widgets/UiLookAndFeel.h"

#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>

namespace
{

using namespace velmora::app;
namespace gi = velmora::app::graphinteraction;
using Item = workspacepresentation::WorkspaceItem;

// All glyphs of the sheets and the dock's page icons, in rows.
class GlyphStrip : public juce::Component
{
public:
    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colour(0xff12171d));
        // Sixteen glyphs fit in a row, so value 30 lands in column 14 of the second row, at x = 12
        // + 46 * 14 = 656 and y = 56. Both loop limits are literals: a glyph or item added beyond
        // them is not drawn until they are raised.
        for (int value = 0; value <= 30; ++value)
            drawSheetPageGlyph(g, SheetGlyph(value),
                               { 12.0f + 46.0f * float(value % 16), 10.0f + 46.0f * float(value / 16), 34.0f, 34.0f });
        for (int item = 0; item <= 9; ++item)
            drawPageGlyph(g, Item(item), { 12.0f + 46.0f * float(item), 102.0f, 34.0f, 34.0f });
    }
};

guidepresentation::GuideFacts galleryFacts()
{
    // A session with its setup passed and the left side accepted, but no right capture. The
    // guidance text given to the canvas is set by hand and has to fit this state.
    guidepresentation::GuideFacts facts;
    facts.setupConfigured = true;
    facts.leftPathChecked = true;
    facts.rightPathChecked = true;
    facts.setupPassed = true;
    facts.leftCapture = guidepresentation::CaptureProgress::accepted;
    facts.targetSelected = true;
    return facts;
}

// Holds the widgets as members, fills them with sample content in the constructor and places them
// at fixed positions in resized. The same facts feed both the dock and the rail, so the two show
// one consistent state.
class Gallery : public juce::Component
{
public:
    Gallery()
        : canvas(resources::decodeLogo(), AwakeningState::ready),
          preview(presentationpreview::loadCsvText(resources::previewResponseText(), "HD 800 S")),
          reference(resources::loadReferenceTarget())
    {
        const auto facts = galleryFacts();

        dock.applyPresentation(workspacepresentation::makeWorkspacePresentation(facts, true));
        dock.setBrandSymbolImage(resources::prepareBrandSymbolImage());
        dock.setItemValue(Item::listen, "Off", {});
        dock.setItemValue(Item::qmx, "2412345", "Loaded");
        dock.setSelectedItem(Item::audio);
        addAndMakeVisible(dock);

        graph.leftTakeCount = 2;
        // The first four sources stay null, so the graph has only the preview response and the
        // reference target to show. pinLeftCurve relies on this preview for its "left-preview"
        // curve.
        graph.bindSources(nullptr, nullptr, nullptr, nullptr, &preview, &reference, 1);
        graph.setContext("Preview response", "Preview data");
        addAndMakeVisible(graph);

        rail.setPresentation(guidepresentation::makeGuidePresentation(facts));
        rail.setGraphVisible(true, false);
        rail.setGraphStatus("Relative level (dB)\nDisplay smoothing: 1/12 octave");
        // The text holds escaped UTF-8 bytes, so it goes through fromUTF8, because a juce::String
        // made from a plain char pointer expects ASCII.
        rail.setLatestStatus(juce::String::fromUTF8("Left accepted \xe2\x80\x94 take 2 of \"Sitzung M\xc3\xbcller\"."));
        rail.showZoomHelp(true);
        addAndMakeVisible(rail);

        canvas.setGuidance("Measure Right", "Keep the headphone and QMX still, then measure the Right side.", false);
        addAndMakeVisible(canvas);

        microphones.meterLevel = 0.1f;
        checkSetup.setTileSelected(true);
        bufferTile.setTileSelected(true);
        saveTile.setValueText("Not saved");
        exportTile.setEnabled(false);
        sampleRate.addItem("48 kHz", 1);
        // Item IDs start at 1, since JUCE uses 0 for no selection.
        sampleRate.setSelectedId(1, juce::dontSendNotification);
        productId.setText("2412345", false);
        verified.setStateTexts("Not verified", "Verified");
        verified.setToggleState(true, juce::dontSendNotification);
        // The element type is spelled out because pointers to different widget classes have no
        // common type the compiler could deduce from the braces.
        for (juce::Component* c : std::initializer_list<juce::Component*> { &loadTile, &saveTile, &checkSetup,
                                                                           &microphones, &bufferTile, &exportTile,
                                                                           &sampleRate, &productId, &verified, &bypass })
            addAndMakeVisible(c);

        disabledLink.setEnabled(false);
        addAndMakeVisible(link);
        addAndMakeVisible(disabledLink);
        addAndMakeVisible(glyphs);

        setLookAndFeel(&look);
        // Setting the size calls resized, which places the children. It comes last, when all of
        // them have been added and filled.
        setSize(1880, 1040);
    }

    // The Component base outlives the members, so the look must be detached here, before the
    // member it points to is destroyed.
    ~Gallery() override { setLookAndFeel(nullptr); }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff0b0e12)); }

    void resized() override
    {
        // The upper row fills the full width, 284 + 1240 + 356 = 1880, and the canvas below
        // reaches the full height, 680 + 360 = 1040. A change to one of these numbers has to be
        // matched in the others and in setSize.
        dock.setBounds(0, 0, 284, 680);
        graph.setBounds(284, 0, 1240, 680);
        rail.setBounds(1524, 0, 356, 680);
        canvas.setBounds(0, 680, 640, 360);
        int x = 660;
        // The list must name the same widgets as the one in the constructor, as a widget missing
        // here would keep an empty size and not appear. Ten tiles in steps of 104 end at 660 + 9 *
        // 104 + 96 = 1692, inside the window.
        for (juce::Component* c : std::initializer_list<juce::Component*> { &loadTile, &saveTile, &checkSetup,
                                                                           &microphones, &bufferTile, &exportTile,
                                                                           &sampleRate, &productId, &verified, &bypass })
        {
            c->setBounds(x, 700, 96, 120);
            x += 104;
        }
        link.setBounds(660, 840, 180, 30);
        disabledLink.setBounds(860, 840, 180, 30);
        glyphs.setBounds(660, 880, 760, 150);
    }

    // Pins the left curve at 3 kHz as a click would.
    void pinLeftCurve()
    {
        const auto box = gi::plotBox(graph.getWidth(), graph.getHeight());
        // Asks the graph's own series for the level at 3 kHz, so the click lands on the curve
        // whatever the preview data holds. The horizontal axis is the base-10 logarithm of the
        // frequency, about 3.48 here.
        const auto value = gi::valueAt(graph.interaction.frame.series, { "left-preview", 3000.0, std::nullopt });
        ASSERT_TRUE(value.has_value());
        const auto p = gi::toPixel({ std::log10(3000.0), value->levelDb }, graph.interaction.view, box);
        // Press and release at the same point make a click rather than a drag.
        graph.mouseDown(velmora::test::mouseAt(graph, float(p.x), float(p.y)));
        graph.mouseUp(velmora::test::mouseAt(graph, float(p.x), float(p.y)));
        // A failed ASSERT returns only from this method. The calling test is marked as failed but
        // still goes on to save the picture.
        ASSERT_TRUE(graph.interaction.pin.has_value());
    }

private:
    // Comes first so that it is destroyed last, after the widgets that draw with it.
    UiLookAndFeel look;
    ToolDock dock;
    ResponseGraph graph;
    GuideRail rail;
    AwakeningCanvas canvas;
    presentationpreview::StereoResponse preview;
    velmora::core::TargetDefinition reference;
    SheetIconButton loadTile { "Load target", SheetGlyph::load };
    SheetIconButton saveTile { "Save", SheetGlyph::save };
    SheetIconButton checkSetup { "Check setup", SheetGlyph::setupCheck };
    SheetIconButton microphones { "Microphones", SheetGlyph::buffer };
    SheetIconButton bufferTile { "Buffer", SheetGlyph::buffer };
    SheetIconButton exportTile { "Export", SheetGlyph::exportFile };
    SheetComboBox sampleRate { "Sample rate", SheetGlyph::sampleRate };
    SheetTextTile productId { "Product ID", SheetGlyph::microphone };
    SheetToggleButton verified { "QMX identity verified", SheetGlyph::check };
    SheetToggleButton bypass { "Live bypass", SheetGlyph::bypass };
    juce::TextButton link { "Reset view" };
    juce::TextButton disabledLink { "Restore output" };
    GlyphStrip glyphs;
};

TEST(WidgetGallery, AllWidgetsShownTogetherInAWindow)
{
    // Created before any widget, so the scratch folder is in force while they are built, and
    // removed only after the window has gone.
    velmora::test::ScratchDataHome home;
    juce::DocumentWindow window("Velmora widget gallery", juce::Colours::black, 0, true);
    auto* gallery = new Gallery;
    // The window takes ownership and deletes the gallery, so the raw pointer is valid only while
    // the window exists. The second argument makes the window adopt the gallery's size.
    window.setContentOwned(gallery, true);
    window.setVisible(true);
    ASSERT_TRUE(velmora::test::waitUntil([&] { return gallery->isShowing(); }));
    gallery->pinLeftCurve();

    // A scale of 1 keeps the picture at the component's own size, which the checks at the end
    // compare against.
    const auto image = gallery->createComponentSnapshot(gallery->getLocalBounds(), true, 1.0f);
    const auto file = juce::File(VELMORA_TEST_OUTPUT_DIR).getChildFile("widget-gallery.png");
    // juce::FileOutputStream writes at the end of an existing file, so a picture from an earlier
    // run has to go first.
    file.deleteFile();
    {
        // The inner scope closes the stream, so the file is complete before it is read again.
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk());
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
    }
    std::cout << "Widget gallery: " << file.getFullPathName() << std::endl;
    // If the file cannot be decoded, the loaded image is null with a width and height of 0, and
    // both checks fail.
    const auto reread = juce::ImageFileFormat::loadFrom(file);
    EXPECT_EQ(reread.getWidth(), 1880);
    EXPECT_EQ(reread.getHeight(), 1040);
}

} // namespace
