/*
 * Prepares the input files of the end-to-end road and judges the files the application leaves
 * behind. The paths and target curves come first, as the steps in the window load and save through
 * them. After a save, the archive is unpacked, hashed, sealed and loaded, and what it holds is
 * returned. That result then serves as the reference for the exported EQ file and for the reopened
 * project. Most checks record a failure and carry on, so one run can report several.
 */
#include "tests/app_e2e/RoadChecks.h"

#include "app/project/TavunoDocument.h"
#include "app/review/SealedNativeInventory.h"
#include "core/evidence/CaptureAggregation.h"
#include "core/evidence/Sha256.h"
#include "core/profile/ProfileDomain.h"
#include "core/profile/ProfilePersistence.h"

#include "tests/app_project/ProjectTestSupport.h"

#include <fstream>
#include <regex>
#include <sstream>

namespace velmora::app::e2e
{

namespace
{

void writeText(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // anyone reads the file. Binary mode keeps the line ends as written.
    std::ofstream(file, std::ios::binary) << text;
}

// A person's target: a gentle tilt from 20 Hz to 20 kHz.
std::string targetCsv(double lastHz)
{
    std::ostringstream csv;
    csv << "frequency_hz,target_db\n";
    for (double f = 20.0; f <= lastHz * 1.0001; f *= 1.25)
        csv << f << "," << 2.0 - 1.5 * std::log10(f / 20.0) << "\n";
    // Steps of 1.25 from 20 Hz reach about 16156 Hz and would next land on about 20195 Hz, past
    // the limit. The end point is therefore added by hand, at 2 - 1.5 * 3 = -2.5 dB. The short
    // target gets no such row and so leaves the top of the range open.
    if (lastHz >= 20000.0)
        csv << 20000 << "," << 2.0 - 1.5 * 3.0 << "\n";
    return csv.str();
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
    {
        // Dropping the carriage return lets files with Windows or Unix line ends compare alike.
        // Blank lines inside the text are kept.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

// The file's Q: a shelf's slope S becomes the Q of the same cookbook section,
// 1/Q = sqrt((A + 1/A)(1/S - 1) + 2) with A = 10^(gain/40).
double exportedQ(const core::PeqFilter& filter)
{
    if (filter.type == core::FilterType::Peaking)
        return filter.q;
    // A slope of 1 gives 0.707 whatever the gain. With 6 dB and a slope of 0.5, A + 1/A is about
    // 2.12, the root is taken of 4.12, and the Q is about 0.493.
    const double a = std::pow(10.0, filter.gain_db / 40.0);
    const double slope = std::clamp(filter.q, 0.1, 2.0);
    return 1.0 / std::sqrt((a + 1.0 / a) * (1.0 / slope - 1.0) + 2.0);
}

} // namespace

RoadFiles::RoadFiles(const ScratchHome& home)
{
    // A fresh home without ~/Documents: the project and export choosers
    // propose the home folder, and the road saves where they propose.
    const auto homeFolder = home.documents().parent_path();
    project = homeFolder / "My headphones.vltavuno";
    damaged = home.path() / "downloads" / "Damaged copy.vltavuno";
    myTarget = home.path() / "targets" / "My target.csv";
    shortTarget = home.path() / "targets" / "Short target.csv";
    eqExport = homeFolder / "Velmora-calibration.txt";
    csvExport = homeFolder / "Tavuno-measurement.csv";
    workspaceAtSave = home.path() / "workspace-at-save.txt";
    leftCalibration = fs::path(VELMORA_SAMPLES_DIR) / "QMX-24117_L.txt";
    rightCalibration = fs::path(VELMORA_SAMPLES_DIR) / "QMX-24118_R.txt";
    writeText(myTarget, targetCsv(20000.0));
    writeText(shortTarget, targetCsv(16000.0));
    // Only the folder is made here. The damaged copy itself is written later from the saved
    // project, once there is one to damage.
    fs::create_directories(damaged.parent_path());
}

SavedProject checkSavedProject(const fs::path& archive, const fs::path& workspaces)
{
    SavedProject saved;
    fs::create_directories(workspaces);
    const auto folder = fs::path(TavunoDocument::unpack(juce::File(archive.string()), juce::File(workspaces.string()))
                                     .getFullPathName()
                                     .toStdString());

    // Every file the manifest names, hashed again here.
    juce::var manifest;
    // The manifest is read straight from the archive, not from the unpacked folder. If it is
    // missing, the variable stays void and the array below is null.
    for (const auto& [name, bytes] : testing::zipEntries(archive))
        if (name == "tavuno.json")
            manifest = juce::JSON::parse(juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size())));
    const auto* entries = manifest["files"].getArray();
    EXPECT_NE(entries, nullptr) << "the archive has no manifest";
    // A function that returns a value cannot use ASSERT, so the failure is recorded above and the
    // function leaves by hand with an empty result.
    if (entries == nullptr)
        return saved;
    for (const auto& entry : *entries)
    {
        const auto path = folder / entry["path"].toString().toStdString();
        EXPECT_EQ(core::sha256(testing::readBytes(path)), entry["sha256"].toString().toStdString()) << path;
    }
    saved.files = static_cast<std::size_t>(entries->size());

