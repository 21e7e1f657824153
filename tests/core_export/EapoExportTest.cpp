/*
 * Checks the export of a finished render as an Equalizer APO configuration: its exact text, the
 * conversion of shelf slopes to Q, the refusals, the saving and the choice of metadata. Metadata
 * is taken from a profile, text turns it and a render into the file's lines, and save puts those
 * lines on disk. Input that cannot be exported is refused before a file appears. Unlike the
 * calibration export, save here replaces an existing regular file, but it does so with a new file,
 * so a failed write leaves the old one intact.
 */
#include "core/dsp/Biquad.h"
#include "core/export/EapoExport.h"
#include "core/model/CaptureAggregate.h"

#include "ExportFixtures.h"
#include "tests/core_profile/ProfileFixtures.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/PrivateMount.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <regex>

namespace velmora::core {
namespace {

using testing::exportMetadata;
using testing::refusal;
using testing::readyRender;

// The preamp line stands before the first Channel line, so it applies to both ears. "Channel: R"
// is written even without filters. For the shelves the Q is derived from a slope: at -2 dB,
// 1.003334 is what a slope of 2 gives.
TEST(EapoExport, WritesTheHeaderPreampAndBothChannelsEvenWithAnEmptyRightEar) {
    EXPECT_EQ(EapoExport::text(readyRender(), exportMetadata()),
              "# Velmora Equalizer APO export\n"
              "# format: eapo-peq-v1.1\n"
              "# profile_id: profile-1\n"
              "# run_id: run-2\n"
              "# revision_id: revision-5\n"
              "# correction_policy_id: qmx-rolling-disc-envelope-radius6-test-v3\n"
              "# render_id: render-7\n"
              "# render_version: tavuno-ready-v2\n"
              "# created_utc: 2026-12-17T12:00:00Z\n"
              "Preamp: -4.250000 dB\n"
              "Channel: L\n"
              "Filter 1: ON PK Fc 1000.000000 Hz Gain 3.000000 dB Q 1.410000\n"
              "Filter 2: ON LSC Fc 105.000000 Hz Gain 6.000000 dB Q 0.707107\n"
              "Filter 3: ON HSC Fc 10000.000000 Hz Gain -2.000000 dB Q 1.003334\n"
              "Channel: R\n");
}

TEST(EapoExport, AnAverageAddsItsLinesAndTheRightEarCountsFromOne) {
    RenderRecord render = readyRender();
    // The second filter has type value 7 and is written as HSC: what is neither peaking nor a low
    // shelf is treated as a high shelf. Its 1.0 is therefore read as a slope and becomes Q
    // 0.707107, while the peaking filter's 0.8 is written unchanged.
    render.materialized.right.filters = {{FilterType::Peaking, 250.0, -1.5, 0.8},
                                         {FilterType(7), 8000.0, 1.0, 1.0}};
    EapoExportMetadata m = exportMetadata();
    m.aggregate_id = "average-1";
    m.aggregation_method = "equal-weight-user-selected-db-mean-v2";
    m.selection_fingerprint = "fp-9";
    m.source_captures = {"left-attempt-1", "right-attempt-2"};
    const std::string text = EapoExport::text(render, m);
    // The average's lines come between the preamp and the first channel, not with the other
    // comment lines at the top.
    EXPECT_NE(text.find("Preamp: -4.250000 dB\n"
                        "# aggregate_id: average-1\n"
                        "# aggregation_method: equal-weight-user-selected-db-mean-v2\n"
                        "# selection_fingerprint: fp-9\n"
                        "# source_captures: left-attempt-1 right-attempt-2\n"
                        "Channel: L\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with("Channel: R\n"
                               "Filter 1: ON PK Fc 250.000000 Hz Gain -1.500000 dB Q 0.800000\n"
                               "Filter 2: ON HSC Fc 8000.000000 Hz Gain 1.000000 dB Q 0.707107\n"))
        << text;

    // With no captures the line is still written, and it ends at the colon without a trailing
    // space.
    m.source_captures.clear();
    EXPECT_NE(EapoExport::text(render, m).find("# selection_fingerprint: fp-9\n# source_captures:\nChannel: L\n"),
              std::string::npos);
}

// The Q written for a shelf must give the same filter as our own slope-based
// shelf: a Q-form cookbook shelf built here from the written Q is compared with it.
TEST(EapoExport, ShelfQReproducesTheSlopeShelfAndHoldsTheSlopeToItsRange) {
    struct Case {
        FilterType type;
        double gain;
        double slope;
        const char* q;  // as written; slopes outside 0.1..2 count as the nearest end
    };
    // The expected values follow 1/Q² = (A + 1/A)(1/S - 1) + 2 with A = 10^(gain/40). For slope 1
    // the first term vanishes, so Q is 0.707107 at any gain. At 0 dB and slope 0.5 the sum is 2 *
    // 1 + 2 = 4, so Q is 0.5. A and 1/A trade places when the gain changes sign, so +6 dB at slope
    // 2 and -6 dB at slope 3, held to 2, give the same Q.
    const Case cases[] = {
        {FilterType::LowShelf, 6.0, 1.0, "0.707107"},    {FilterType::LowShelf, -12.0, 1.0, "0.707107"},
        {FilterType::LowShelf, 0.0, 2.0, "1.000000"},    {FilterType::HighShelf, 0.0, 0.5, "0.500000"},
        {FilterType::HighShelf, 0.0, 0.1, "0.223607"},   {FilterType::HighShelf, 0.0, 0.05, "0.223607"},
        {FilterType::HighShelf, 6.0, 2.0, "1.031554"},   {FilterType::LowShelf, -6.0, 3.0, "1.031554"},
        {FilterType::LowShelf, 12.0, 0.5, "0.471591"},
    };
    for (const Case& c : cases) {
        RenderRecord render = readyRender();
        // The single filter replaces all the left ones and the right ear is empty, so the first Q
        // the pattern finds belongs to this shelf.
        render.materialized.left.filters = {{c.type, 1500.0, c.gain, c.slope}};
        const std::string text = EapoExport::text(render, exportMetadata());
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, std::regex("Q ([0-9.]+)\n"))) << text;
        EXPECT_EQ(m[1].str(), c.q) << c.gain << " dB, slope " << c.slope;

