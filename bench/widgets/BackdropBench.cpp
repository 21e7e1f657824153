// What one frame of the start-up backdrop costs at 1440 x 900 with the logo,
// its glow holding still: the area a tick repaints (the rings and the logo),
// and the whole canvas as after a resize or a change of glow. The reference
// is a plain copy of the same area from an opaque picture into the window's
// kind of image, measured in the same run.
#include "app/widgets/AwakeningCanvas.h"
#include "app/widgets/EmbeddedResources.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{

using namespace velmora;

// Fonts and the rest of the GUI side, once for the whole run; never shut
// down, since the framework's own statics may go first at exit.
[[maybe_unused]] const auto* const juceGui = new juce::ScopedJuceInitialiser_GUI;

constexpr int width = 1440, height = 900;

// The window paints into an ARGB image; the clip is what the tick asked for.
void paintFrame(benchmark::State& state, bool wholeCanvas)
{
    app::AwakeningCanvas canvas(app::resources::decodeLogo(), app::AwakeningState::ready);
    canvas.setSize(width, height);
    const auto area = wholeCanvas ? canvas.getLocalBounds() : app::awakening::animatedArea(canvas.getLocalBounds(), true);
    juce::Image frame(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    {
        // The first paint makes what later frames reuse.
        juce::Graphics g(frame);
        canvas.paint(g);
    }
    for (auto _ : state)
    {
        juce::Graphics g(frame);
        g.reduceClipRegion(area);
        canvas.paint(g);
        benchmark::DoNotOptimize(frame.getPixelAt(width / 2, height / 2));
    }
    state.counters["pixels"] = double(area.getWidth()) * area.getHeight();
}

void BackdropTickFrame(benchmark::State& state)
{
    paintFrame(state, false);
}
BENCHMARK(BackdropTickFrame)->Unit(benchmark::kMillisecond);

void BackdropWholeFrame(benchmark::State& state)
{
    paintFrame(state, true);
}
BENCHMARK(BackdropWholeFrame)->Unit(benchmark::kMillisecond);

// The plain reference: the tick's area copied from an opaque picture.
void PlainCopyOfTheTickArea(benchmark::State& state)
{
    const juce::Rectangle<int> bounds(width, height);
    const auto area = app::awakening::animatedArea(bounds, true);
    juce::Image picture(juce::Image::RGB, width, height, true, juce::SoftwareImageType());
    picture.clear(bounds, juce::Colour(0xff111923));
    juce::Image frame(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(frame);
        g.reduceClipRegion(area);
        g.drawImageAt(picture, 0, 0);
        benchmark::DoNotOptimize(frame.getPixelAt(width / 2, height / 2));
    }
    state.counters["pixels"] = double(area.getWidth()) * area.getHeight();
}
BENCHMARK(PlainCopyOfTheTickArea)->Unit(benchmark::kMillisecond);

} // namespace
