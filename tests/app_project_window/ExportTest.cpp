// The Export menu on the simulated rig: the measured response as CSV, the EQ
// as an Equalizer APO configuration only once it is Ready, and the
// calibration export a saved project carries only then.
#include "tests/app_project_window/ProjectWindowFixture.h"

#include "core/profile/ProfileDomain.h"

#include <cmath>
#include <future>
#include <regex>

namespace velmora::app::testing
{
namespace
{

using guidepresentation::GuideOperation;

struct MenuItem
{
    int id;
    std::string text;
    bool enabled;
};

// The items are copied out in menu order, so the result holds nothing of the menu and a test can
// index it.
std::vector<MenuItem> itemsOf(const juce::PopupMenu& menu)
{
    std::vector<MenuItem> items;
    for (juce::PopupMenu::MenuItemIterator i(menu); i.next();)
        items.push_back({ i.getItem().itemID, i.getItem().text.toStdString(), i.getItem().isEnabled });
    return items;
}

// Cuts the text at each `end` and drops the terminator. "a\r\nb\r\n" with "\r\n" is cut at 1 and
// 4, `start` ends at 6, the text's size, and the lines are "a" and "b". Text after the last
// terminator is not returned but fails the check below. `end` must not be empty, or `start` would
// never advance.
std::vector<std::string> linesOf(const std::string& text, const std::string& end)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(end, start)) != std::string::npos; start = at + end.size())
        lines.push_back(text.substr(start, at - start));
    EXPECT_EQ(start, text.size()) << "every line ends with its line end";
    return lines;
}

// The escaped bytes are one UTF-8 character, to match toStdString(). The space after the last
// escape also ends it: a hex digit there would be read as part of the escape.
const std::string notReadyText = "EQ \xe2\x80\x94 available when Ready";

class Export : public ProjectWindowTest
{
protected:
    void expectMenu(bool measurement, bool eq)
    {
        const auto items = itemsOf(w().exportMenu());
        // A wrong count leaves only this helper, before the indexing below; the calling test goes
        // on.
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].id, 1);
        EXPECT_EQ(items[0].text, "Measurement...");
        EXPECT_EQ(items[0].enabled, measurement);
        EXPECT_EQ(items[1].id, 2);
        EXPECT_EQ(items[1].text, eq ? "EQ..." : notReadyText);
        EXPECT_EQ(items[1].enabled, eq);
    }

    // The guide's line after exporting through the menu, as the person reads it in full.
    ::testing::AssertionResult exportShows(int item, const fs::path& file, const std::string& sentence)
    {
        // The file is set first, because choosing the item is what asks for one.
        choose(file);
        w().chooseExportItem(item);
        return shows(sentence);
    }
};

TEST_F(Export, WithoutMeasurementsNothingCanBeExported)
{
    expectMenu(false, false);
    // The item is chosen although the menu shows it disabled, so this reaches the refusal behind
    // the menu as well.
    EXPECT_TRUE(exportShows(1, scratch / "empty.csv", "Measurement export failed: No measured response is available."));
    EXPECT_FALSE(fs::exists(scratch / "empty.csv"));
    // Run twice below, once for the exception's type and once for its text.
    const auto refuse = [this] { w().exportCalibrationTo(fileOf(scratch / "eq.txt")); };
    EXPECT_THROW(refuse(), std::logic_error);
    EXPECT_EQ(refusal(refuse), "Wait until the current EQ is Ready before exporting.");
    EXPECT_FALSE(fs::exists(scratch / "eq.txt"));
}