        const double fs = 48000.0, q = std::stod(m[1].str());
        const double A = std::pow(10.0, c.gain / 40.0), w0 = 2.0 * std::numbers::pi * 1500.0 / fs;
        const double cw = std::cos(w0), k = 2.0 * std::sqrt(A) * std::sin(w0) / (2.0 * q);
        // The low and high shelf formulas differ just in the sign of certain terms, so one
        // expression with this factor serves both.
        const double sign = c.type == FilterType::LowShelf ? -1.0 : 1.0;
        const double expected[6] = {A * ((A + 1) + sign * (A - 1) * cw + k), -2.0 * sign * A * ((A - 1) + sign * (A + 1) * cw),
                                    A * ((A + 1) + sign * (A - 1) * cw - k), (A + 1) - sign * (A - 1) * cw + k,
                                    2.0 * sign * ((A - 1) - sign * (A + 1) * cw), (A + 1) - sign * (A - 1) * cw - k};
        // The slope is passed as given, so the cases 0.05 and 3.0 match only if this function
        // holds slopes to the same range as the exporter.
        const auto ours = detail::cookbookCoefficients(static_cast<int>(c.type), 1500.0, c.gain, c.slope, fs);
        const double actual[6] = {ours.b0, ours.b1, ours.b2, ours.a0, ours.a1, ours.a2};
        // Coefficients describe the same filter when they differ by a common factor, so both sets
        // are divided by their a0 first. The tolerance leaves room for Q having been rounded to
        // six decimals.
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(actual[i] / ours.a0, expected[i] / expected[3], 2e-6) << "coefficient " << i << ", slope " << c.slope;
    }
}

