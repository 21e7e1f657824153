/*
 * Exercises the audio callbacks of the simulated machine on an aggregate of BlackHole and a DAC. A
 * test registers the recording procedure, starts it, advances the machine by whole cycles of 512
 * frames, and then looks at what the procedure saw or at samples tapped from a device. Since time
 * moves only when the test advances it, cycle counts and sample positions can be compared exactly.
 * The last test needs no machine and applies the buffer mutations directly to hand-made lists.
 */
#include <atomic>
#include <cmath>
#include <functional>

#include "tests/platform/MachineFixture.h"

using namespace velmora::platform::testing;
namespace sim = velmora::sim;

namespace {

// Records what each cycle delivered and writes a constant on every output channel.
struct Recorder
{
    int cycles = 0;
    // These describe the latest cycle only, because the procedure clears them on entry; cycles is
    // the one value that adds up.
    std::vector<std::uint32_t> inChannels, outChannels;
    std::vector<bool> inHasData;
    float firstOutputSample = 0.0f;
    float write = 0.5f;
    bool zeroFirst = true;
    int failAfterReturnCheck = 0;
    static hal::Status proc(hal::ObjectId, const hal::TimeStamp*, const hal::BufferList* in, const hal::TimeStamp*,
                            hal::BufferList* out, const hal::TimeStamp*, void* client)
    {
        auto* r = static_cast<Recorder*>(client);
        ++r->cycles;
        r->inChannels.clear();
        r->inHasData.clear();
        r->outChannels.clear();
        // Either list may be null, as the missing-input mutation shows. The vectors then stay
        // empty.
        if (in != nullptr)
            for (std::uint32_t i = 0; i < in->count; ++i)
            {
                r->inChannels.push_back(in->buffers[i].channels);
                // A stream switched off through stream usage keeps its buffer but has no data, so
                // presence is recorded apart from the channel count.
                r->inHasData.push_back(in->buffers[i].data != nullptr);
            }
        if (out != nullptr)
            for (std::uint32_t i = 0; i < out->count; ++i)
            {
                r->outChannels.push_back(out->buffers[i].channels);
                auto* d = static_cast<float*>(out->buffers[i].data);
                // Read before the loop below overwrites the buffer, so it shows what the machine
                // had put there.
                if (i == 0 && d != nullptr)
                    r->firstOutputSample = d[0];
                // Samples are interleaved 32-bit floats, so byteSize / 4 covers every channel of
                // every frame. A buffer without data is skipped.
                for (std::uint32_t k = 0; d != nullptr && k < out->buffers[i].byteSize / 4; ++k)
                    d[k] = r->write;
            }
        return 0;
    }
};

class IoProcs : public MachineTest
{
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        m().addBlackHole2ch();
        m().addHeadphoneDac("DAC", "DAC_UID", 2);
        auto desc = aggregateDescription("Velmora internal playback", "PLAY_UID", {sim::blackHoleUid, "DAC_UID"},
                                         "DAC_UID", false);
        ASSERT_EQ(hal::createAggregateDevice(desc.get(), &agg), hal::statusOk);
    }
    void TearDown() override
    {
        // Removes the aggregate but no procedures, which is why the tests stop and destroy their
        // own.
        hal::destroyAggregateDevice(agg);
        MachineTest::TearDown();
    }
    hal::Status writeUsage(hal::IoProcId proc, std::uint32_t scope, std::vector<std::uint32_t> flags)
    {
        // The record has a variable length, one flag per stream after the fixed fields, so it is
        // built in a byte vector of the computed size.
        std::vector<std::uint8_t> rec(hal::streamUsageBytes(std::uint32_t(flags.size())));
        auto* u = reinterpret_cast<hal::StreamUsage*>(rec.data());
        u->proc = proc;
        u->count = std::uint32_t(flags.size());
        for (std::size_t i = 0; i < flags.size(); ++i)
            u->isOn[i] = flags[i];
        return hal::setProperty(agg, addr(hal::selIoProcStreamUsage, scope), 0, nullptr, std::uint32_t(rec.size()),
                                rec.data());
    }
    std::pair<std::uint32_t, std::vector<std::uint32_t>> readUsage(hal::IoProcId proc, std::uint32_t scope,
                                                                   std::uint32_t count)
    {
        std::vector<std::uint8_t> rec(hal::streamUsageBytes(count));
        auto* u = reinterpret_cast<hal::StreamUsage*>(rec.data());
        u->proc = proc;
        // count goes in as the number of flags there is room for and is replaced by what the
        // machine reports.
        u->count = count;
        std::uint32_t size = std::uint32_t(rec.size());
        EXPECT_EQ(hal::getProperty(agg, addr(hal::selIoProcStreamUsage, scope), 0, nullptr, &size, rec.data()),
                  hal::statusOk);
        // The flags start after 12 bytes, the 8-byte procedure id and the 4-byte count. A record
        // of 20 bytes thus holds (20 - 12) / 4 = 2 flags. Their number comes from the returned
        // size and not from count, so a count that does not fit the flags stays visible to the
        // test.
        return {u->count, std::vector<std::uint32_t>(u->isOn, u->isOn + (size - 12) / 4)};
    }
    hal::ObjectId agg = 0;
};

} // namespace

