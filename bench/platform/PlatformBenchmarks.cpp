/*
 * Times the simulated audio machine carrying a capture's worth of sound through an aggregate of
 * the default interface and DAC. The benchmark builds the rig, describes and creates the
 * aggregate, then registers and starts toneProc on it. Each iteration only advances the machine's
 * clock, and toneProc fills the outputs and adds input samples to a sum owned by the benchmark.
 * The machine is shared, so it is reset both before the rig is built and after the device is torn
 * down.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "platform/Hal.h"
#include "platform/Value.h"
#include "platform/sim/DefaultRig.h"
#include "platform/sim/Machine.h"

namespace hal = velmora::platform::hal;
namespace value = velmora::platform::value;
namespace sim = velmora::sim;

namespace {

// Writes a tone on every output channel and reads the inputs, as a capture does.
hal::Status toneProc(hal::ObjectId, const hal::TimeStamp* now, const hal::BufferList* in, const hal::TimeStamp*,
                     hal::BufferList* out, const hal::TimeStamp*, void* client)
{
    // The address of the benchmark's sum, given when the callback was registered; it must outlive
    // the running device.
    auto* sink = static_cast<double*>(client);
    for (std::uint32_t b = 0; b < out->count; ++b)
    {
        auto* d = static_cast<float*>(out->buffers[b].data);
        // Byte size over the four bytes of a float: 4096 bytes hold 1024 samples.
        const auto n = out->buffers[b].byteSize / 4;
        for (std::uint32_t k = 0; k < n; ++k)
            d[k] = float(0.1 * std::sin((now->sampleTime + k) * 0.01));
    }
    for (std::uint32_t b = 0; b < in->count; ++b)
        if (auto* d = static_cast<const float*>(in->buffers[b].data))
            *sink += d[0];
    return 0;
}

// One production capture's worth of audio (4.5 s at 48 kHz) through the
// default rig's acoustic path on the manual clock.
void CaptureThroughTheRig(benchmark::State& state)
{
    auto& m = sim::machine();
    m.reset();
    sim::buildDefaultRig(m);
    auto* d = value::makeDictionary();
    value::Holder desc(d);
    value::Holder uid(value::makeString("Velmora session bench")), in(value::makeString(sim::defaultInterfaceUid)),
        out(value::makeString(sim::defaultDacUid));
    auto* s1 = value::makeDictionary();
    auto* s2 = value::makeDictionary();
    value::Holder h1(s1), h2(s2);
    value::dictionarySet(s1, "uid", in.get());
    value::dictionarySet(s2, "uid", out.get());
    const value::Object* subs[] = {s1, s2};
    value::Holder array(value::makeArray(subs, 2));
    value::dictionarySet(d, "name", uid.get());
    value::dictionarySet(d, "uid", uid.get());
    value::dictionarySet(d, "subdevices", array.get());
    value::dictionarySet(d, "master", out.get());
    hal::ObjectId agg = 0;
    hal::createAggregateDevice(desc.get(), &agg);
    double sink = 0;
    hal::IoProcId proc = nullptr;
    hal::createIoProc(agg, &toneProc, &sink, &proc);
    hal::startIo(agg, proc);
    // Setup stays outside the loop, so iterations continue on one running device and the tone's
    // sample time carries on.
    for (auto _ : state)
        m.advance(4.5);
    benchmark::DoNotOptimize(sink);
    // Undone in the reverse order of the setup: stop, remove the callback, then the device it
    // belongs to.
    hal::stopIo(agg, proc);
    hal::destroyIoProc(agg, proc);
    hal::destroyAggregateDevice(agg);
    m.reset();
}
BENCHMARK(CaptureThroughTheRig)->Unit(benchmark::kMillisecond);

} // namespace