TEST(EapoExport, RefusesWhatCannotBeExportedAndCreatesNoFile) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::function<void(RenderRecord&, EapoExportMetadata&)> change;
        const char* message;
    };
    // A line break inside a value would begin a new line in the file, so "x\nPreamp: 20 dB" would
    // turn from a comment into a setting. The last case has a finite gain, but 10^(1e6/40)
    // overflows a double, so the derived Q has to be checked as well as the inputs.
    const Case cases[] = {
        {"quick fit", [](RenderRecord& r, EapoExportMetadata&) { r.materialized.version = "tavuno-quick-v1"; },
         "EQ is provisional. Wait until Ready before exporting."},
        {"optimising fit", [](RenderRecord& r, EapoExportMetadata&) { r.materialized.version = "tavuno-optimising-v1"; },
         "EQ is provisional. Wait until Ready before exporting."},
        {"no render id", [](RenderRecord& r, EapoExportMetadata&) { r.render_id.clear(); },
         "EAPO export requires an identified final Render"},
        {"no correction id", [](RenderRecord& r, EapoExportMetadata&) { r.correction_id.clear(); },
         "EAPO export requires an identified final Render"},
        {"LF in profile id", [](RenderRecord&, EapoExportMetadata& m) { m.profile_id = "a\nChannel: L"; },
         "EAPO export text contains a line break"},
        {"CR in render version", [](RenderRecord& r, EapoExportMetadata&) { r.render_version = "v\r"; },
         "EAPO export text contains a line break"},
        {"LF in a source capture",
         [](RenderRecord&, EapoExportMetadata& m) {
             // The captures are listed among the lines of an average, so the case needs an
             // aggregate id too.
             m.aggregate_id = "average-1";
             m.source_captures = {"ok", "x\nPreamp: 20 dB"};
         },
         "EAPO export text contains a line break"},
        {"NaN preamp", [nan](RenderRecord& r, EapoExportMetadata&) { r.common_preamp_db = nan; },
         "EAPO export requires finite filter values"},
        {"infinite frequency", [inf](RenderRecord& r, EapoExportMetadata&) { r.materialized.left.filters[0].frequency_hz = inf; },
         "EAPO export requires finite filter values"},
        {"NaN right gain",
         [nan](RenderRecord& r, EapoExportMetadata&) { r.materialized.right.filters = {{FilterType::Peaking, 100, nan, 1}}; },
         "EAPO export requires finite filter values"},
        {"NaN q", [nan](RenderRecord& r, EapoExportMetadata&) { r.materialized.left.filters[0].q = nan; },
         "EAPO export requires finite filter values"},
        {"shelf gain too large for a Q", [](RenderRecord& r, EapoExportMetadata&) { r.materialized.left.filters[1].gain_db = 1e6; },
         "EAPO export requires finite filter values"},
    };
    testing::TempFolder folder;
    for (const Case& c : cases) {
        // Render and metadata are built anew for every case, so one change cannot cause the
        // refusal expected of the next.
        RenderRecord render = readyRender();
        EapoExportMetadata metadata = exportMetadata();
        c.change(render, metadata);
        const auto path = folder.path() / "Velmora-calibration.txt";
        EXPECT_EQ(refusal([&] { EapoExport::save(path, render, metadata); }), c.message) << c.name;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    }
    RenderRecord provisional = readyRender();
    provisional.materialized.version = "tavuno-optimising-v1";
    // std::invalid_argument derives from std::logic_error, so this check would accept either; the
    // one for the missing render id below is the stricter of the two.
    EXPECT_THROW(EapoExport::text(provisional, exportMetadata()), std::logic_error);
    provisional = readyRender();
    provisional.render_id.clear();
    EXPECT_THROW(EapoExport::text(provisional, exportMetadata()), std::invalid_argument);
}

TEST(EapoExport, SaveWritesTheTextAndReportsFilesItCannotWrite) {
    testing::TempFolder folder;
    const auto path = folder.path() / "Velmora-calibration.txt";
    testing::writeBytes(path, std::string(100000, 'x'));  // an existing longer file is replaced whole
    const auto other = folder.path() / "other-name.txt";
    // Both names now refer to the same file. Had save written into it in place, the new text would
    // show under the second name; the old content there proves that save put a new file under the
    // first name.
    std::filesystem::create_hard_link(path, other);
    EapoExport::save(path, readyRender(), exportMetadata());
    EXPECT_EQ(testing::readBytes(path), EapoExport::text(readyRender(), exportMetadata()));
    EXPECT_EQ(testing::readBytes(other), std::string(100000, 'x')) << "never written through another name";

    // A file that may not grow leaves the earlier export as it was, and nothing beside it.
    {
        const test::FileSizeLimit disk(16);
        EXPECT_EQ(refusal([&] { EapoExport::save(other, readyRender(), exportMetadata()); }),
                  "Cannot write " + other.string() + ": File too large");
    }
    EXPECT_EQ(testing::readBytes(other), std::string(100000, 'x'));
    // Two entries are the export and its former second name, so no partly written helper file
    // stayed in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()), 2);

    const auto missing = folder.path() / "no-such-folder" / "eq.txt";
    EXPECT_EQ(refusal([&] { EapoExport::save(missing, readyRender(), exportMetadata()); }),
              "Cannot create " + missing.string() + ": No such file or directory");
    // A device is turned away for what it is, before any write could fail for lack of space.
    EXPECT_EQ(refusal([&] { EapoExport::save("/dev/full", readyRender(), exportMetadata()); }),
              "Cannot create /dev/full: it is not a regular file");
}

