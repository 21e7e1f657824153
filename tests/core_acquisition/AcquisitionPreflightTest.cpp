/*
 * Pins down the exact sentences that two preflight checks return when a channel mapping is set
 * against the capabilities of an audio device. Table rows start from a ready mapping and device,
 * apply one change function, and compare the returned issues in content and order; readiness must
 * coincide with an empty issue list. The full check covers inputs, outputs, topology,
 * confirmations and powering, while the playback check leaves the input side, confirmations and
 * powering aside. The remaining tests cover the joined message, the one-line text record of a
 * mapping, and the translation of a physical channel into its position among the active ones.
 */
#include "core/acquisition/AcquisitionPreflight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace velmora::core;

namespace {

// The sentences are spelled out again here instead of being read from the checked code, so a
// change of wording there fails these tests until both sides agree.
const std::string kPhysical =
    "Choose physical microphone and headphone hardware; software audio devices are not supported for measurement.";
const std::string kOpen = "Choose your microphone and headphone devices.";
const std::string kSync = "The microphone and headphone devices are not synchronised. Select them again in Audio.";
const std::string kInterface = "The channel mapping does not match the active interface.";
const std::string kRate = "Set the interface to exactly 48 kHz.";
const std::string kTopology = "Select independent-stereo or mono-parallel QMX input topology.";
const std::string kMonoInputs = "Mono-parallel calibration requires one active microphone input.";
const std::string kStereoInputs = "Independent-stereo calibration requires two active microphone inputs.";
const std::string kOutputs = "The interface must expose at least two active playback outputs.";
const std::string kLeftIn = "Select an exact active Left QMX input channel.";
const std::string kRightIn = "Select an exact active Right QMX input channel.";
const std::string kLeftOut = "Select an exact active Left playback output channel.";
const std::string kRightOut = "Select an exact active Right playback output channel.";
const std::string kMonoSame = "Mono-parallel calibration must map both logical sides to the same physical microphone input.";
const std::string kStereoDistinct = "Independent-stereo calibration requires distinct Left and Right microphone inputs.";
const std::string kOutDistinct = "Left and Right playback outputs must be independent channels.";
const std::string kLeftConfirm = "Run Check setup to verify Left playback and microphone capture.";
const std::string kRightConfirm = "Run Check setup to verify Right playback and microphone capture.";
const std::string kPhantom = "Direct 48 V phantom power to a QMX is prohibited.";
// Comes from the playback check only, in the place where the full check reports the
// synchronisation sentence.
const std::string kPathDevices = "Select a usable microphone and headphone output.";

// A rig a user would have after a successful setup: a four-in, four-out
// interface with inputs 0-1 and outputs 2-3 active.
AudioDeviceCapabilities goodCaps() {
    // Channel numbers in the active lists are physical, zero-based indices into the name lists.
    // Outputs 2 and 3 are active on purpose: physical index 2 sits at position 0 of the active
    // list, so code that mixes up index and position would not pass with this rig.
    AudioDeviceCapabilities c;
    c.open = true;
    c.physical = true;
    c.synchronised = true;
    c.inputDevice = "Mic Interface";
    c.outputDevice = "Mic Interface";
    c.sampleRate = 48000.0;
    c.inputChannelNames = {"In 1", "In 2", "In 3", "In 4"};
    c.outputChannelNames = {"Out 1", "Out 2", "Out 3", "Out 4"};
    c.activeInputs = {0, 1};
    c.activeOutputs = {2, 3};
    return c;
}

// Each selection pairs a physical index with the name the device reports at that index, and both
// must agree: index 2 goes with "Out 3" because the names count from one. The identity and clock
// toggles keep their defaults, as the checks do not depend on them.
ProductionAcquisitionMapping goodMapping() {
    ProductionAcquisitionMapping m;
    m.topology = ProductionInputTopology::IndependentStereo;
    m.interfaceName = "Mic Interface";
    m.sampleRate = 48000.0;
    m.leftInput = {0, "In 1"};
    m.rightInput = {1, "In 2"};
    m.leftOutput = {2, "Out 3"};
    m.rightOutput = {3, "Out 4"};
    m.leftQmxId = "QMX-1001";
    m.rightQmxId = "QMX-1002";
    m.leftPlaybackConfirmed = true;
    m.rightPlaybackConfirmed = true;
    m.powering = QmxPoweringMode::NativePlugInPower;
    return m;
}

using Issues = std::vector<std::string>;

// One change to a ready rig and the sentences that must follow it, in order.
struct Row {
    // Printed when a row fails, since all rows share the same two assertions.
    const char* what;
    // Takes both objects by reference so that a row can alter the mapping, the device, or the two
    // together when one rule has to be isolated.
    std::function<void(ProductionAcquisitionMapping&, AudioDeviceCapabilities&)> change;
    // An empty list means the changed rig must still be ready.
    Issues expected;
};

using Check = AcquisitionPreflightResult (*)(const ProductionAcquisitionMapping&, const AudioDeviceCapabilities&);

// Builds a fresh mapping and device for every row, so no change leaks into the next one. The
// non-fatal assertions let the remaining rows run after a mismatch.
void expectRows(const std::vector<Row>& rows, Check check) {
    for (const auto& row : rows) {
        auto m = goodMapping();
        auto c = goodCaps();
        row.change(m, c);
        const auto r = check(m, c);
        EXPECT_EQ(r.issues, row.expected) << row.what;
        // Readiness is derived from the expected list, which ties the flag to the issues: a result
        // that is ready with issues, or not ready without them, fails.
        EXPECT_EQ(r.ready, row.expected.empty()) << row.what;
    }
}

}  // namespace