    // Every take's own manifest tells what the profile records of it.
    for (const auto& record : core::ProfilePersistence::load(folder / "profile.json").captures)
    {
        // Captures without provenance are passed over. For the others the file must equal the
        // freshly written JSON byte for byte, so a change in formatting alone fails here.
        if (record.provenance)
        {
            EXPECT_EQ(testing::readBytes(folder / "captures" / record.capture_id / "capture-evidence.json"),
                      core::ProfilePersistence::captureEvidenceJson(record))
                << record.capture_id;
        }
    }
    // Sealed and qualified as the Measurements page does: stored digests and provenance verified.
    core::ReviewRequest request;
    request.root = folder;
    request.requestId = "road-inventory";
    request.kind = 0;
    const auto sealed = SealedNativeInventory::seal(request, {}, {});
    const auto data = sealed->recover(nullptr, nullptr);
    for (const auto& capture : data.captures)
    {
        EXPECT_EQ(capture.status, 0) << capture.record.capture_id << " is not qualified";
        // Each recovered capture is listed, even one that failed the line above, because the
        // reopened session's capture count is compared with the length of this list.
        saved.takeIds.push_back(capture.record.capture_id);
    }
    EXPECT_EQ(data.project.kind, 1) << "a completed profile";

    // The profile is stored in the result before its accepted run is resolved, and the EQ file
    // check later resolves the run from this same copy.
    saved.profile = core::ProfilePersistence::load(folder / "profile.json");
    EXPECT_NO_THROW(core::ProfileDomain::validate(saved.profile));
    const auto& current = core::ProfileDomain::resolveCurrentAccepted(saved.profile);
    EXPECT_EQ(current.render.render_version, "tavuno-ready-v2");
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the id free.
    EXPECT_EQ(current.target.target_id.rfind("loaded-target-", 0), 0u) << current.target.target_id;

    // The average the EQ was made from travels inside the profile and proves its own digest.
    const auto& average = current.correction.aggregate_evidence;
    EXPECT_NE(average, nullptr) << "the EQ does not name its average";
    // The expectation above does not stop the function, so the pointer is tested again before use.
    if (average)
    {
        EXPECT_NO_THROW(core::CaptureAggregation::validate(*average));
        saved.averageId = average->aggregate_id;
        // Two sources per ear match the road, which puts both attempts of each ear into the
        // average.
        EXPECT_EQ(average->left.sources.size(), 2u);
        EXPECT_EQ(average->right.sources.size(), 2u);
    }
    for (const auto* name : { "calibration.json", "calibration.txt", "qmx-calibration.json", "measurement-roster.json",
                              "target-editor.json" })
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    return saved;
}

void checkEqualizerApoFile(const fs::path& file, const SavedProject& saved)
{
    const auto text = testing::readBytes(file);
    const auto& render = core::ProfileDomain::resolveCurrentAccepted(saved.profile).render;
    // "Filter N: ON PK Fc <Hz> Hz Gain <dB> dB Q <q>" per filter, after a channel line per ear.
    const std::regex filterLine(R"(Filter\s*\d+:\s*ON\s+(PK|LSC|HSC)\s+Fc\s+([0-9.]+)\s+Hz\s+Gain\s+(-?[0-9.]+)\s+dB\s+Q\s+([0-9.]+))");
    // One empty list stands ready from the start. The first channel line takes it over and each
    // later one adds another, so two channel lines give two lists, while a file with none keeps
    // one and fails the count below.
    std::vector<std::vector<core::PeqFilter>> ears(1);
    std::string channel;
    for (const auto& line : lines(text))
    {
        if (line.rfind("Channel:", 0) == 0)
        {
            if (!channel.empty())
                ears.emplace_back();
            channel = line;
            continue;
        }
        std::smatch m;
        // Lines that do not match, such as the preamp, are skipped without complaint. A filter
        // written in an unexpected form is still noticed, because the number of filters then falls
        // short.
        if (std::regex_search(line, m, filterLine))
        {
            const auto type = m[1] == "PK" ? core::FilterType::Peaking
                              : m[1] == "LSC" ? core::FilterType::LowShelf
                                              : core::FilterType::HighShelf;
            ears.back().push_back({ type, std::stod(m[2]), std::stod(m[3]), std::stod(m[4]) });
        }
    }
    ASSERT_EQ(ears.size(), 2u) << text;
    // The ears are told apart by order alone: the first channel section is compared with the left
    // filters, the second with the right.
    const std::vector<const std::vector<core::PeqFilter>*> expected { &render.materialized.left.filters,
                                                                      &render.materialized.right.filters };
    for (std::size_t ear = 0; ear < 2; ++ear)
    {
        // The sizes must agree before the loop, which uses one index for both lists.
        ASSERT_EQ(ears[ear].size(), expected[ear]->size()) << text;
        for (std::size_t i = 0; i < ears[ear].size(); ++i)
        {
            const auto& want = (*expected[ear])[i];
            EXPECT_EQ(ears[ear][i].type, want.type);
            // The margins leave room for rounded decimals. A gain of -3.14 dB may read -3.1 in the
            // file, but not -3.0.
            EXPECT_NEAR(ears[ear][i].frequency_hz, want.frequency_hz, 0.5);
            EXPECT_NEAR(ears[ear][i].gain_db, want.gain_db, 0.05);
            // The profile keeps a slope for shelves where the file has a Q, so the wanted value is
            // converted first.
            EXPECT_NEAR(ears[ear][i].q, exportedQ(want), 0.005);
        }
    }
    // This asks only that a preamp is present and does not compare its value.
    EXPECT_NE(text.find("Preamp:"), std::string::npos) << text;
}

void checkMeasurementCsv(const fs::path& file)
{
    const auto rows = lines(testing::readBytes(file));
    // This must come before front(), which needs at least one row. More than 100 rows also rules
    // out a file with little beyond its header.
    ASSERT_GT(rows.size(), 100u);
    EXPECT_EQ(rows.front(), "frequency_hz,left_measured_db,right_measured_db");
}

} // namespace velmora::app::e2e