TEST(EapoExport, AFullDiskAndAReadOnlyFolderAreToldApartByTheirCause) {
    testing::TempFolder folder;
    const auto path = folder.path() / "Velmora-calibration.txt";
    // Returns the error text, so that the same export can run under both mounts below and hand its
    // result back.
    const auto exportThere = [&] { return refusal([&] { EapoExport::save(path, readyRender(), exportMetadata()); }); };
    const auto full = test::inPrivateMount(folder.path(), {}, [&] {
        test::fillUp(folder.path());
        return exportThere();
    });
    // An empty result means that the mount could not be set up, not that the export passed. This
    // check must come before the result is dereferenced.
    if (!full) GTEST_SKIP() << "this machine gives no user and mount namespace for a small file system";
    const auto readOnly = test::inPrivateMount(folder.path(), {.readOnly = true}, exportThere);
    // On the full disk the failure comes while writing the data, hence "Cannot write"; on the
    // read-only one no file can be made at all, hence "Cannot create".
    EXPECT_EQ(*full, "Cannot write " + path.string() + ": No space left on device");
    EXPECT_EQ(readOnly, "Cannot create " + path.string() + ": Read-only file system");
}

TEST(EapoExport, MetadataComesFromTheNewestRevisionOfTheAcceptedRunAndRender) {
    CalibrationProfile p = testing::fixtureProfile();
    // Revision-2 belongs to the same run and render as the first revision, while revision-3 is
    // newer but belongs to render-0. The expected answer is revision-2, so taking the last entry
    // or the first match would both fail.
    ProfileRevision later = p.revisions.front();
    later.revision_id = "revision-2";
    ProfileRevision other = later;
    other.revision_id = "revision-3";
    other.render_id = "render-0";  // another render of the run
    p.renders.push_back(p.renders.front());
    p.renders.back().render_id = "render-0";
    p.revisions.push_back(later);
    p.revisions.push_back(other);

    EapoExportMetadata m = EapoExport::metadataFor(p, "2026-12-18T08:00:00Z");
    EXPECT_EQ(m.profile_id, "profile-1");
    EXPECT_EQ(m.run_id, "run-1");
    EXPECT_EQ(m.revision_id, "revision-2");
    EXPECT_EQ(m.correction_policy_id, "qmx-correction-v1.0");
    EXPECT_EQ(m.created_utc, "2026-12-18T08:00:00Z");
    EXPECT_TRUE(m.aggregate_id.empty());
    EXPECT_TRUE(m.source_captures.empty());

    // The same profile now carries an average, so the fields that were empty above are filled from
    // it, including one source capture per ear.
    const auto average = testing::attachAverage(p);
    m = EapoExport::metadataFor(p, "2026-12-18T08:00:00Z");
    EXPECT_EQ(m.aggregate_id, "average-1");
    EXPECT_EQ(m.aggregation_method, "equal-weight-user-selected-db-mean-v2");
    EXPECT_EQ(m.selection_fingerprint, average->selection_fingerprint);
    EXPECT_EQ(m.source_captures, (std::vector<std::string>{"left-attempt-1", "right-attempt-1"}));

    // What remains is the revision of render-0, which does not match the accepted render, so there
    // is no revision id to export.
    p.revisions = {other};
    EXPECT_EQ(refusal([&] { EapoExport::metadataFor(p, "now"); }), "Current accepted Render has no matching profile revision.");
    // The revisions still do not match, yet the message is now about the run: the accepted run is
    // looked up before its revision.
    p.current_accepted_run_id.clear();
    EXPECT_EQ(refusal([&] { EapoExport::metadataFor(p, "now"); }), "Calibration profile has no current accepted run");
}

}  // namespace
}  // namespace velmora::core