TEST(AcquisitionPreflight, GoodRigIsReadyForBothChecks) {
    const auto full = AcquisitionPreflight::validate(goodMapping(), goodCaps());
    EXPECT_TRUE(full.ready);
    EXPECT_TRUE(full.issues.empty());
    EXPECT_EQ(full.message(), "Ready to measure.");
    EXPECT_TRUE(AcquisitionPreflight::validatePlaybackPath(goodMapping(), goodCaps()).ready);
}

// Default objects show how the rules add up. The stereo input count is reported and not the
// topology sentence, so a default mapping counts as stereo. Both distinctness sentences appear as
// well, because two unchosen channels compare as the same channel.
TEST(AcquisitionPreflight, NoDeviceOpenListsEveryIssueInOrderButNotSoftwareAudio) {
    const auto r = AcquisitionPreflight::validate(ProductionAcquisitionMapping{}, AudioDeviceCapabilities{});
    EXPECT_FALSE(r.ready);
    EXPECT_EQ(r.issues, (Issues{kOpen, kSync, kInterface, kRate, kStereoInputs, kOutputs, kLeftIn, kRightIn, kLeftOut,
                                kRightOut, kStereoDistinct, kOutDistinct, kLeftConfirm, kRightConfirm}));
    std::string joined;
    // The line feed goes in front of every sentence but the first, so the message has none at its
    // end.
    for (std::size_t i = 0; i < r.issues.size(); ++i) joined += (i ? "\n" : "") + r.issues[i];
    EXPECT_EQ(r.message(), joined);
}