TEST_F(Export, TheMeasurementAlwaysAndTheEqOnlyWhenReady)
{
    // Refinement waits for the test, so the optimising EQ can be looked at.
    auto gate = std::make_shared<std::promise<void>>();
    // A shared future can be copied into the job and waited on by several jobs. Once the gate is
    // open it stays open, so a refinement started later in the test is not held.
    std::shared_future<void> opened = gate->get_future().share();
    w().refinementJobBody_ = [opened](std::shared_ptr<RefinementMailbox> mailbox, core::ContinuousCorrection correction,
                                      core::PeqFitResult fit, double rate) {
        // If an ASSERT leaves the test before the gate is opened, destroying the promise also
        // makes the future ready, so this wait ends instead of hanging the job.
        opened.wait();
        runRefinement(std::move(mailbox), std::move(correction), std::move(fit), rate);
    };

    chooseRigDevices();
    ASSERT_TRUE(checkSetup());
    ASSERT_TRUE(measurePair());
    ASSERT_TRUE(waitFor([this] { return !flags().previewRunning; }));
    expectMenu(true, false);

    // The measured response, with the microphones removed, on one line per grid frequency.
    const fs::path csv = scratch / "measured.csv";
    EXPECT_TRUE(exportShows(1, csv, "Measurement exported. Levels are unsmoothed; available QMX calibration is included."));
    EXPECT_EQ(fileRequests.back().title, "Export measured response (unsmoothed dB)");
    EXPECT_EQ(fileRequests.back().start.getFileName(), "Tavuno-measurement.csv");
    EXPECT_EQ(fileRequests.back().patterns, "*.csv");
    // The expected values are the calibrated ones; the uncorrected session serves only as the
    // contrast in the loop's last check.
    const auto calibrated = Access::calibratedSession(w());
    ASSERT_TRUE(calibrated.has_value());
    const auto lines = linesOf(readBytes(csv), "\r\n");
    // One header line plus a row per frequency. The left grid serves for both ears, since the file
    // has a single frequency column.
    ASSERT_EQ(lines.size(), calibrated->left.response.frequency_hz.size() + 1);
    EXPECT_EQ(lines[0], "frequency_hz,left_measured_db,right_measured_db");
    // Exactly twelve decimals in every column, which also rules out exponents and "nan". Rounding
    // there is off by at most 5e-13, within the 1e-12 allowed for levels. Frequencies get 1e-9,
    // because doubles near 20000 are already about 3.6e-12 apart.
    const std::regex row("(-?[0-9]+\\.[0-9]{12}),(-?[0-9]+\\.[0-9]{12}),(-?[0-9]+\\.[0-9]{12})");
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i + 1], m, row)) << lines[i + 1];
        EXPECT_NEAR(std::stod(m[1]), calibrated->left.response.frequency_hz[i], 1e-9);
        EXPECT_NEAR(std::stod(m[2]), calibrated->left.response.magnitude_db[i], 1e-12);
        EXPECT_NEAR(std::stod(m[3]), calibrated->right.response.magnitude_db[i], 1e-12);
        // Without this, the checks above would also pass if the calibrated session were just the
        // recorded one.
        EXPECT_NE(calibrated->left.response.magnitude_db[i], state().workflow.session().measurement.left.response.magnitude_db[i]);
    }

    // Not Ready: the menu item does nothing, and no file is asked for.
    const auto requests = fileRequests.size();
    w().chooseExportItem(2);
    EXPECT_EQ(fileRequests.size(), requests);

    // Optimising: still not Ready, and a save carries no calibration export.
    w().requestEqUpdate();
    // The EQ is applied before it is refined; the closed gate keeps it in this state for the
    // checks that follow.
    ASSERT_TRUE(waitFor([this] { return flags().eqApplied; }));
    EXPECT_TRUE(state().optimising);
    expectMenu(true, false);
    fs::path optimisingFolder = scratch / "optimising";
    // Saved before the gate opens, because the end of the test opens this folder again as an
    // unfinished project.
    w().saveMeasurementTo(fileOf(optimisingFolder));
    EXPECT_TRUE(fs::is_regular_file(optimisingFolder / "profile.json"));
    EXPECT_FALSE(fs::exists(optimisingFolder / "calibration.json"));
    EXPECT_FALSE(fs::exists(optimisingFolder / "calibration.txt"));

    gate->set_value();
    ASSERT_TRUE(waitFor([this] { return w().eqReady(); })) << state().eqStatus;
    expectMenu(true, true);

    // Ready: the accepted render, filter for filter, under the profile's identities.
    const fs::path eapo = scratch / "Velmora-calibration.txt";
    EXPECT_TRUE(exportShows(2, eapo, "EQ exported as an Equalizer APO configuration. Tavuno playback is unchanged."));
    EXPECT_EQ(fileRequests.back().title, "Export Velmora calibration");
    EXPECT_EQ(fileRequests.back().start.getFileName(), "Velmora-calibration.txt");
    const auto s = state();
    const auto accepted = core::ProfileDomain::resolveCurrentAccepted(*s.profile);
    const auto text = readBytes(eapo);
    // The CSV ends its lines with "\r\n", this file with "\n" alone. Splitting at "\n" would leave
    // a stray '\r' inside the lines, so it is ruled out first.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    const auto exported = linesOf(text, "\n");
    // Keeps the fixed header indices below, up to 8, in range.
    ASSERT_GE(exported.size(), 12u);
    EXPECT_EQ(exported[0], "# Velmora Equalizer APO export");
    EXPECT_EQ(exported[2], "# profile_id: " + s.profile->profile_id);
    EXPECT_EQ(exported[3], "# run_id: " + accepted.run.run_id);
    EXPECT_EQ(exported[6], "# render_id: " + accepted.render.render_id);
    EXPECT_EQ(exported[8], "# created_utc: " + s.workflow.session().exportedUtc);
    const std::regex filter("Filter ([0-9]+): ON (PK|LSC|HSC) Fc (-?[0-9.]+) Hz Gain (-?[0-9.]+) dB Q (-?[0-9.]+)");
    std::size_t filters = 0;
    bool right = false;
    int expectedNumber = 1;
    for (const auto& line : exported)
    {
        // Filters before this line are compared with the left list, those after it with the right.
        // The numbering starts again at 1 for the right channel.
        if (line == "Channel: R")
        {
            right = true;
            expectedNumber = 1;
        }
        std::smatch m;
        if (!std::regex_match(line, m, filter))
            continue;
        const auto& list = (right ? accepted.render.materialized.right : accepted.render.materialized.left).filters;
        // The file counts from 1, so "Filter 3" is index 2. A "Filter 0" would give -1, which
        // becomes a huge unsigned value and is stopped by the ASSERT_LT.
        const auto index = static_cast<std::size_t>(std::stoi(m[1]) - 1);
        EXPECT_EQ(std::stoi(m[1]), expectedNumber++);
        ASSERT_LT(index, list.size());
        // 5e-7 is half a unit of the sixth decimal: 1000.1234564 written as 1000.123456 is off by
        // 4e-7 and passes.
        EXPECT_NEAR(std::stod(m[3]), list[index].frequency_hz, 5e-7);
        EXPECT_NEAR(std::stod(m[4]), list[index].gain_db, 5e-7);
        // Q is compared for peaking filters only; for the other types the pattern just requires
        // that a number is there.
        if (list[index].type == core::FilterType::Peaking)
        {
            EXPECT_NEAR(std::stod(m[5]), list[index].q, 5e-7);
        }
        ++filters;
    }
    // Consecutive numbers alone would not show filters missing from the end of a channel; the
    // total does.
    EXPECT_EQ(filters, accepted.render.materialized.left.filters.size() + accepted.render.materialized.right.filters.size());

    // A destination that cannot be written is refused with its path and why.
    const fs::path nowhere = scratch / "missing" / "eq.txt";
    // The folder "missing" is never created, so the system's own text for ENOENT ends the
    // sentence.
    const std::string refusal = "Cannot create " + nowhere.string() + ": No such file or directory";
    EXPECT_TRUE(exportShows(2, nowhere,
                            "Export failed: " + refusal
                                + ". Choose a destination and try again; files may be partially written."));

    // Ready: the saved project carries the calibration export.
    const fs::path readyFolder = scratch / "ready";
    w().saveMeasurementTo(fileOf(readyFolder));
    // Only the start is compared, so "schema" has to stay the first key, indented by two spaces.
    EXPECT_TRUE(readBytes(readyFolder / "calibration.json").starts_with("{\n  \"schema\": \"velmora-calibration-export-v1\",\n"));
    EXPECT_TRUE(readBytes(readyFolder / "calibration.txt").starts_with("Velmora calibration\n"));

    // The project saved while optimising, opened in place: optimisation resumes,
    // export waits for Ready again, and the workspace names no document.
    choose(optimisingFolder);
    // The gate is already open, so the resumed refinement runs through and the last wait can end.
    w().loadMeasurement();
    EXPECT_TRUE(shows("Unfinished EQ restored. Optimisation resumes; export is unavailable until Ready."));
    EXPECT_TRUE(state().optimising);
    EXPECT_EQ(Access::currentDocument(w()), juce::File());
    // An archive would be unpacked into a "document-" folder; a folder opened in place must not
    // leave one.
    EXPECT_TRUE(foldersStartingWith(workspaces(), "document-").empty());
    expectMenu(true, false);
    ASSERT_TRUE(waitFor([this] { return w().eqReady(); })) << state().eqStatus;
}

} // namespace
} // namespace velmora::app::testing
