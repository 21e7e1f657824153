// The default rig's in-ear capsules are not flat: a real capture is off by
// their response until the shipped calibration files are applied, and then it
// is the ear and headphone response itself.
#include "tests/audio/RigHelpers.h"

#include <fstream>
#include <iterator>

#include "core/calibration/MicrophoneCalibration.h"
#include "platform/sim/DefaultRig.h"

namespace velmora::audio::testing {
namespace {

using core::ChannelSide;

core::MicrophoneCalibration shippedCalibration(const std::string& fileName) {
    std::ifstream in(std::string(VELMORA_SAMPLES_DIR) + "/" + fileName, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return core::MicrophoneCalibration::parse(text, fileName);
}

TEST_F(EngineTest, ShippedCalibrationFilesTurnACaptureIntoTheEarResponse) {
    sim::buildDefaultRig(sim::machine());
    const auto rig = sim::defaultRigConfig();
    auto& engine = makeEngine();
    ASSERT_EQ(engine.selectDevices(sim::defaultInterfaceName, sim::defaultDacName), juce::String());
    auto mapping = mappingFor(engine.capabilities(), 0, 1, 2, 3);
    mapping.leftPlaybackConfirmed = mapping.rightPlaybackConfirmed = true;

    struct Ear {
        ChannelSide side;
        sim::Ear ear;
        std::string fileName;
    };
    for (const auto& e : {Ear{ChannelSide::Left, sim::Ear::left, std::string("QMX-") + sim::defaultLeftCapsuleId + "_L.txt"},
                          Ear{ChannelSide::Right, sim::Ear::right,
                              std::string("QMX-") + sim::defaultRightCapsuleId + "_R.txt"}}) {
        SCOPED_TRACE(e.fileName);
        const auto captured = measure(engine, e.side, mapping);
        ASSERT_EQ(captured.error, juce::String());
        const auto& measured = (e.side == ChannelSide::Left ? captured.session.left : captured.session.right).response;
        const auto earOnly = [&](double f) { return sim::earMagnitudeDb(rig, e.ear, f, 48000.0); };
        const auto withCapsule = [&](double f) { return earOnly(f) + sim::capsuleMagnitudeDb(rig, e.ear, f, 48000.0); };

        // Without the file the measurement carries the capsule's few dB...
        EXPECT_GT(largestDeviationDb(measured, earOnly), 2.0);
        EXPECT_LT(largestDeviationDb(measured, withCapsule), 0.5);
        // ...and with it the ear and headphone response remains.
        const auto calibration = shippedCalibration(e.fileName);
        EXPECT_FALSE(calibration.mismatch(e.ear == sim::Ear::left ? sim::defaultLeftCapsuleId
                                                                  : sim::defaultRightCapsuleId));
        EXPECT_LT(largestDeviationDb(calibration.apply(measured), earOnly), 0.5);
    }
}

}  // namespace
}  // namespace velmora::audio::testing
