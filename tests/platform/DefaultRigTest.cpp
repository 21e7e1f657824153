/*
 * Checks the ready-made set of simulated devices and the machine that runs in real time. The first
 * test builds the rig on the stepped machine and reads it through HAL properties. The second
 * starts the application machine, whose cycles come without any call to advance, and counts them
 * in a callback. That callback must no longer run once stopIo has returned.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/sim/DefaultRig.h"
#include "tests/platform/MachineFixture.h"
#include "tests/support/Deadlines.h"

using namespace velmora::platform::testing;
namespace sim = velmora::sim;

using DefaultRig = MachineTest;

TEST_F(DefaultRig, OffersTheDevicesTheApplicationExpects)
{
    sim::buildDefaultRig(m());
    std::vector<std::string> names;
    for (auto id : readIds(hal::systemObject, addr(hal::selDevices)))
        names.push_back(readString(id, addr(hal::selName)));
    EXPECT_EQ(names, (std::vector<std::string>{"Sim Mic Interface", "Sim Headphone DAC", "Sim Built-in Output",
                                               "Sim Built-in Microphone", "BlackHole 2ch"}));
    hal::ObjectId output = 0, input = 0;
    readScalar(hal::systemObject, addr(hal::selDefaultOutput), output);
    readScalar(hal::systemObject, addr(hal::selDefaultInput), input);
    EXPECT_EQ(output, m().deviceId(sim::blackHoleUid));
    EXPECT_EQ(input, m().deviceId("SimBuiltInMicrophone_UID"));
    auto dac = m().deviceId(sim::defaultDacUid);
    std::uint32_t pair[2] = {};
    // Room for the two 32-bit channel numbers of the stereo pair, which count from 1 and not from
    // 0.
    std::uint32_t size = 8;
    ASSERT_EQ(hal::getProperty(dac, addr(hal::selPreferredStereo, hal::scopeOutput), 0, nullptr, &size, pair), hal::statusOk);
    EXPECT_EQ(pair[0], 1u);
    EXPECT_EQ(pair[1], 2u);
    EXPECT_TRUE(hal::hasProperty(dac, addr(hal::selVolumeDb, hal::scopeOutput, 0)));
    auto mic = m().deviceId(sim::defaultInterfaceUid);
    // The interface has its input volume on channel element 1 and none on element 0, whereas the
    // DAC's output volume sits on element 0. Code that looks in one place only would miss one of
    // them.
    EXPECT_TRUE(hal::hasProperty(mic, addr(hal::selVolumeDb, hal::scopeInput, 1)));
    EXPECT_FALSE(hal::hasProperty(mic, addr(hal::selVolumeDb, hal::scopeInput, 0)));
    // The ear response is not flat.
    auto rig = sim::defaultRigConfig();
    // A difference of 6 dB is about a factor of two in amplitude.
    EXPECT_GT(sim::rigMagnitudeDb(rig, sim::Ear::left, 3000, 48000) - sim::rigMagnitudeDb(rig, sim::Ear::left, 500, 48000), 6.0);
}

namespace {
struct Count
{
    // Atomic because the callback increments it while the test thread reads it.
    std::atomic<int> cycles{0};
    static hal::Status proc(hal::ObjectId, const hal::TimeStamp*, const hal::BufferList*, const hal::TimeStamp*,
                            hal::BufferList*, const hal::TimeStamp*, void* client)
    {
        ++static_cast<Count*>(client)->cycles;
        return 0;
    }
};
} // namespace

TEST_F(DefaultRig, TheApplicationMachineRunsOnItsOwnClockAndStopIsSynchronous)
{
    sim::startApplicationMachine();
    EXPECT_EQ(m().config().clock, sim::ClockMode::realtime);
    auto dac = m().deviceId(sim::defaultDacUid);
    Count count;
    hal::IoProcId proc = nullptr;
    ASSERT_EQ(hal::createIoProc(dac, &Count::proc, &count, &proc), hal::statusOk);
    ASSERT_EQ(hal::startIo(dac, proc), hal::statusOk);
    // Waits for real time to pass, so it polls with a deadline and does not expect an exact number
    // of cycles.
    EXPECT_TRUE(velmora::test::eventually([&] { return count.cycles >= 3; }, std::chrono::seconds(2)));
    ASSERT_EQ(hal::stopIo(dac, proc), hal::statusOk);
    // Read after stopIo has returned, so a cycle still in flight would show up as a higher count
    // after the pause. A late cycle would also write through the client pointer to count, which
    // lives on this stack frame.
    const int after = count.cycles;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(count.cycles, after);
    hal::destroyIoProc(dac, proc);
}
