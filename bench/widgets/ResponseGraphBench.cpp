// What the response graph costs: a full paint at the main window's size with
// six canonical-grid curves, the target, the legend and a readout (smooth
// measured-like curves, all six rough, or only the measured pair rough as
// with display smoothing off; plain and while optimising), the hover search
// over those curves, and a refresh whose bind finds nothing changed.
#include "app/presentation/GraphPresentation.h"
#include "app/widgets/CurveDrawing.h"
#include "app/widgets/ResponseGraph.h"

#include "core/dsp/CanonicalGrid.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <random>

namespace
{

using namespace velmora;
namespace gi = app::graphinteraction;

// Fonts and the rest of the GUI side, once for the whole run; never shut
// down, since the framework's own statics may go first at exit.
[[maybe_unused]] const auto* const juceGui = new juce::ScopedJuceInitialiser_GUI;

const std::vector<double>& grid()
{
    static const auto g = core::makeCanonicalLogFrequencyGrid(4096, 20.0, 20000.0);
    return g;
}

// A headphone-like level: bass shelf, presence peak, a treble notch and an
// air peak, shifted per curve; `rough` scatters each point by up to ±1 dB, so
// neighbouring points differ by up to ±2 dB.
std::vector<double> levels(int curve, bool rough)
{
    std::mt19937 random(std::uint32_t(17 + curve));
    std::uniform_real_distribution<double> jitter(-1.0, 1.0);
    std::vector<double> db;
    db.reserve(grid().size());
    for (double f : grid())
    {
        const double octave = std::log2(f / 1000.0);
        double v = 3.0 / (1.0 + (f / 140.0) * (f / 140.0)) + 6.0 * std::exp(-0.5 * std::pow((octave - 1.6) / 0.55, 2))
                 - 5.0 * std::exp(-0.5 * std::pow((octave - 2.7) / 0.3, 2)) + 0.4 * curve - 1.0;
        if (rough)
            v += jitter(random);
        db.push_back(v);
    }
    return db;
}

gi::Series series(const std::string& id, const std::string& label, std::uint32_t colour, float width,
                  const std::vector<double>& db)
{
    gi::Series s { id, label, {}, colour, width, true };
    s.points.reserve(db.size());
    for (std::size_t i = 0; i < db.size(); ++i)
        s.points.emplace_back(grid()[i], db[i]);
    return s;
}

// Roughness: 0 every curve smooth, 1 every curve rough, 2 only the measured
// pair rough.
gi::Frame benchFrame(int roughness)
{
    gi::Frame frame;
    const char* kinds[] = { "measured", "fitted", "predicted" };
    int curve = 0;
    for (const char* kind : kinds)
        for (const char* ear : { "left", "right" })
        {
            const std::string id = std::string(ear) + "-" + kind;
            const std::string label = std::string(ear[0] == 'l' ? "Left " : "Right ") + kind;
            const bool rough = roughness == 1 || (roughness == 2 && std::string(kind) == "measured");
            frame.series.push_back(series(id, label, ear[0] == 'l' ? 0xffffffffu : 0xffe32636u, 1.8f,
                                          levels(curve++, rough)));
        }
    gi::Series target { "target", "Target", {}, 0xff56c8ffu, 2.0f, true };
    for (int i = 0; i <= 30; ++i)
        target.points.emplace_back(20.0 * std::pow(1000.0, i / 30.0), 2.0 * std::sin(i * 0.4));
    frame.series.push_back(target);
    // The home range as the frame builder would derive it.
    std::vector<app::graphpresentation::Curve> curves;
    for (const auto& s : frame.series)
        curves.push_back(s.points);
    const auto range = app::graphpresentation::deriveDbRange(curves, 20.0, 20000.0, 3.0, 0.0);
    frame.home = { std::log10(20.0), std::log10(20000.0), range.minDb, range.maxDb };
    frame.hash = std::uint64_t(roughness) + 1;
    frame.mode = 0;
    frame.relative = true;
    return frame;
}

void prepare(app::ResponseGraph& graph, int roughness, bool optimising)
{
    graph.setSize(1440, 680);
    graph.setReviewFrame(benchFrame(roughness), "Relative level [dB]", 1);
    graph.interaction.pin = gi::Pin { "left-measured", 1000.0, std::nullopt };
    graph.setOptimising(optimising);
}

// Every iteration paints the whole graph again (its own buffered picture is
// never used), into one image as the graph's buffer would be reused.
// Arguments: rough (0 smooth, 1 all rough, 2 measured pair rough),
// optimising (0, 1).
void PaintGraph(benchmark::State& state)
{
    app::ResponseGraph graph;
    prepare(graph, int(state.range(0)), state.range(1) != 0);
    juce::Image image(juce::Image::ARGB, 1440, 680, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        graph.paint(g);
        benchmark::DoNotOptimize(image.getPixelAt(720, 340));
    }
}

// The same with a new image every time, so the first touch of its memory
// is counted too.
void PaintGraphIntoNewImage(benchmark::State& state)
{
    app::ResponseGraph graph;
    prepare(graph, int(state.range(0)), state.range(1) != 0);
    for (auto _ : state)
    {
        juce::Image image(juce::Image::ARGB, 1440, 680, false, juce::SoftwareImageType());
        juce::Graphics g(image);
        graph.paint(g);
        benchmark::DoNotOptimize(image.getPixelAt(720, 340));
    }
}
BENCHMARK(PaintGraphIntoNewImage)->ArgNames({ "rough", "optimising" })->ArgsProduct({ { 0, 1, 2 }, { 0, 1 } })->Unit(benchmark::kMillisecond);
BENCHMARK(PaintGraph)->ArgNames({ "rough", "optimising" })->ArgsProduct({ { 0, 1, 2 }, { 0, 1 } })->Unit(benchmark::kMillisecond);

// The six curves and the target alone, as pixels within the plot: stroked
// point by point as one path each, drawn without their hidden vertices in
// place, or so drawn in bands on worker threads. Arguments: rough (0, 1),
// drawn (0 stroked, 1 in place, 2 in bands).
void DrawCurves(benchmark::State& state)
{
    const auto frame = benchFrame(int(state.range(0)));
    const auto box = gi::plotBox(1440, 680);
    const auto segments = gi::visibleSegments(frame.series, frame.home, box);
    std::vector<app::curvedrawing::Curve> curves(frame.series.size());
    for (const auto& segment : segments)
    {
        auto& curve = curves[segment.seriesIndex];
        if (curve.polylines.empty())
            curve.polylines.push_back({ { float(segment.from.x), float(segment.from.y) } });
        curve.polylines[0].emplace_back(float(segment.to.x), float(segment.to.y));
    }
    for (std::size_t s = 0; s < curves.size(); ++s)
        curves[s].colour = juce::Colour(frame.series[s].colour), curves[s].width = frame.series[s].width;
    juce::Image image(juce::Image::ARGB, 1440, 680, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        g.reduceClipRegion(juce::Rectangle<double>(box.x, box.y, box.width, box.height).toNearestInt());
        if (state.range(1) != 0)
        {
            app::curvedrawing::drawCurves(g, curves, state.range(1) == 1 ? app::curvedrawing::Mode::inPlace
                                                                         : app::curvedrawing::Mode::inBands);
            benchmark::DoNotOptimize(image.getPixelAt(720, 340));
            continue;
        }
        for (const auto& curve : curves)
        {
            juce::Path path;
            path.startNewSubPath(curve.polylines[0].front());
            for (const auto& point : curve.polylines[0])
                path.lineTo(point);
            g.setColour(curve.colour);
            g.strokePath(path, juce::PathStrokeType(curve.width));
        }
        benchmark::DoNotOptimize(image.getPixelAt(720, 340));
    }
}
BENCHMARK(DrawCurves)->ArgNames({ "rough", "drawn" })->ArgsProduct({ { 0, 1 }, { 0, 1, 2 } })->Unit(benchmark::kMillisecond);

void HoverSearch(benchmark::State& state)
{
    app::ResponseGraph graph;
    prepare(graph, int(state.range(0)), false);
    std::string hovered;
    graph.onHoverChanged = [&](const std::string& id) { hovered = id; };
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent event(juce::Desktop::getInstance().getMainMouseSource(), { 700.0f, 320.0f }, {},
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &graph, &graph, now, { 700.0f, 320.0f }, now, 0,
                                 false);
    for (auto _ : state)
    {
        graph.mouseMove(event);
        benchmark::DoNotOptimize(hovered);
    }
}
BENCHMARK(HoverSearch)->ArgName("rough")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

core::FrequencyResponse response(int curve)
{
    core::FrequencyResponse r;
    r.frequency_hz = grid();
    r.magnitude_db = levels(curve, false);
    for (double db : r.magnitude_db)
        r.complex_response.emplace_back(std::pow(10.0, db / 20.0), 0.0);
    return r;
}

core::CorrectionCurve correctionCurve(int curve)
{
    core::CorrectionCurve c;
    c.frequency_hz = grid();
    c.measured_relative_db = levels(curve, false);
    c.target_db = levels(curve + 1, false);
    c.desired_correction_db = levels(curve + 2, false);
    c.predicted_corrected_db = levels(curve + 3, false);
    return c;
}

// A 5 Hz refresh hands the graph the same measurement, target, correction
// and fit again: the binding compares them in place and copies nothing.
void UnchangedBind(benchmark::State& state)
{
    core::MeasurementSession session;
    session.left.response = response(0);
    session.right.response = response(1);
    session.left.raw_recording.assign(48000 * 5, 0.1f); // recordings are never compared or copied
    session.right.raw_recording.assign(48000 * 5, 0.1f);
    session.normalization.valid = true;
    core::TargetDefinition target;
    target.hz = { 20.0, 1000.0, 20000.0 };
    target.db = { 3.0, 0.0, -6.0 };
    core::ContinuousCorrection correction;
    correction.left = correctionCurve(0);
    correction.right = correctionCurve(1);
    core::PeqFitResult fit;
    fit.left.frequency_hz = grid();
    fit.left.fitted_db = levels(4, false);
    fit.right.frequency_hz = grid();
    fit.right.fitted_db = levels(5, false);

    app::ResponseGraph graph;
    graph.setSize(1440, 680);
    graph.bindSources(&session, &target, &correction, &fit, nullptr, nullptr, 1);
    for (auto _ : state)
        graph.bindSources(&session, &target, &correction, &fit, nullptr, nullptr, 1);
}
BENCHMARK(UnchangedBind)->Unit(benchmark::kMicrosecond);

} // namespace
