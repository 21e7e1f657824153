#pragma once
// The take review page over takes measured on the simulated default rig: the
// acquisition engine plays the sweep into the rig's ears, the calibration
// workflow binds each take to its start snapshot, and the page shows the
// session (integrated form) or reads the project folder written from it with
// the program's own writers (window form). Answers come from the real review
// worker; the page's private state is read through TakeReviewTestAccess.

#include <gtest/gtest.h>

#include "app/takereview/TakeReview.h"
#include "audio/AcquisitionEngine.h"
#include "core/calibration/MicrophoneCalibration.h"
#include "core/evidence/ArtifactBinding.h"
#include "core/evidence/CaptureFiles.h"
#include "core/evidence/CaptureProvenanceChecks.h"
#include "core/evidence/MeasurementFolder.h"
#include "core/evidence/Sha256.h"
#include "core/profile/CalibrationWorkflow.h"
#include "core/profile/ProfilePersistence.h"
#include "platform/sim/DefaultRig.h"
#include "platform/sim/Machine.h"

#include "tests/core_evidence/EvidenceProjectFixture.h"
#include "tests/support/ComponentById.h"
#include "tests/support/Deadlines.h"
#include "tests/support/MouseEvents.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::app
{

// The page's private state, for tests that read what it decided.
struct TakeReviewTestAccess
{
    explicit TakeReviewTestAccess(TakeReview& p) : page(p) {}

    TakeReview& page;
    void tick() { page.timerCallback(); }
    bool busy() const { return page.busy_; }
    bool loaded() const { return page.loaded_; }
    bool applyPending() const { return page.applyPending_; }
    bool averageApplied() const { return page.averageApplied_; }
    const std::string& applyError() const { return page.applyError_; }
    bool averageSaved() const { return page.averageSaved_; }
    bool projectChanged() const { return page.projectChanged_; }
    bool integrated() const { return page.integrated_; }
    const std::shared_ptr<const core::CaptureAggregate>& average() const { return page.average_; }
    const std::optional<core::AggregateCorrectionPreview>& testPreview() const { return page.testPreview_; }
    const std::vector<core::CaptureRecord>& takes() const { return page.takes_; }
    const std::vector<core::CaptureResolution>& resolutions() const { return page.resolutions_; }
    const takereview::TakeRoster& roster() const { return page.roster_; }
    const std::shared_ptr<const core::LoadedAggregateInputs>& loadedInputs() const { return page.loadedInputs_; }
    const std::filesystem::path& projectPath() const { return page.projectPath_; }
    std::string receiptsText() const { return page.receiptsText_; }
    std::string evidenceText() const { return page.evidenceText_; }
    std::uint64_t selectionRevision() const { return page.selectionRevision_; }
    ResponseGraph& graph() { return *page.graph_; }
    const std::string& axisTitle() const { return page.graphAxisTitle_; }
    const takereview::SmoothingCache& smoothingCache() const { return page.smoothedCache_; }
    TakeReview::SideRoster& roster(bool right) { return right ? page.rightRoster_ : page.leftRoster_; }
    int selectedTake() const { return page.selectedTake(); }
    int takeIndex(const std::string& id) const
    {
        for (std::size_t i = 0; i < page.takes_.size(); ++i)
            if (page.takes_[i].capture_id == id)
                return static_cast<int>(i);
        return -1;
    }
};

namespace testing
{

using core::ChannelSide;

inline std::string readText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// The calibration file shipped for one of the rig's capsules.
inline core::MicrophoneCalibration shippedCalibration(bool right)
{
    const std::string name = std::string("QMX-") + (right ? sim::defaultRightCapsuleId : sim::defaultLeftCapsuleId)
                             + (right ? "_R.txt" : "_L.txt");
    return core::MicrophoneCalibration::parse(readText(std::filesystem::path(VELMORA_SAMPLES_DIR) / name), name);
}

// Runs the machine's clock in small steps, pumping posted messages, until
// `done` holds or `seconds` of device time have passed.
inline bool runMachine(double seconds, const std::function<bool()>& done)
{
    auto& m = sim::machine();
    for (double t = 0.0; t < seconds; t += 0.1)
    {
        m.advance(0.1);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        if (done())
            return true;
    }
    return done();
}

// The default rig with its devices open and both setup checks passed, and a
// calibration workflow that keeps every take measured on it.
class MeasuredRig
{
public:
    MeasuredRig()
    {
        sim::machine().reset(sim::MachineConfig {});
        sim::buildDefaultRig(sim::machine());
        engine = std::make_unique<audio::AcquisitionEngine>();
        const auto error = engine->selectDevices(sim::defaultInterfaceName, sim::defaultDacName);
        EXPECT_TRUE(error.isEmpty()) << error;
        capabilities = engine->capabilities();
        mapping.interfaceName = capabilities.inputDevice;
        mapping.sampleRate = 48000.0;
        mapping.leftInput = { 0, capabilities.inputChannelNames.at(0) };
        mapping.rightInput = { 1, capabilities.inputChannelNames.at(1) };
        mapping.leftOutput = { 2, capabilities.outputChannelNames.at(2) };
        mapping.rightOutput = { 3, capabilities.outputChannelNames.at(3) };
        mapping.leftQmxId = sim::defaultLeftCapsuleId;
        mapping.rightQmxId = sim::defaultRightCapsuleId;
        mapping.powering = core::QmxPoweringMode::NativePlugInPower;
        mapping.leftPlaybackConfirmed = true;
        mapping.rightPlaybackConfirmed = true;
        workflow.session().provenance.headphone_identity = "Studio headphones";
        workflow.setReady();
    }

    ~MeasuredRig()
    {
        engine.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }

    // Measures one take of `side` through the engine and binds it in the
    // workflow: the first take of an ear is a measurement, later ones repeats.
    // `seatDb` reseats the earpiece: a peak of that many dB at 8 kHz in the ear.
    const core::CaptureEvidence& measure(ChannelSide side, double seatDb = 0.0)
    {
        const bool left = side == ChannelSide::Left;
        auto placed = sim::defaultRigConfig();
        (left ? placed.left : placed.right).response.push_back({ sim::BiquadSpec::Type::peaking, 8000.0, seatDb, 1.5 });
        sim::machine().setRig(placed);
        rigs.push_back(placed);
        const auto& ear = left ? workflow.session().left : workflow.session().right;
        if (ear.state == 3)
            workflow.beginRepeat(side, "reseat-" + std::to_string(++reseats), false);
        else
            workflow.beginMeasurement(side);
        auto snapshot = startSnapshot(side);
        workflow.bindCaptureStart(snapshot);

        std::optional<core::MeasurementSession> measured;
        engine->startChannel(side, core::SweepSpec {}, mapping,
                             [&](core::MeasurementSession session, juce::String error) {
                                 EXPECT_TRUE(error.isEmpty()) << error;
                                 measured = std::move(session);
                             });
        EXPECT_TRUE(runMachine(8.0, [&] { return measured.has_value(); }));
        workflow.bindCaptureCompletion(*measured, side, utc(++clock));
        EXPECT_TRUE(workflow.completeMeasurement(side, left ? measured->left : measured->right));
        sessions.push_back(*measured);
        return workflow.session().captures.back();
    }

    // Measures the ears in the given order, "L" or "R" each; every take of an
    // ear sits 2.5 dB differently at 8 kHz than the one before.
    void measureTakes(const std::string& ears)
    {
        for (const char ear : ears)
        {
            const bool right = ear == 'R';
            int earlier = 0;
            for (const auto& take : session().captures)
                earlier += (take.side == ChannelSide::Right) == right ? 1 : 0;
            measure(right ? ChannelSide::Right : ChannelSide::Left, 2.5 * earlier);
        }
    }

    // The rig's own ear response (capsule excluded) during the take of that id.
    double earDb(const std::string& captureId, double frequencyHz) const
    {
        for (std::size_t i = 0; i < session().captures.size(); ++i)
            if (session().captures[i].id == captureId)
                return sim::earMagnitudeDb(rigs[i],
                                           session().captures[i].side == ChannelSide::Right ? sim::Ear::right
                                                                                            : sim::Ear::left,
                                           frequencyHz, 48000.0);
        return 0.0;
    }

    const core::CalibrationSession& session() const { return workflow.session(); }

    static std::string utc(int second)
    {
        char text[32];
        std::snprintf(text, sizeof text, "2026-12-17T10:%02d:%02dZ", second / 60, second % 60);
        return text;
    }

    std::unique_ptr<audio::AcquisitionEngine> engine;
    core::AudioDeviceCapabilities capabilities;
    core::ProductionAcquisitionMapping mapping;
    core::CalibrationWorkflow workflow;
    std::vector<core::MeasurementSession> sessions;  // as the engine returned each take
    std::vector<sim::RigConfig> rigs;                // the rig during each take
    int clock = 0;
    int reseats = 0;

private:
    // What the window records right before it launches a capture.
    core::CaptureProvenance startSnapshot(ChannelSide side)
    {
        const bool left = side == ChannelSide::Left;
        const auto& input = left ? mapping.leftInput : mapping.rightInput;
        const auto& output = left ? mapping.leftOutput : mapping.rightOutput;
        core::CaptureProvenance p;
        p.version = "capture-provenance-v3";
        p.targetContext = "qmx-blocked-entrance-target-context-v1";
        p.side = left ? "left" : "right";
        p.startedUtc = utc(++clock);
        p.sessionContinuityId = "series-1";
        p.headphoneIdentity = workflow.session().provenance.headphone_identity;
        p.sensorMode = core::toString(workflow.session().provenance.sensor_mode);
        p.referencePlane = workflow.session().provenance.reference_plane;
        p.condition = "seated";
        p.inputDevice = capabilities.inputDevice;
        p.outputDevice = capabilities.outputDevice;
        const auto uids = engine->captureDeviceUids(capabilities);
        p.nativeInputUid = uids.first;
        p.nativeOutputUid = uids.second;
        p.softwarePlaybackGain = { 1, core::SweepSpec {}.peak_dbfs, "ESS SweepSpec peakDbfs; direct acquisition callback",
                                   p.startedUtc, "", false };
        p.inputChannel = input.name;
        p.outputChannel = output.name;
        p.inputIndex = input.index;
        p.outputIndex = output.index;
        p.qmxId = left ? mapping.leftQmxId : mapping.rightQmxId;
        p.microphoneChannel = p.qmxId + ":" + p.inputChannel;
        p.physicalSide = left ? "L" : "R";
        p.sweep = core::SweepSpec {};
        p.placementId = "placement-" + std::to_string(clock);
        bool earMeasured = false;
        for (const auto& take : workflow.session().captures)
            earMeasured = earMeasured || take.side == side;
        p.seriesBaseline = !earMeasured;
        p.placementPurpose = earMeasured ? 3 : 1;
        const auto gains = engine->captureGains(p);
        p.inputGain = gains.first;
        p.outputGain = gains.second;
        const auto calibration = shippedCalibration(!left);
        p.calibration.calibrated = true;
        p.calibration.text = calibration.text;
        p.calibration.sha256 = core::sha256(calibration.text);
        p.calibration.sourceName = calibration.fileName;
        p.calibration.productId = calibration.productId;
        p.calibration.selectedId = p.qmxId;
        p.calibration.microphoneSide = std::string(1, calibration.channel);
        p.inclusionHistory.push_back({ "inclusion-" + std::to_string(clock), p.startedUtc, "undecided",
                                       "No aggregation selection has been made" });
        return p;
    }
};

// A native project folder written from a measured session with the program's
// own writers: one folder per take with its measurement files and manifest,
// the root measurement of the first Left and Right takes and, optionally, a
// profile that accepted them with a target it can correct to.
class SavedProject
{
public:
    SavedProject(const MeasuredRig& rig, bool withProfile)
    {
        std::string firstLeft, firstRight;
        for (std::size_t i = 0; i < rig.session().captures.size(); ++i)
        {
            const auto& take = rig.session().captures[i];
            records.push_back(writeTake(take, rig.sessions[i]));
            auto& first = take.side == ChannelSide::Left ? firstLeft : firstRight;
            if (first.empty())
                first = take.id;
        }
        writeRootMeasurement(rig, firstLeft, firstRight);
        if (withProfile)
        {
            profile = core::testing::EvidenceProject::acceptedRunProfile(records, firstLeft, firstRight,
                                                                        "tavuno-ready-v2");
            profile.targets[0].population = core::TargetPopulation::Population;
            profile.targets[0].origin = core::TargetOrigin::Derived;
            core::ProfilePersistence::save(profile, root() / "profile.json");
        }
    }

    std::filesystem::path root() const { return std::filesystem::canonical(folder.path()); }
    std::filesystem::path averages() const { return root() / "derived/capture-aggregates-v1"; }

    core::testing::TempFolder folder;
    std::vector<core::CaptureRecord> records;
    core::CalibrationProfile profile;

private:
    core::CaptureRecord writeTake(const core::CaptureEvidence& take, core::MeasurementSession measured)
    {
        const auto& p = *take.provenance;
        const std::string side = p.side;
        const std::string folderName = "captures/" + take.id;
        // The take's folder holds only its own ear.
        (side == "left" ? measured.right : measured.left) = core::ChannelMeasurement {};
        core::Persistence::save(measured, folder.path() / folderName);

        core::CaptureRecord r = core::captureRecordFromSnapshot(p, take.measurement);
        r.capture_id = take.id;
        r.attempt_index = take.attempt;
        r.repetition_index = take.repeat;
        r.reseat_id = take.reseat;
        r.replaces_capture_id = take.replaces;
        r.artifacts.excitation = folderName + "/excitation.wav";
        r.artifacts.raw_recording = folderName + "/" + side + "-raw.wav";
        r.artifacts.complete_deconvolution = folderName + "/" + side + "-complete-deconvolved.csv";
        r.artifacts.linear_ir = folderName + "/" + side + "-linear-ir.csv";
        r.artifacts.canonical_frequency_response = folderName + "/" + side + "-frequency-response.csv";
        core::bindCaptureArtifacts(folder.path(), r, false);
        core::testing::writeBytes(folder.path() / folderName / "capture-evidence.json",
                                  core::ProfilePersistence::captureEvidenceJson(r));
        return r;
    }

    void writeRootMeasurement(const MeasuredRig& rig, const std::string& leftId, const std::string& rightId)
    {
        const core::MeasurementSession* left = nullptr;
        const core::MeasurementSession* right = nullptr;
        for (std::size_t i = 0; i < rig.session().captures.size(); ++i)
        {
            if (rig.session().captures[i].id == leftId)
                left = &rig.sessions[i];
            if (rig.session().captures[i].id == rightId)
                right = &rig.sessions[i];
        }
        core::MeasurementSession m = *left;
        m.right = right->right;
        m.right_input_channel_id = right->right_input_channel_id;
        m.right_output_channel_id = right->right_output_channel_id;
        m.right_qmx_id = right->right_qmx_id;
        core::Persistence::save(m, folder.path());
    }
};

// Runs the message loop, and the page's own tick, until `done` holds or the
// deadline passes (thirty seconds on an idle machine; tests/support/Deadlines.h).
template <typename Condition>
bool waitFor(TakeReview& page, Condition done)
{
    TakeReviewTestAccess access(page);
    return test::waitUntil(done, std::chrono::seconds(30), [&] {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        access.tick();
    });
}

// Runs the message loop until `done` holds or the deadline passes (ten seconds
// on an idle machine).
template <typename Condition>
bool waitUntil(Condition done)
{
    return test::waitUntil(done, std::chrono::seconds(10),
                           [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(10); });
}

// A component of the page (or of its left column) by component id.
using velmora::test::child;

inline juce::String labelText(TakeReview& page, const char* id)
{
    return child<juce::Label>(page, id).getText();
}

inline juce::String editorText(TakeReview& page, const char* id)
{
    return child<juce::TextEditor>(page, id).getText();
}

inline void click(TakeReview& page, const char* id)
{
    auto& button = child<juce::Button>(page, id);
    ASSERT_TRUE(button.isEnabled()) << id << " is disabled";
    button.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
}

using velmora::test::mouseAt;

// The largest deviation of a curve from an expected response from 100 Hz to
// 10 kHz, after aligning the level over 800..1250 Hz.
inline double deviation(const std::vector<double>& frequencies, const std::vector<double>& levels,
                        const std::function<double(double)>& expectedDb)
{
    std::vector<double> band;
    for (std::size_t i = 0; i < frequencies.size() && i < levels.size(); ++i)
        if (frequencies[i] >= 800.0 && frequencies[i] <= 1250.0)
            band.push_back(levels[i] - expectedDb(frequencies[i]));
    if (band.empty() || frequencies.size() != levels.size())
        return 1e9;
    std::sort(band.begin(), band.end());
    const double offset = band[band.size() / 2];
    double worst = 0.0;
    for (std::size_t i = 0; i < frequencies.size(); ++i)
        if (frequencies[i] >= 100.0 && frequencies[i] <= 10000.0)
            worst = std::max(worst, std::abs(levels[i] - expectedDb(frequencies[i]) - offset));
    return worst;
}

// The points of one series of a frame, or none.
inline const graphinteraction::Series* seriesOf(const graphinteraction::Frame& frame, const std::string& id)
{
    for (const auto& s : frame.series)
        if (s.id == id)
            return &s;
    return nullptr;
}

// Writes an image of the component into the suite's output folder.
inline std::filesystem::path screenshot(juce::Component& component, const std::string& name)
{
    const auto image = component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
    const auto file = std::filesystem::path(VELMORA_TEST_OUTPUT_DIR) / (name + ".png");
    std::filesystem::remove(file);
    juce::FileOutputStream out(juce::File(file.string()));
    juce::PNGImageFormat().writeImageToStream(image, out);
    return file;
}

} // namespace testing
} // namespace velmora::app