TEST_F(IoProcs, CyclesRunOnlyBetweenStartAndStopWithOneBufferPerStream)
{
    Recorder r;
    hal::IoProcId proc = nullptr;
    ASSERT_EQ(hal::createIoProc(agg, &Recorder::proc, &r, &proc), hal::statusOk);
    // Registering a procedure is not enough: time passes here without a cycle, because startIo has
    // not been called.
    m().advance(0.1);
    EXPECT_EQ(r.cycles, 0);
    ASSERT_EQ(hal::startIo(agg, proc), hal::statusOk);
    m().advanceFrames(512 * 10);
    EXPECT_EQ(r.cycles, 10);
    // One buffer per stream: BlackHole supplies the only input, and each device supplies one
    // stereo output.
    EXPECT_EQ(r.inChannels, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(r.outChannels, (std::vector<std::uint32_t>{2, 2}));
    // The recorder has written 0.5 in nine cycles before this one, so reading 0.25 also shows that
    // the buffer is filled afresh for every cycle.
    EXPECT_FLOAT_EQ(r.firstOutputSample, 0.25f); // the sentinel a forgetful procedure would leave
    ASSERT_EQ(hal::stopIo(agg, proc), hal::statusOk);
    m().advance(0.1);
    EXPECT_EQ(r.cycles, 10);
    EXPECT_EQ(hal::destroyIoProc(agg, proc), hal::statusOk);
    // Once destroyed, the procedure id can no longer be started.
    EXPECT_NE(hal::startIo(agg, proc), hal::statusOk);
}

TEST_F(IoProcs, StreamUsageIsPerProcedureReadsBackAndGatesData)
{
    Recorder r;
    hal::IoProcId proc = nullptr;
    ASSERT_EQ(hal::createIoProc(agg, &Recorder::proc, &r, &proc), hal::statusOk);
    // A new procedure has both output streams switched on until it says otherwise.
    EXPECT_EQ(readUsage(proc, hal::scopeOutput, 2).second, (std::vector<std::uint32_t>{1, 1}));
    ASSERT_EQ(writeUsage(proc, hal::scopeOutput, {0, 1}), hal::statusOk);
    ASSERT_EQ(writeUsage(proc, hal::scopeInput, {0}), hal::statusOk);
    // Three flags for two streams are refused, and the read below shows that the earlier setting
    // of 0 and 1 survived.
    EXPECT_EQ(writeUsage(proc, hal::scopeOutput, {0, 1, 1}), hal::statusBadPropertySize);
    auto [count, flags] = readUsage(proc, hal::scopeOutput, 2);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(flags, (std::vector<std::uint32_t>{0, 1}));

    // The taps are set before the start so that they cover the run from its first cycle.
    m().tapOutput("DAC_UID", 0);
    m().tapOutput(sim::blackHoleUid, 0);
    hal::startIo(agg, proc);
    m().advanceFrames(512 * 4);
    hal::stopIo(agg, proc);
    // Disabled input: no data. Disabled output: still has data, but is not heard.
    EXPECT_EQ(r.inHasData, (std::vector<bool>{false}));
    EXPECT_EQ(r.outChannels.size(), 2u);
    auto dacTap = m().outputTap("DAC_UID", 0);
    ASSERT_FALSE(dacTap.empty());
    // The recorder wrote 0.5 to both outputs, but only the enabled one may carry it. On BlackHole
    // every single sample must be zero, so not even one cycle may slip through.
    EXPECT_FLOAT_EQ(dacTap.back(), 0.5f);
    auto bhTap = m().outputTap(sim::blackHoleUid, 0);
    for (float v : bhTap)
        ASSERT_EQ(v, 0.0f);

    // Makes the readback claim 3 streams while giving flags for 2, a contradiction that a careful
    // caller has to notice.
    m().streamUsageReadback(hal::scopeOutput, 3u, std::vector<std::uint32_t>{1, 1});
    auto [badCount, badFlags] = readUsage(proc, hal::scopeOutput, 2);
    EXPECT_EQ(badCount, 3u);
    EXPECT_EQ(badFlags, (std::vector<std::uint32_t>{1, 1}));
    hal::destroyIoProc(agg, proc);
}

TEST_F(IoProcs, FaultsRefuseCreationAndStart)
{
    Recorder r;
    hal::IoProcId proc = nullptr;
    m().failCreateIoProc(-11, sim::Times::once());
    EXPECT_EQ(hal::createIoProc(agg, &Recorder::proc, &r, &proc), -11);
    // The fault was good for one call, so trying again succeeds and yields the procedure for the
    // next step.
    ASSERT_EQ(hal::createIoProc(agg, &Recorder::proc, &r, &proc), hal::statusOk);
    m().failStartIo(-12, sim::Times::once());
    EXPECT_EQ(hal::startIo(agg, proc), -12);
    m().advance(0.05);
    // The procedure exists, but its start was refused, so advancing must not call it.
    EXPECT_EQ(r.cycles, 0);
    hal::destroyIoProc(agg, proc);
}

TEST_F(IoProcs, MutationsAndStallsReachTheProcedure)
{
    Recorder r;
    hal::IoProcId proc = nullptr;
    hal::createIoProc(agg, &Recorder::proc, &r, &proc);
    hal::startIo(agg, proc);
    // The mutation applies to one cycle: the next shows 65 output buffers, and the one after it is
    // back to the normal 2.
    m().mutateNextCycles("PLAY_UID", 1, sim::mutations::tooManyBuffers(false, 65));
    m().advanceFrames(512);
    EXPECT_EQ(r.outChannels.size(), 65u);
    m().advanceFrames(512);
    EXPECT_EQ(r.outChannels.size(), 2u);
    m().mutateNextCycles("PLAY_UID", 1, sim::mutations::missingInput());
    m().advanceFrames(512);
    // The input list itself is null in this cycle, which the recorder shows as an empty vector.
    EXPECT_TRUE(r.inChannels.empty());

    const int before = r.cycles;
    m().stallAfter("PLAY_UID", 1024);
    m().advanceFrames(512 * 6);
    // The stall sets in after 1024 frames, which is 2 cycles of 512. The other 4 of the 6 cycles
    // advanced never reach the procedure.
    EXPECT_EQ(r.cycles, before + 2);
    m().unstall("PLAY_UID");
    m().advanceFrames(512);
    // After the stall is lifted, cycles go on at once and the lost ones are not made up: exactly
    // one is added.
    EXPECT_EQ(r.cycles, before + 3);
    hal::stopIo(agg, proc);
    hal::destroyIoProc(agg, proc);
}

TEST_F(IoProcs, BlackHoleCarriesWhatReachesItsOutputOneCycleLaterAndSystemAudioWhenItIsTheOutput)
{
    // Client writes: a procedure writing 0.5 on BlackHole's outputs hears it on BlackHole's input.
    Recorder r;
    hal::IoProcId proc = nullptr;
    hal::createIoProc(agg, &Recorder::proc, &r, &proc);
    m().tapInput(sim::blackHoleUid, 0);
    hal::startIo(agg, proc);
    m().advanceFrames(512 * 3);
    auto tap = m().inputTap(sim::blackHoleUid, 0);
    ASSERT_EQ(tap.size(), 512u * 3);
    // Sample 511 is the last of the first cycle and still silent. Sample 512 opens the second and
    // carries what the procedure wrote during the first.
    EXPECT_EQ(tap[511], 0.0f);
    EXPECT_FLOAT_EQ(tap[512], 0.5f);
    hal::stopIo(agg, proc);
    hal::destroyIoProc(agg, proc);

    // System audio reaches BlackHole's input while BlackHole is the system output.
    m().clearTaps();
    m().setDefaultOutput(sim::blackHoleUid);
    sim::SystemAudio sine;
    sine.kind = sim::SystemAudio::Kind::sine;
    sine.levelDbfs = -6.0;
    m().setSystemAudio(sine);
    Recorder silent;
    // Writes silence to BlackHole's output, so that its input carries the system audio alone and
    // not also this procedure's own signal.
    silent.write = 0.0f;
    hal::createIoProc(agg, &Recorder::proc, &silent, &proc);
    m().tapInput(sim::blackHoleUid, 1);
    hal::startIo(agg, proc);
    m().advanceFrames(512 * 8);
    tap = m().inputTap(sim::blackHoleUid, 1);
    float peak = 0;
    ASSERT_EQ(tap.size(), 512u * 8);
    for (std::size_t i = 1024; i < tap.size(); ++i) // after what the earlier procedure left in the loop
        peak = std::max(peak, std::fabs(tap[i]));
    // A level of -6 dBFS is an amplitude of about 0.501.
    EXPECT_NEAR(peak, std::pow(10.0f, -6.0f / 20.0f), 1e-3);
    // Moving the system output elsewhere leaves BlackHole silent.
    m().setDefaultOutput("DAC_UID");
    m().clearTaps();
    m().tapInput(sim::blackHoleUid, 1);
    m().advanceFrames(512 * 4);
    tap = m().inputTap(sim::blackHoleUid, 1);
    ASSERT_FALSE(tap.empty());
    // Only the last sample is tested, so the check does not depend on what the first cycle after
    // the move still carries.
    EXPECT_EQ(tap.back(), 0.0f);
    hal::stopIo(agg, proc);
    hal::destroyIoProc(agg, proc);
}

TEST(Mutations, PresetsShapeTheBuffersAsTheirNamesSay)
{
    float in0[1024] = {}, out0[1024] = {}, out1[1024] = {};
    // Builds an intact cycle of one stereo input and two stereo outputs. Each buffer has 512
    // frames of 2 channels at 4 bytes, so 512 * 8 = 4096 bytes.
    auto fresh = [&](sim::CycleBuffers& c) {
        auto* in = c.makeList(1);
        in->buffers[0] = {2, 512 * 8, in0};
        auto* out = c.makeList(2);
        out->buffers[0] = {2, 512 * 8, out0};
        out->buffers[1] = {2, 512 * 8, out1};
        c.input = in;
        c.output = out;
        c.frames = 512;
    };
    struct Case
    {
        const char* name;
        sim::Mutation mutation;
        // Tells whether the damage is there, so each case fails under its own name.
        std::function<bool(const sim::CycleBuffers&)> holds;
    };
    // Where a mutation takes a bool, true selects the input list and false the output list, as the
    // checks beside it show.
    const std::vector<Case> cases = {
        {"different frame counts", sim::mutations::differentOutputFrameCounts(),
         [](auto& c) { return c.output->buffers[0].byteSize != c.output->buffers[1].byteSize; }},
        {"output without data", sim::mutations::outputWithoutData(1), [](auto& c) { return c.output->buffers[1].data == nullptr; }},
        {"zero channels", sim::mutations::zeroChannelBuffer(false, 0), [](auto& c) { return c.output->buffers[0].channels == 0; }},
        {"bad byte size", sim::mutations::badByteSize(true, 0),
         [](auto& c) { return c.input->buffers[0].byteSize % (4 * c.input->buffers[0].channels) != 0; }},
        {"65 buffers", sim::mutations::tooManyBuffers(true, 65), [](auto& c) { return c.input->count == 65; }},
        {"missing input", sim::mutations::missingInput(), [](auto& c) { return c.input == nullptr; }},
        {"missing output", sim::mutations::missingOutput(), [](auto& c) { return c.output == nullptr; }},
        {"three channels first", sim::mutations::firstInputChannels(3),
         [](auto& c) { return c.input->buffers[0].channels == 3 && c.input->buffers[0].byteSize == 512u * 12; }},
        {"NaN", sim::mutations::nanInInput(), [](auto& c) { return std::isnan(static_cast<float*>(c.input->buffers[0].data)[0]); }},
    };
    for (const auto& c : cases)
    {
        // New for every case, so that damage to the lists does not carry over to the next
        // mutation.
        sim::CycleBuffers buffers;
        fresh(buffers);
        c.mutation(buffers);
        EXPECT_TRUE(c.holds(buffers)) << c.name;
        // The sample arrays outlive the buffers, so a NaN written into the first input sample
        // would otherwise remain for any case that follows.
        in0[0] = 0.0f;
    }
}
