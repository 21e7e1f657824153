/*
 * Builds capture snapshots from hand-set state and compares the resulting provenance field by
 * field. Snapshotter holds that state and supplies fixed device UIDs, gains, time and IDs, so each
 * expected value can be traced to one input. The tests cover a full record without calibration,
 * which capture counts as an ear's baseline, where headphone and condition come from, and which
 * microphone's calibration applies. Two of them also pass the result to core::validateProvenance,
 * after filling in the capture ID that the snapshot leaves empty.
 */
#include "app/workflow/CaptureStartSnapshot.h"

#include "core/evidence/CaptureProvenanceChecks.h"
#include "tests/app_workflow/WorkflowFixtures.h"

#include <gtest/gtest.h>

namespace velmora::app
{
namespace
{

using namespace testing;

// The file name doubles as the source name, which the calibration test later expects back in the
// snapshot.
core::MicrophoneCalibration sampleCalibration(const std::string& name)
{
    return core::MicrophoneCalibration::parse(readFile(std::string(VELMORA_SAMPLES_DIR) + "/" + name), name);
}

// Fields can be changed between calls, because every call builds a new context from their current
// values. The defaults describe series-1 with no intent, calibration or profile.
struct Snapshotter
{
    std::string seriesId = "series-1";
    std::optional<CaptureIntent> intent;
    core::CalibrationSession session;
    int qmxSetup = 1;
    std::optional<core::MicrophoneCalibration> left, right;
    std::optional<core::CalibrationProfile> profile;
    core::CaptureProvenance seenByGains;