// Each row breaks one thing of a ready rig and names exactly the sentences that
// must follow, in order.
TEST(AcquisitionPreflight, EveryRuleOfTheFullCheckHasItsSentence) {
    using M = ProductionAcquisitionMapping;
    using C = AudioDeviceCapabilities;
    // Several rows sit on a limit. A rate of 48000.5 passes, 47999.49 is 0.51 Hz off and fails,
    // and a NaN must fail too, so the comparison has to be one that NaN cannot satisfy. Devices
    // with different names need the synchronised flag, while equal, non-empty names pass without
    // it. The interface name is held against the input device, which is why another output device
    // alone does not upset it. Dropping one active channel gives two sentences: one for the count
    // and one for the selection that is no longer active.
    const std::vector<Row> rows = {
        {"software device", [](M&, C& c) { c.physical = false; }, {kPhysical}},
        {"device closed", [](M&, C& c) { c.open = false; }, {kOpen}},
        {"empty input device", [](M& m, C& c) { c.inputDevice.clear(); m.interfaceName.clear(); }, {kSync, kInterface}},
        {"empty output device", [](M&, C& c) { c.outputDevice.clear(); }, {kSync}},
        {"separate devices, one clock missing", [](M&, C& c) { c.outputDevice = "DAC"; c.synchronised = false; }, {kSync}},
        {"separate devices in an aggregate", [](M&, C& c) { c.outputDevice = "DAC"; c.synchronised = true; }, {}},
        {"same name needs no aggregate", [](M&, C& c) { c.synchronised = false; }, {}},
        {"interface differs", [](M& m, C&) { m.interfaceName = "Other"; }, {kInterface}},
        {"interface differs in case", [](M& m, C&) { m.interfaceName = "mic interface"; }, {kInterface}},
        {"interface empty", [](M& m, C& c) { m.interfaceName.clear(); c.inputDevice.clear(); c.outputDevice.clear(); },
         {kSync, kInterface}},
        {"device at 44.1 kHz", [](M&, C& c) { c.sampleRate = 44100.0; }, {kRate}},
        {"mapping made at 44.1 kHz", [](M& m, C&) { m.sampleRate = 44100.0; }, {kRate}},
        {"device rate 0.5 Hz off", [](M&, C& c) { c.sampleRate = 48000.5; }, {}},
        {"device rate 0.51 Hz off", [](M&, C& c) { c.sampleRate = 47999.49; }, {kRate}},
        {"device rate not a number", [](M&, C& c) { c.sampleRate = std::numeric_limits<double>::quiet_NaN(); }, {kRate}},
        {"topology unspecified", [](M& m, C&) { m.topology = ProductionInputTopology::Unspecified; }, {kTopology}},
        {"topology 7 is treated as stereo", [](M& m, C&) { m.topology = static_cast<ProductionInputTopology>(7); }, {}},
        {"one active input for stereo", [](M&, C& c) { c.activeInputs = {0}; }, {kStereoInputs, kRightIn}},
        {"one active output", [](M&, C& c) { c.activeOutputs = {2}; }, {kOutputs, kRightOut}},
        {"left input not chosen", [](M& m, C&) { m.leftInput = {}; }, {kLeftIn}},
        {"right input index beyond names", [](M& m, C&) { m.rightInput = {9, "In 2"}; }, {kRightIn}},
        {"right input name of another channel", [](M& m, C&) { m.rightInput.name = "In 1"; }, {kRightIn}},
        {"left input not active", [](M& m, C&) { m.leftInput = {2, "In 3"}; }, {kLeftIn}},
        {"left input name empty on both sides",
         [](M& m, C& c) { c.inputChannelNames[0].clear(); m.leftInput.name.clear(); }, {kLeftIn}},
        {"left output name differs in case", [](M& m, C&) { m.leftOutput.name = "out 3"; }, {kLeftOut}},
        {"left output inactive", [](M& m, C&) { m.leftOutput = {0, "Out 1"}; }, {kLeftOut}},
        {"right output missing", [](M& m, C&) { m.rightOutput = {}; }, {kRightOut}},
        {"both inputs on one channel in stereo", [](M& m, C&) { m.rightInput = m.leftInput; }, {kStereoDistinct}},
        {"both outputs on one channel", [](M& m, C&) { m.rightOutput = m.leftOutput; }, {kOutDistinct}},
        {"both inputs unchosen", [](M& m, C&) { m.leftInput = {}; m.rightInput = {}; }, {kLeftIn, kRightIn, kStereoDistinct}},
        {"left not confirmed", [](M& m, C&) { m.leftPlaybackConfirmed = false; }, {kLeftConfirm}},
        {"right not confirmed", [](M& m, C&) { m.rightPlaybackConfirmed = false; }, {kRightConfirm}},
        {"direct phantom power", [](M& m, C&) { m.powering = QmxPoweringMode::Direct48vPhantomProhibited; }, {kPhantom}},
        {"powering unspecified passes", [](M& m, C&) { m.powering = QmxPoweringMode::Unspecified; }, {}},
        {"identity and clock toggles are not checked",
         [](M& m, C&) { m.qmxIdentityVerified = false; m.oneClockConfirmed = false; m.leftQmxId.clear(); }, {}},
        {"mono-parallel, one input, same channel",
         [](M& m, C& c) { m.topology = ProductionInputTopology::MonoParallel; c.activeInputs = {1};
                          // Input 1 is the sole active channel, so both sides have to move to it;
                          // the left side's usual input 0 would be inactive. This topology needs
                          // one active input and demands the same channel twice, the reverse of
                          // the stereo rule.
                          m.leftInput = {1, "In 2"}; m.rightInput = {1, "In 2"}; }, {}},
        {"mono-parallel with two different inputs",
         [](M& m, C&) { m.topology = ProductionInputTopology::MonoParallel; }, {kMonoSame}},
        {"mono-parallel without an active input",
         [](M& m, C& c) { m.topology = ProductionInputTopology::MonoParallel; c.activeInputs.clear();
                          // Copying the left selection keeps the same-channel rule satisfied,
                          // which leaves only the missing activity. Each side still gets its own
                          // sentence although both name one channel.
                          m.rightInput = m.leftInput; }, {kMonoInputs, kLeftIn, kRightIn}},
    };
    expectRows(rows, AcquisitionPreflight::validate);
}

