// The shipped calibration files of the default rig's in-ear capsules: the same
// bytes the rig's definition gives today, and read by the application's own
// parser as the capsules they describe.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "core/calibration/MicrophoneCalibration.h"
#include "platform/sim/CapsuleCalibration.h"
#include "platform/sim/DefaultRig.h"

namespace sim = velmora::sim;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so the caller's comparison fails instead of
// throwing. Binary mode keeps line endings as they are on disk.
std::string readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Ties an ear to the product id and channel letter its calibration file must carry.
struct Capsule
{
    sim::Ear ear;
    const char* productId;
    char channel;
};

const Capsule capsules[] = {{sim::Ear::left, sim::defaultLeftCapsuleId, 'L'},
                            {sim::Ear::right, sim::defaultRightCapsuleId, 'R'}};

} // namespace

TEST(SampleCalibration, TheShippedFilesAreTheRigsCapsulesByteForByte)
{
    const auto rig = sim::defaultRigConfig();
    std::set<std::string> expected;
    for (const auto& capsule : capsules)
    {
        const auto file = sim::capsuleCalibrationFile(rig, capsule.ear);
        // The names are gathered so that the folder can be checked in both directions: a missing
        // file and a stray extra entry both make the sets differ.
        expected.insert(file.fileName);
        EXPECT_EQ(readBytes(fs::path(VELMORA_SAMPLES_DIR) / file.fileName), file.text)
            << file.fileName << " disagrees with the rig: run velmora_sample_calibrations resources/samples";
    }
    std::set<std::string> shipped;
    for (const auto& entry : fs::directory_iterator(VELMORA_SAMPLES_DIR))
        shipped.insert(entry.path().filename().string());
    EXPECT_EQ(shipped, expected);
}

TEST(SampleCalibration, TheFilesReadAsTheirCapsulesWithTheRigsIdentities)
{
    const auto rig = sim::defaultRigConfig();
    std::vector<double> spanDb;
    for (const auto& capsule : capsules)
    {
        const auto file = sim::capsuleCalibrationFile(rig, capsule.ear);
        const auto calibration = velmora::core::MicrophoneCalibration::parse(file.text, file.fileName);
        SCOPED_TRACE(file.fileName);
        EXPECT_EQ(calibration.productId, capsule.productId);
        EXPECT_EQ(calibration.filenameId, capsule.productId);
        EXPECT_EQ(calibration.channel, capsule.channel);
        EXPECT_FALSE(calibration.mismatch(capsule.productId));
        // The other ear's id must be reported as a mismatch, so that swapped capsules are noticed.
        EXPECT_TRUE(calibration.mismatch(capsule.ear == sim::Ear::left ? sim::defaultRightCapsuleId
                                                                       : sim::defaultLeftCapsuleId));

        // Removing the calibration from a flat response leaves the capsule's
        // inverse, between the rows too.
        velmora::core::FrequencyResponse flat;
        // Steps of 1.73 percent give 403 points from 20 Hz to just under 20 kHz.
        for (double f = 20.0; f <= 20000.0; f *= 1.0173)
            flat.frequency_hz.push_back(f);
        flat.magnitude_db.assign(flat.frequency_hz.size(), 0.0);
        const auto removed = calibration.apply(flat);
        double low = 1e9, high = -1e9;
        for (std::size_t i = 0; i < flat.frequency_hz.size(); ++i)
        {
            const double capsuleDb = sim::capsuleMagnitudeDb(rig, capsule.ear, flat.frequency_hz[i], 48000.0);
            // Applying a calibration subtracts it: where the capsule reads 3 dB high, the flat
            // response comes out at -3 dB. The sign is turned back before comparing.
            EXPECT_NEAR(-removed.magnitude_db[i], capsuleDb, 0.01) << flat.frequency_hz[i];
            // The span is taken from 100 Hz to 10 kHz only, so the extremes of the range cannot
            // produce it alone; the comparison above still covers every point.
            if (flat.frequency_hz[i] >= 100.0 && flat.frequency_hz[i] <= 10000.0)
            {
                low = std::min(low, capsuleDb);
                high = std::max(high, capsuleDb);
            }
        }
        // Highest minus lowest level, one entry per capsule, checked after the loop.
        spanDb.push_back(high - low);
    }
    // Neither capsule is flat, and they are not the same capsule.
    for (double span : spanDb)
    {
        EXPECT_GT(span, 3.0);
        EXPECT_LT(span, 8.0);
    }
    // Keeps the largest distance between the two curves at a single frequency. Equal spans would
    // not show that the capsules differ, since two different shapes can have the same span.
    double apart = 0.0;
    for (double f = 100.0; f <= 10000.0; f *= 1.05)
        apart = std::max(apart, std::abs(sim::capsuleMagnitudeDb(rig, sim::Ear::left, f, 48000.0)
                                         - sim::capsuleMagnitudeDb(rig, sim::Ear::right, f, 48000.0)));
    EXPECT_GT(apart, 1.0);
}