    core::CaptureProvenance operator()(core::ChannelSide side, core::SweepSpec sweep = {})
    {
        // Initialised by position, so the order here must match the members of
        // CaptureStartContext. Several neighbours are strings, and swapping two of those would
        // still compile.
        CaptureStartContext context { seriesId, intent, session, qmxSetup, left, right, profile,
                                      [](const core::AudioDeviceCapabilities& c) {
                                          return std::pair<std::string, std::string>(c.inputDevice + "_UID", c.outputDevice + "_UID");
                                      },
                                      [this](const core::CaptureProvenance& p) {
                                          // Keeps a copy of the record as it stood when the gains
                                          // were requested, which lets a test check what had been
                                          // filled in by then.
                                          seenByGains = p;
                                          core::GainEvidence in, out;
                                          in.kind = out.kind = 1;
                                          // The two gains differ so that a swap of input and
                                          // output would show.
                                          in.db = -3.0;
                                          out.db = -6.0;
                                          in.source = out.source = "hardware";
                                          // Taken from the record passed in, so the start time has
                                          // to be set before the gains are requested.
                                          in.timestampUtc = out.timestampUtc = p.startedUtc;
                                          return std::pair(in, out);
                                      },
                                      "2026-12-17T10:00:00Z", "placement-uuid", "event-uuid" };
        return makeCaptureStartSnapshot(side, sweep, rigMapping(), rigCapabilities(), context);
    }
};

TEST(CaptureStartSnapshot, RecordsSeriesDevicesChannelsSweepAndGains)
{
    Snapshotter make;
    make.session.provenance.headphone_identity = "Studio cans";
    core::SweepSpec sweep;
    // Expected again as the software playback gain, which shows that the gain follows the sweep
    // given and not a default.
    sweep.peak_dbfs = -9.5;
    auto s = make(core::ChannelSide::Right, sweep);

    EXPECT_EQ(s.version, "capture-provenance-v3");
    EXPECT_EQ(s.targetContext, "qmx-blocked-entrance-target-context-v1");
    EXPECT_EQ(s.side, "right");
    EXPECT_EQ(s.startedUtc, "2026-12-17T10:00:00Z");
    EXPECT_EQ(s.sessionContinuityId, "series-1");
    EXPECT_EQ(s.headphoneIdentity, "Studio cans");
    EXPECT_EQ(s.sensorMode, "plug-blocked-entrance");
    EXPECT_EQ(s.referencePlane, "blocked-ear-plug");
    EXPECT_EQ(s.inputDevice, "Sim Mic Interface");
    EXPECT_EQ(s.nativeInputUid, "Sim Mic Interface_UID");
    EXPECT_EQ(s.nativeOutputUid, "Sim Headphone DAC_UID");
    EXPECT_EQ(s.softwarePlaybackGain.kind, 1);
    EXPECT_EQ(s.softwarePlaybackGain.db, -9.5);
    EXPECT_EQ(s.softwarePlaybackGain.source, "ESS SweepSpec peakDbfs; direct acquisition callback");
    EXPECT_EQ(s.softwarePlaybackGain.timestampUtc, s.startedUtc);
    EXPECT_EQ(s.inputChannel, "Mic 2");
    EXPECT_EQ(s.outputChannel, "DAC 2");
    // Index and name are separate facts. Input 1 is called Mic 2, which would fit counting from
    // one, but output 3 is called DAC 2, so a name cannot be derived from its index.
    EXPECT_EQ(s.inputIndex, 1);
    EXPECT_EQ(s.outputIndex, 3);
    // No calibration is loaded here, so the ID does not depend on one. It also forms the first
    // half of microphoneChannel.
    EXPECT_EQ(s.qmxId, "24118");
    EXPECT_EQ(s.microphoneChannel, "24118:Mic 2");
    EXPECT_EQ(s.physicalSide, "R");
    EXPECT_TRUE(core::sameSweep(s.sweep, sweep));
    EXPECT_EQ(s.placementId, "placement-uuid");
    EXPECT_EQ(s.inputGain.db, -3.0);
    EXPECT_EQ(s.outputGain.db, -6.0);
    EXPECT_FALSE(s.calibration.calibrated);
    ASSERT_EQ(s.inclusionHistory.size(), 1u);
    EXPECT_EQ(s.inclusionHistory[0].eventId, "event-uuid");
    EXPECT_EQ(s.inclusionHistory[0].action, "undecided");
    EXPECT_EQ(s.inclusionHistory[0].reason, "No aggregation selection has been made");
    EXPECT_EQ(s.captureId, "");
    // The gains are read for the channels and devices already chosen.
    EXPECT_EQ(make.seenByGains.nativeOutputUid, "Sim Headphone DAC_UID");
    EXPECT_EQ(make.seenByGains.outputIndex, 3);
    // Kind 0 at this point shows that the gains had not been stored yet; the finished record
    // carries them.
    EXPECT_EQ(make.seenByGains.inputGain.kind, 0);

    s.captureId = "right-attempt-1";
    EXPECT_NO_THROW(core::validateProvenance(s, true));
}

TEST(CaptureStartSnapshot, FirstCaptureOfAnEarInASeriesIsItsBaseline)
{
    SessionBuilder builder; // captures under "series-1"
    // Gives the session one left capture in series-1. Only a further left capture in that series
    // is then a repeat; the right ear, or the left ear in series-2, starts afresh.
    builder.capture(core::ChannelSide::Left, earMeasurement(0.0));
    Snapshotter make;
    make.session = builder.workflow.session();

    struct Case
    {
        const char* what;
        core::ChannelSide side;
        std::string series;
        bool baseline;
    };
    const Case cases[] = {
        { "Left again in its series", core::ChannelSide::Left, "series-1", false },
        { "Right first in the series", core::ChannelSide::Right, "series-1", true },
        { "Left in a new series", core::ChannelSide::Left, "series-2", true },
    };
    for (const auto& c : cases)
    {
        make.seriesId = c.series;
        const auto s = make(c.side);
        EXPECT_EQ(s.seriesBaseline, c.baseline) << c.what;
        // The purpose goes with the baseline flag: 1 for a baseline, 0 for a repeat.
        EXPECT_EQ(s.placementPurpose, c.baseline ? 1 : 0) << c.what;
    }
}

TEST(CaptureStartSnapshot, HeadphoneAndConditionComeFromAnIntentOfTheCurrentSeriesOnly)
{
    core::CalibrationProfile profile;
    profile.headphone_identity = "From profile";
    struct Case
    {
        const char* what;
        std::string intentSeries;
        std::string sessionHeadphone;
        bool withProfile;
        std::string headphone;
        std::string condition;
    };
    // The headphone is taken from the intent, then the session, then the profile, and stays empty
    // if none has it. The condition comes from the intent alone. In the last row the two part
    // ways: the empty headphone falls through to the profile while "seated" is still used.
    const Case cases[] = {
        { "intent of this series", "series-1", "From session", true, "Intent cans", "seated" },
        { "intent of another series", "series-0", "From session", true, "From session", "" },
        { "other series, no session identity", "series-0", "", true, "From profile", "" },
        { "nothing known", "series-0", "", false, "", "" },
        { "empty intent headphone, profile fills", "series-1", "", true, "From profile", "seated" },
    };
    for (const auto& c : cases)
    {
        // New for every case, so a profile set in one row cannot leak into the row that expects
        // nothing.
        Snapshotter make;
        // The first letter of the label decides whether the intent's headphone is empty. Rewording
        // a label so that it gains or loses a leading "e" changes what that case tests.
        make.intent = CaptureIntent { c.what[0] == 'e' ? "" : "Intent cans", "seated", c.intentSeries, "", "", "" };
        make.session.provenance.headphone_identity = c.sessionHeadphone;
        if (c.withProfile)
            make.profile = profile;
        const auto s = make(core::ChannelSide::Left);
        EXPECT_EQ(s.headphoneIdentity, c.headphone) << c.what;
        EXPECT_EQ(s.condition, c.condition) << c.what;
    }
}

TEST(CaptureStartSnapshot, CalibrationOfTheMicrophoneAtThatEar)
{
    // Both calibrations stay loaded through all cases, so only the side and the setup number
    // decide which is used.
    Snapshotter make;
    make.left = sampleCalibration("QMX-24117_L.txt");
    make.right = sampleCalibration("QMX-24118_R.txt");
    struct Case
    {
        core::ChannelSide side;
        int qmxSetup;
        const char* file;
        const char* product;
        const char* letter;
        const char* physical;
    };
    // The file follows the microphone, not the ear asked for. The right ear uses 24118 in setups 1
    // and 2, but in setup 3 it gets 24117, and the microphone letter and physical side then read L
    // although the capture is for the right.
    const Case cases[] = {
        { core::ChannelSide::Left, 1, "QMX-24117_L.txt", "24117", "L", "L" },
        { core::ChannelSide::Right, 1, "QMX-24118_R.txt", "24118", "R", "R" },
        { core::ChannelSide::Right, 2, "QMX-24118_R.txt", "24118", "R", "R" },
        { core::ChannelSide::Right, 3, "QMX-24117_L.txt", "24117", "L", "L" },
    };
    for (const auto& c : cases)
    {
        make.qmxSetup = c.qmxSetup;
        auto s = make(c.side);
        EXPECT_TRUE(s.calibration.calibrated);
        EXPECT_EQ(s.calibration.sourceName, c.file);
        EXPECT_EQ(s.calibration.text, readFile(std::string(VELMORA_SAMPLES_DIR) + "/" + c.file));
        EXPECT_EQ(s.calibration.productId, c.product);
        EXPECT_EQ(s.calibration.microphoneSide, c.letter);
        // Ties the calibration to the microphone recorded for the capture, so the two IDs cannot
        // drift apart.
        EXPECT_EQ(s.calibration.selectedId, s.qmxId);
        EXPECT_EQ(s.calibration.transformVersion, "microphone-log-interpolation-subtract-db-v1");
        EXPECT_EQ(s.physicalSide, c.physical);
        s.captureId = "x";
        EXPECT_NO_THROW(core::validateProvenance(s, true)); // the digest matches the text
    }
}

} // namespace
} // namespace velmora::app