// This check can pass before either playback side has been confirmed, so it must not return the
// confirmation sentences.
TEST(AcquisitionPreflight, PlaybackPathChecksOnlyTheOutputSide) {
    using M = ProductionAcquisitionMapping;
    using C = AudioDeviceCapabilities;
    // The first row replaces both objects with defaults, and the result is the full list without
    // its input and confirmation sentences. A mapping rate of 44.1 kHz passes here but fails the
    // full check; the device rate counts in both.
    const std::vector<Row> rows = {
        {"defaults", [](M& m, C& c) { m = {}; c = {}; },
         {kOpen, kPathDevices, kInterface, kRate, kOutputs, kLeftOut, kRightOut, kOutDistinct}},
        {"software device", [](M&, C& c) { c.physical = false; }, {kPhysical}},
        {"separate devices, no shared clock", [](M&, C& c) { c.outputDevice = "DAC"; c.synchronised = false; },
         {kPathDevices}},
        {"device at 44.1 kHz", [](M&, C& c) { c.sampleRate = 44100.0; }, {kRate}},
        {"mapping made at 44.1 kHz is not looked at", [](M& m, C&) { m.sampleRate = 44100.0; }, {}},
        {"inputs, topology, confirmations and powering are not looked at",
         [](M& m, C& c) { m.leftInput = {}; m.rightInput = {}; c.activeInputs.clear();
                          // All the ignored fields are spoiled in one row. That is enough because
                          // the expected list is empty: if the check looked at just one of them,
                          // its sentence would show up.
                          m.topology = ProductionInputTopology::Unspecified; m.leftPlaybackConfirmed = false;
                          m.powering = QmxPoweringMode::Direct48vPhantomProhibited; }, {}},
        {"same output twice", [](M& m, C&) { m.leftOutput = m.rightOutput; }, {kOutDistinct}},
        {"left output renamed", [](M& m, C&) { m.leftOutput.name = "Out 9"; }, {kLeftOut}},
    };
    expectRows(rows, AcquisitionPreflight::validatePlaybackPath);
}

TEST(AcquisitionPreflight, MessageJoinsIssuesWithSingleLineFeeds) {
    AcquisitionPreflightResult r;
    // A default result is not ready and holds no issues, which yields an empty text and not the
    // ready sentence.
    EXPECT_EQ(r.message(), "");
    r.issues = {"First.", "Second."};
    EXPECT_EQ(r.message(), "First.\nSecond.");
    // The two issues stay in the list, which shows that the ready flag decides first and the
    // issues are then left out.
    r.ready = true;
    EXPECT_EQ(r.message(), "Ready to measure.");
}

TEST(AcquisitionPreflight, DescribeWritesTheOneLineRecord) {
    EXPECT_EQ(describe(goodMapping()),
              "topology independent-stereo; Mic Interface; QMX L QMX-1001 @ In 1; QMX R QMX-1002 @ In 2; "
              "playback L Out 3 confirmed yes; playback R Out 4 confirmed yes; power native-plug-in-power; "
              "device timing managed by audio backend; playback sides confirmed");
    // Unset names and identifiers leave their places empty while the separators stay, hence the
    // double spaces in the expected text.
    ProductionAcquisitionMapping m;
    // A value outside the enumeration is written as unspecified here, whereas the full check
    // treats such a value as stereo.
    m.topology = static_cast<ProductionInputTopology>(5);
    m.powering = QmxPoweringMode::Direct48vPhantomProhibited;
    m.rightPlaybackConfirmed = true;
    EXPECT_EQ(describe(m),
              "topology unspecified; ; QMX L  @ ; QMX R  @ ; playback L  confirmed no; playback R  confirmed yes; "
              "power direct-48v-phantom-prohibited; device timing managed by audio backend; playback sides confirmed");
    m.topology = ProductionInputTopology::MonoParallel;
    m.powering = QmxPoweringMode::ProtectedPhantomAdapter;
    const auto text = describe(m);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind("topology mono-parallel;", 0), 0u);
    EXPECT_NE(text.find("; power protected-phantom-adapter;"), std::string::npos);
}

TEST(AcquisitionPreflight, ActiveCallbackIndexIsThePositionAmongActiveChannels) {
    // Channel 5 is the second entry of {2, 5, 7}, so its position is 1.
    EXPECT_EQ(activeCallbackIndex(5, {2, 5, 7}), 1);
    EXPECT_EQ(activeCallbackIndex(2, {2, 5, 7}), 0);
    // Covers a channel absent from the list, an empty list, and a negative channel; each must
    // throw instead of returning a position.
    for (const auto& [channel, active] : std::vector<std::pair<int, std::vector<int>>>{{3, {2, 5, 7}}, {0, {}}, {-1, {0}}}) {
        try {
            activeCallbackIndex(channel, active);
            // Reached only when nothing was thrown. It does not abort, so the other pairs are
            // still tried.
            ADD_FAILURE() << "channel " << channel << " should not be active";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Selected physical audio channel is not active");
        }
    }
}
