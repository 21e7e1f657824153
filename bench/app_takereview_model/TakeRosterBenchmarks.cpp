/*
 * Times four uses of a synthetic take history: refreshing the roster, building the review texts,
 * and passing the roster through its state and through its document text. Each benchmark builds
 * its own project before the timed loop, so the setup is not counted. The two round trips restore
 * into the roster they write from, so an iteration works on what the one before it restored.
 */
#include "app/takereview/ReviewTexts.h"
#include "app/takereview/RosterDocument.h"
#include "app/takereview/TakeRoster.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::app::takereview;

namespace {

// 200 takes (half per ear, each with a provenance so aliases are looked for)
// and 2,000 selection events, as a long-used project would hold them, with a
// full list-edit undo stack (each snapshot holds the whole history) or none.
struct Project {
    explicit Project(int snapshots = 32) : roster(clock()) {
        for (int i = 0; i < 200; ++i) {
            core::CaptureRecord r;
            r.capture_id = "capture-" + std::to_string(i);
            r.side = static_cast<core::CaptureSide>(i % 2);
            r.timestamp_utc = "2024-05-01T10:" + std::to_string(10 + i / 60) + ":" + std::to_string(10 + i % 60) + "Z";
            r.attempt_index = static_cast<std::uint32_t>(i);
            r.artifacts.raw_recording = "captures/" + r.capture_id + "/raw.wav";
            r.provenance = core::CaptureProvenance{};
            r.provenance->captureId = r.capture_id;
            r.provenance->startedUtc = r.timestamp_utc;
            takes.push_back(r);
            // Resolutions run parallel to the takes, one per index. Every seventh take, from 0 to
            // 196, gets false as its second flag, which makes 29 of the 200.
            resolutions.push_back({true, i % 7 != 0, "Loaded measurement", {}, {}});
        }
        RosterTables t;
        // The events cycle through the takes, so each take gets ten. Every third event excludes,
        // and since 200 is not a multiple of 3 a take's own events mix both actions: take 0 is
        // excluded by event 0, included by 200 and 400, and excluded again by 600.
        for (int e = 0; e < 2000; ++e)
            t.events.push_back({"event-" + std::to_string(e), takes[static_cast<std::size_t>(e % 200)].capture_id,
                                "2024-05-01T12:00:00Z", e % 3 ? "include" : "exclude", "Explicit take selection",
                                "Tavuno measurement takes"});
        for (int i = 0; i < 200; i += 9)
            t.titles[takes[static_cast<std::size_t>(i)].capture_id] = "Take with a title " + std::to_string(i);
        roster.restore(t, std::nullopt);
        int selected = 3;
        roster.refresh(takes, selected, sources, true);
        // The snapshots come last, so that each one holds the filled history and not an empty
        // roster.
        for (int n = 0; n < snapshots; ++n)
            roster.rememberEdit();
    }

    // Gives ids "1", "2" and so on, and a fixed time, so runs repeat exactly. The counter is
    // shared because copies of the function must continue one count instead of each starting
    // again.
    static RosterClock clock() {
        auto counter = std::make_shared<int>(0);
        return {[counter] { return std::to_string(++*counter); }, [] { return std::string("2024-05-01T12:34:56Z"); }};
    }

    std::vector<core::CaptureRecord> takes;
    std::vector<core::CaptureResolution> resolutions;
    TakeRoster roster;
    IdSet sources{"capture-1", "capture-2"};
};

void rosterRefresh(benchmark::State& state) {
    Project p;
    for (auto _ : state) {
        // Set anew in each iteration, so every refresh starts from take 3 whatever the call does
        // to the variable.
        int selected = 3;
        benchmark::DoNotOptimize(p.roster.refresh(p.takes, selected, p.sources, true));
    }
}
BENCHMARK(rosterRefresh)->Unit(benchmark::kMicrosecond);

// Everything a page refresh asks of the text builders.
void reviewTexts(benchmark::State& state) {
    Project p;
    ReviewTextState s;
    s.takes = p.takes;
    s.resolutions = p.resolutions;
    // The roster and the source ids go in by address, so the project must outlive this state.
    s.roster = &p.roster;
    s.currentSourceIds = &p.sources;
    s.loaded = true;
    s.selectedTake = 4;
    for (auto _ : state) {
        // The order follows the data: the counts feed the headline, and the guide needs the
        // headline and both details texts.
        const auto counts = countTakes(s);
        const auto headline = chooseHeadline(s, counts);
        const auto details = takeDetailsText(s);
        const auto page = pageDetailsText(s);
        benchmark::DoNotOptimize(countsText(s, counts));
        benchmark::DoNotOptimize(actionStates(s, counts));
        benchmark::DoNotOptimize(guideTexts(s, headline, details, page));
        benchmark::DoNotOptimize(graphStatusText(s, counts));
    }
}
BENCHMARK(reviewTexts)->Unit(benchmark::kMicrosecond);

// rosterState() and restoreRoster, as every page rebuild does.
void stateAndRestore(benchmark::State& state) {
    Project p(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto written = rosterState(p.roster);
        benchmark::DoNotOptimize(restoreRoster(p.roster, written));
    }
}
BENCHMARK(stateAndRestore)->Arg(0)->Arg(32)->Unit(benchmark::kMillisecond);

// The document through its text, as a project save and reopen do.
void documentTextRoundTrip(benchmark::State& state) {
    Project p(static_cast<int>(state.range(0)));
    const auto text = rosterDocumentText(rosterState(p.roster)).toStdString();
    state.counters["bytes"] = static_cast<double>(text.size());
    for (auto _ : state) {
        // The text is written once before the loop, so each iteration parses the same bytes.
        const auto read = readRosterDocumentText(text);
        benchmark::DoNotOptimize(restoreRoster(p.roster, read.state));
        benchmark::DoNotOptimize(rosterDocumentText(rosterState(p.roster)));
    }
}
BENCHMARK(documentTextRoundTrip)->Arg(0)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace
