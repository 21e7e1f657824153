/*
 * Presents the devices of the hardware layer to JUCE as an audio device type. The type scans the
 * hardware into parallel lists of names and ids, and createDevice() turns a pair of names into a
 * device with an input id, an output id or both. An open device runs an I/O procedure that
 * converts between interleaved hardware buffers and one array per active channel and calls the
 * JUCE callback in between; two different devices are joined by a FIFO. Hardware notifications and
 * the I/O thread merely set flags and trigger an async update, and the message thread then stops,
 * restarts or rescans.
 */
#include "platform/MachineDeviceType.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>
#include <vector>

#include "platform/Hal.h"
#include "platform/Value.h"
#include "platform/sim/Machine.h"

namespace velmora::platform {

namespace {

using hal::ObjectId;

// The wildcard scope suits the reads here. Writes and the device's own listeners pass the global
// scope explicitly.
hal::PropertyAddress address(std::uint32_t selector, std::uint32_t scope = hal::scopeWildcard,
                             std::uint32_t element = hal::elementMain)
{
    return {selector, scope, element};
}

std::vector<ObjectId> readIds(ObjectId object, const hal::PropertyAddress& a)
{
    std::uint32_t size = 0;
    if (hal::getPropertySize(object, a, 0, nullptr, &size) != hal::statusOk)
        return {};
    std::vector<ObjectId> ids(size / 4);
    if (ids.empty() || hal::getProperty(object, a, 0, nullptr, &size, ids.data()) != hal::statusOk)
        return {};
    // The second read reports the size it really filled, which may be smaller if a device has gone
    // since the first: 12 bytes announced and 8 delivered leave two ids, not two and a zero.
    ids.resize(size / 4);
    return ids;
}

// An answer of another size than T counts as a failure, so a caller that tests the result does not
// use a partly filled value.
template <typename T>
bool readValue(ObjectId object, const hal::PropertyAddress& a, T& out)
{
    std::uint32_t size = sizeof(T);
    return hal::getProperty(object, a, 0, nullptr, &size, &out) == hal::statusOk && size == sizeof(T);
}

// A string property; false when the read fails or gives a null string.
bool readString(ObjectId object, const hal::PropertyAddress& a, juce::String& out)
{
    const value::Object* s = nullptr;
    std::uint32_t size = sizeof s;
    if (hal::getProperty(object, a, 0, nullptr, &size, &s) != hal::statusOk || s == nullptr)
        return false;
    // The property hands over a retained object which this function has to release, so it goes
    // into a holder before anything else is done with it.
    value::Holder holder(s);
    std::vector<char> buffer(4096, 0);
    value::copyUtf8(s, buffer.data(), buffer.size());
    out = juce::String::fromUTF8(buffer.data());
    return true;
}

// Adds up the channels of the buffers in one direction. A failed or malformed read gives 0, so
// such a device looks as if it had no channels that way.
int channelCount(ObjectId device, bool input)
{
    const auto a = address(hal::selStreamConfiguration, input ? hal::scopeInput : hal::scopeOutput);
    std::uint32_t size = 0;
    if (hal::getPropertySize(device, a, 0, nullptr, &size) != hal::statusOk || size < 4)
        return 0;
    std::vector<std::uint8_t> bytes(size);
    if (hal::getProperty(device, a, 0, nullptr, &size, bytes.data()) != hal::statusOk || size < 4)
        return 0;
    auto* list = reinterpret_cast<const hal::BufferList*>(bytes.data());
    // The count comes from the data itself, so it is checked against the bytes received before the
    // loop indexes by it. Two buffers need 8 + 2 * 16 = 40 bytes.
    if (hal::bufferListBytes(list->count) > size)
        return 0;
    int n = 0;
    for (std::uint32_t i = 0; i < list->count; ++i)
        n += int(list->buffers[i].channels);
    return n;
}

juce::StringArray channelNames(ObjectId device, bool input)
{
    juce::StringArray names;
    if (device == 0)
        return names;
    const int n = channelCount(device, input);
    for (int c = 0; c < n; ++c)
    {
        juce::String name;
        // Channel elements count from 1, as element 0 is the device as a whole. A missing or empty
        // name becomes "Input 1" and so on, which keeps the list as long as the channel count.
        if (!readString(device, address(hal::selChannelName, input ? hal::scopeInput : hal::scopeOutput, std::uint32_t(c + 1)),
                        name)
            || name.isEmpty())
            name = (input ? "Input " : "Output ") + juce::String(c + 1);
        names.add(name);
    }
    return names;
}

class MachineDeviceType;

//==============================================================================
class MachineAudioIODevice final : public juce::AudioIODevice, private juce::AsyncUpdater, private juce::Timer
{
public:
    // An id of 0 means that direction is absent. Equal ids are one device used both ways, and two
    // different ids make a combined device. The hardware is not touched before open().
    MachineAudioIODevice(const juce::String& deviceName, ObjectId inputId, int inputIndex, ObjectId outputId, int outputIndex)
        : juce::AudioIODevice(deviceName, machineDeviceTypeName),
          inId_(inputId), outId_(outputId), inIndex_(inputIndex), outIndex_(outputIndex)
    {
    }

    ~MachineAudioIODevice() override
    {
        // Closing comes first because the I/O procedure and the listeners can trigger updates.
        // Once they are gone, cancelling the update and the timer removes what was already queued,
        // and nothing calls into a destroyed device.
        close();
        cancelPendingUpdate();
        stopTimer();
    }

    int indexOf(bool asInput) const { return asInput ? (inId_ != 0 ? inIndex_ : -1) : (outId_ != 0 ? outIndex_ : -1); }

    juce::StringArray getOutputChannelNames() override { return channelNames(outId_, false); }
    juce::StringArray getInputChannelNames() override { return channelNames(inId_, true); }

    // A combined device offers what both of its devices offer (in the input
    // device's order) and the larger of their default buffer sizes.
    juce::Array<double> getAvailableSampleRates() override
    {
        juce::Array<double> rates;
        bool first = true;
        for (auto id : devicesInputFirst())
        {
            auto own = ratesOf(id);
            // The first device fills the list and a second one narrows it. Without the flag the
            // intersection would start from an empty list and stay empty.
            if (std::exchange(first, false))
                rates = own;
            else
                rates.removeValuesNotIn(own);
        }
        return rates;
    }

    juce::Array<int> getAvailableBufferSizes() override
    {
        juce::Array<int> sizes;
        bool first = true;
        for (auto id : devicesInputFirst())
        {
            auto own = bufferSizesOf(id);
            // Input sizes 16, 32, 64 and output sizes 32, 64, 128 leave 32 and 64.
            if (std::exchange(first, false))
                sizes = own;
            else
                sizes.removeValuesNotIn(own);
        }
        return sizes;
    }

    int getDefaultBufferSize() override
    {
        int size = 0;
        for (auto id : devicesInputFirst())
            size = std::max(size, defaultBufferSizeOf(id));
        return size;
    }

    // Returns an empty string on success, otherwise the text also kept in lastError_. The steps
    // that can fail come before the buffers and listeners are set up, so a failure leaves the
    // device closed with nothing to undo there. Settings already written to the hardware stay,
    // though: on a combined device the output may have its new rate when the input refuses.
    juce::String open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double sampleRate,
                      int bufferSizeSamples) override
    {
        close();
        lastError_.clear();
        faults_ = sim::machine().juceDeviceFaults(getName().toStdString());
        if (!faults_.openError.empty())
            return lastError_ = juce::String(faults_.openError);
        const auto id = primary();
        if (id == 0)
            return lastError_ = "No such device";
        if (getAvailableSampleRates().isEmpty())
            return lastError_ = "Device has no available sample-rates";
        if (getAvailableBufferSizes().isEmpty())
            return lastError_ = "Device has no available buffer-sizes";
        double nominal = 0;
        readValue(id, address(hal::selNominalRate), nominal);
        if (sampleRate <= 0)
            sampleRate = nominal;
        if (bufferSizeSamples <= 0)
            bufferSizeSamples = getDefaultBufferSize();
        // Both devices of a pair get the same rate and buffer size. A value that already matches
        // is not written, which spares the hardware a needless change.
        for (auto dev : devices())
        {
            double current = 0;
            readValue(dev, address(hal::selNominalRate), current);
            if (current != sampleRate
                && hal::setProperty(dev, address(hal::selNominalRate, hal::scopeGlobal), 0, nullptr, 8, &sampleRate)
                       != hal::statusOk)
                return lastError_ = "Couldn't change sample rate";
            const auto frames = std::uint32_t(bufferSizeSamples);
            std::uint32_t currentFrames = 0;
            readValue(dev, address(hal::selBufferFrames), currentFrames);
            if (currentFrames != frames
                && hal::setProperty(dev, address(hal::selBufferFrames, hal::scopeGlobal), 0, nullptr, 4, &frames)
                       != hal::statusOk)
                return lastError_ = "Couldn't change buffer size";
        }
        // The values reported from now on are read back from the hardware, and the requested ones
        // serve if that read fails.
        rate_ = sampleRate;
        readValue(id, address(hal::selNominalRate), rate_);
        std::uint32_t frames = 0;
        bufferSize_ = readValue(id, address(hal::selBufferFrames), frames) ? int(frames) : bufferSizeSamples;

        // Keeps a wanted channel if the device has it and the fault settings, when they hold a
        // list, name it. Asking for channels 0 to 3 on a stereo device activates 0 and 1.
        auto limit = [](const juce::BigInteger& wanted, int available, const std::optional<std::vector<int>>& only) {
            juce::BigInteger active;
            for (int c = 0; c < available; ++c)
                if (wanted[c] && (!only || std::find(only->begin(), only->end(), c) != only->end()))
                    active.setBit(c);
            return active;
        };
        activeIns_ = limit(inputChannels, inId_ != 0 ? channelCount(inId_, true) : 0, faults_.activateOnlyInputs);
        activeOuts_ = limit(outputChannels, outId_ != 0 ? channelCount(outId_, false) : 0, faults_.activateOnlyOutputs);
        // This alters the reported rate alone. The hardware keeps its own, so the next property
        // check finds a difference and asks for a restart if the device is playing.
        if (faults_.openChangesRateTo > 0)
            rate_ = faults_.openChangesRateTo;
        prepareBuffers();
        // The listeners lead to a comparison with rate_ and bufferSize_, so both must have their
        // final values before the first notification can arrive.
        watch();
        open_ = !faults_.closesAfterOpen;
        return {};
    }

    // May be called in any state: without a running procedure or registered listeners the steps
    // find nothing to do. A restart timer left running gives up if the device is still closed when
    // it fires.
    void close() override
    {
        stop();
        unwatch();
        open_ = false;
    }

    bool isOpen() override { return open_; }

    void start(juce::AudioIODeviceCallback* callback) override
    {
        if (!open_ || callback == nullptr || playing_)
            return;
        // The callback learns of the start before the I/O thread can see it, so it can prepare
        // itself ahead of its first block. It is stored before the hardware starts, so that block
        // is not lost.
        callback->audioDeviceAboutToStart(this);
        {
            const juce::ScopedLock sl(callbackLock_);
            callback_ = callback;
        }
        startIo();
    }

    void stop() override
    {
        juce::AudioIODeviceCallback* last = nullptr;
        {
            const juce::ScopedLock sl(callbackLock_);
            // Taking the pointer under the lock waits for a block in progress, and later cycles
            // find null. It also makes a repeated stop() silent, since the second call has no
            // callback left to notify.
            std::swap(last, callback_);
        }
        // Must run outside the lock: stopping is synchronous, and a cycle waiting for
        // callbackLock_ would otherwise never finish.
        stopIo();
        if (last != nullptr)
            last->audioDeviceStopped();
    }

    bool isPlaying() override { return playing_ && callback_ != nullptr; }
    juce::String getLastError() override { return lastError_; }
    // Closed, a device tells what its hardware runs at now (a combined one its
    // input's), as the platform's type does: a manager asked for no rate then
    // opens it at that rate instead of changing its clock.
    int getCurrentBufferSizeSamples() override
    {
        std::uint32_t frames = 0;
        // An open device reports the size it was set up with, even while the hardware has already
        // moved on and the check is still pending.
        if (open_ || devices().empty() || !readValue(devicesInputFirst().front(), address(hal::selBufferFrames), frames))
            return bufferSize_;
        return int(frames);
    }
    double getCurrentSampleRate() override
    {
        double nominal = 0;
        if (open_ || devices().empty() || !readValue(devicesInputFirst().front(), address(hal::selNominalRate), nominal))
            return rate_;
        return nominal;
    }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOuts_; }
    juce::BigInteger getActiveInputChannels() const override { return activeIns_; }
    int getOutputLatencyInSamples() override { return latency(outId_, false); }
    int getInputLatencyInSamples() override { return latency(inId_, true); }

private:
    // The output device drives the client callback when there is one; an input device does so if
    // it is alone.
    ObjectId primary() const { return outId_ != 0 ? outId_ : inId_; }
    bool combined() const { return inId_ != 0 && outId_ != 0 && inId_ != outId_; }
    // Output first and without duplicates, so a device used both ways is set and watched once.
    std::vector<ObjectId> devices() const
    {
        std::vector<ObjectId> d;
        if (outId_ != 0)
            d.push_back(outId_);
        if (inId_ != 0 && inId_ != outId_)
            d.push_back(inId_);
        return d;
    }

    static bool alive(ObjectId id)
    {
        std::uint32_t value = 0;
        return readValue(id, address(hal::selAlive), value) && value != 0;
    }

    // The reverse order decides whose list order, current settings and changes take precedence in
    // a combined device.
    std::vector<ObjectId> devicesInputFirst() const
    {
        auto d = devices();
        std::reverse(d.begin(), d.end());
        return d;
    }

    // One device's rates: 8000, 11025 and 12000 Hz doubled up to 768 kHz inside
    // its ranges (2 Hz either side), plus its nominal rate, ascending.
    static juce::Array<double> ratesOf(ObjectId id)
    {
        // The platform's type learns nothing from a device that is not alive, so it offers no rate.
        if (!alive(id))
            return {};
        // Built once, on first use. Each base gives seven rates, the highest being 512000, 705600
        // and 768000 Hz; 44100 is 11025 * 4 and 48000 is 12000 * 4.
        static const std::vector<double> standard = [] {
            std::vector<double> r;
            for (double base : {8000.0, 11025.0, 12000.0})
                for (double x = base; x <= 768000.0; x *= 2)
                    r.push_back(x);
            std::sort(r.begin(), r.end());
            return r;
        }();
        juce::Array<double> rates;
        const auto ranges = rangesOf(id);
        for (double r : standard)
            for (auto& x : ranges)
                if (r >= x.minimum - 2 && r <= x.maximum + 2)
                {
                    rates.add(r);
                    // One matching range is enough; going on would add the rate again where ranges
                    // overlap.
                    break;
                }
        double nominal = 0;
        // An unusual current rate is offered too, in its sorted place: 50000 goes between 48000
        // and 64000.
        if (readValue(id, address(hal::selNominalRate), nominal) && nominal > 0 && !rates.contains(nominal))
            rates.addUsingDefaultSort(nominal);
        return rates;
    }

    // One device's buffer sizes: the range's minimum rounded up to 16, the
    // multiples of 32 up to 2048 inside the range, then the current size when
    // it is not already offered (last, unsorted).
    static juce::Array<int> bufferSizesOf(ObjectId id)
    {
        juce::Array<int> sizes;
        hal::ValueRange range{};
        if (!alive(id) || !readValue(id, address(hal::selBufferFrameRange), range))
            return sizes;
        // Adding 15 and clearing the low four bits rounds up: 14 becomes 16, 16 stays 16 and 17
        // becomes 32. With a range from 14 to 4096 and a current size of 441 the list is 16, 32,
        // 64 and so on to 2048, then 441.
        sizes.add((int(range.minimum) + 15) & ~15);
        for (int i = 32; i <= 2048; i += 32)
            if (i >= range.minimum && i <= range.maximum)
                sizes.addIfNotAlreadyThere(i);
        std::uint32_t current = 0;
        if (readValue(id, address(hal::selBufferFrames), current) && current > 0)
            sizes.addIfNotAlreadyThere(int(current));
        return sizes;
    }

    // The first offered size of at least 512, else the last one, else 512.
    static int defaultBufferSizeOf(ObjectId id)
    {
        int best = 0;
        const auto sizes = bufferSizesOf(id);
        // The unsorted last entry matters here: a range of 16 to 256 with a current size of 100
        // ends in 256, 100, so the default is 100. A device without sizes gives 512.
        for (int i = 0; best < 512 && i < sizes.size(); ++i)
            best = sizes[i];
        return best == 0 ? 512 : best;
    }

    static std::vector<hal::ValueRange> rangesOf(ObjectId id)
    {
        std::uint32_t size = 0;
        if (hal::getPropertySize(id, address(hal::selAvailableRates), 0, nullptr, &size) != hal::statusOk)
            return {};
        std::vector<hal::ValueRange> r(size / sizeof(hal::ValueRange));
        if (r.empty() || hal::getProperty(id, address(hal::selAvailableRates), 0, nullptr, &size, r.data()) != hal::statusOk)
            return {};
        r.resize(size / sizeof(hal::ValueRange));
        return r;
    }

    static int latency(ObjectId id, bool input)
    {
        std::uint32_t frames = 0;
        return id != 0 && readValue(id, address(hal::selLatency, input ? hal::scopeInput : hal::scopeOutput), frames)
                   ? int(frames)
                   : 0;
    }

    // Allocates and resizes what the I/O procedures use, so they have to be stopped: open() closes
    // first, and the restart stops before its timer runs. It needs the final bufferSize_ and
    // active channels.
    void prepareBuffers()
    {
        // The floor of 8192 leaves room for blocks larger than the set size; cycle() cuts longer
        // ones to this capacity.
        const int capacity = std::max(bufferSize_, 8192);
        inputs_.assign(std::size_t(activeIns_.countNumberOfSetBits()), std::vector<float>(std::size_t(capacity), 0.0f));
        outputs_.assign(std::size_t(activeOuts_.countNumberOfSetBits()), std::vector<float>(std::size_t(capacity), 0.0f));
        inPtrs_.assign(inputs_.size(), nullptr);
        outPtrs_.assign(outputs_.size(), nullptr);
        if (combined())
        {
            // At least one channel keeps the buffer valid when no input is active. Four
            // capacities, 32768 frames or more, absorb the different timing of the two devices.
            fifoBuffer_.setSize(std::max(1, int(inputs_.size())), capacity * 4);
            fifoBuffer_.clear();
            fifo_.setTotalSize(capacity * 4);
            fifo_.reset();
        }
    }

    //--------------------------------------------------------------------------
    // I/O

    void startIo()
    {
        // The frame positions in the fault settings thus count from each start, not from open(),
        // and a fault position is met again after a restart.
        framesDone_ = 0;
        dead_ = false;
        if (combined())
        {
            // The input device of a pair only feeds the FIFO. If it cannot start, the main
            // procedure still runs and cycle() fills the missing input with zeros.
            if (hal::createIoProc(inId_, &inputProc, this, &inProc_) == hal::statusOk)
                hal::startIo(inId_, inProc_);
        }
        // playing_ becomes true only when the procedure was both created and started. After a
        // failed start the created procedure remains in mainProc_, and stopIo() removes it because
        // it tests that pointer, not playing_.
        if (hal::createIoProc(primary(), &mainProc, this, &mainProc_) == hal::statusOk
            && hal::startIo(primary(), mainProc_) == hal::statusOk)
            playing_ = true;
        else
            lastError_ = "CoreAudio error: " + juce::String::toHexString(int(hal::statusUnspecified));
    }

    void stopIo()
    {
        if (mainProc_ != nullptr)
        {
            // Stopping waits until the procedure can no longer be called, so it comes before
            // destroying it, and the buffers may be rebuilt once both are gone.
            hal::stopIo(primary(), mainProc_);
            hal::destroyIoProc(primary(), mainProc_);
            mainProc_ = nullptr;
        }
        if (inProc_ != nullptr)
        {
            hal::stopIo(inId_, inProc_);
            hal::destroyIoProc(inId_, inProc_);
            inProc_ = nullptr;
        }
        playing_ = false;
    }

    // Active channels, in ascending order, from or to an interleaved buffer list.
    void deinterleave(const hal::BufferList* list, std::uint32_t frames, float* const* dest)
    {
        // base is the device channel at which the buffer begins, slot the next active channel to
        // fill. With two stereo buffers and channels 1 and 2 active, the second sample of the
        // first buffer goes to slot 0 and the first of the next to slot 1.
        int base = 0, slot = 0;
        for (std::uint32_t b = 0; list != nullptr && b < list->count; ++b)
        {
            const auto& buf = list->buffers[b];
            const auto* data = static_cast<const float*>(buf.data);
            for (std::uint32_t c = 0; c < buf.channels; ++c)
                if (activeIns_[base + int(c)] && slot < int(inputs_.size()))
                {
                    float* out = dest[slot++];
                    // A sample sits at frame times channels plus channel: frame 3 of channel 1 in
                    // a stereo buffer is at index 7. A buffer without data reads as silence.
                    for (std::uint32_t k = 0; k < frames; ++k)
                        out[k] = data != nullptr ? data[k * buf.channels + c] : 0.0f;
                }
            base += int(buf.channels);
        }
    }

    static hal::Status inputProc(ObjectId, const hal::TimeStamp*, const hal::BufferList* in, const hal::TimeStamp*,
                                 hal::BufferList*, const hal::TimeStamp*, void* client)
    {
        auto* self = static_cast<MachineAudioIODevice*>(client);
        if (in == nullptr || in->count == 0 || self->inputs_.empty())
            return 0;
        // Samples are 4 bytes wide, so 4096 bytes of stereo are 512 frames. The lower bound of one
        // channel prevents a division by zero, and the result is cut to the room in inputs_.
        const auto frames = std::min<std::uint32_t>(in->buffers[0].byteSize / (4 * std::max(1u, in->buffers[0].channels)),
                                                   std::uint32_t(self->inputs_[0].size()));
        for (std::size_t i = 0; i < self->inputs_.size(); ++i)
            self->inPtrs_[i] = self->inputs_[i].data();
        self->deinterleave(in, frames, self->inPtrs_.data());
        int s1, n1, s2, n2;
        // The FIFO returns two pieces when the write wraps round its end: at position 32600 of
        // 32768, 512 frames split into 168 and 344. When it is nearly full the pieces are shorter,
        // and the newest samples are dropped.
        self->fifo_.prepareToWrite(int(frames), s1, n1, s2, n2);
        for (std::size_t i = 0; i < self->inputs_.size(); ++i)
        {
            if (n1 > 0)
                self->fifoBuffer_.copyFrom(int(i), s1, self->inputs_[i].data(), n1);
            if (n2 > 0)
                self->fifoBuffer_.copyFrom(int(i), s2, self->inputs_[i].data() + n1, n2);
        }
        // The frames become readable with this call, so it has to follow the copying.
        self->fifo_.finishedWrite(n1 + n2);
        return 0;
    }

    static hal::Status mainProc(ObjectId, const hal::TimeStamp*, const hal::BufferList* in, const hal::TimeStamp*,
                                hal::BufferList* out, const hal::TimeStamp*, void* client)
    {
        static_cast<MachineAudioIODevice*>(client)->cycle(in, out);
        return 0;
    }

    void cycle(const hal::BufferList* in, hal::BufferList* out)
    {
        // The output list sets the block length if it has channels, otherwise the input list does.
        std::uint32_t frames = 0;
        for (const hal::BufferList* list : {static_cast<const hal::BufferList*>(out), in})
            if (frames == 0 && list != nullptr && list->count > 0 && list->buffers[0].channels > 0)
                frames = list->buffers[0].byteSize / (4 * list->buffers[0].channels);
        // Clearing the hardware buffers first means that an early return, an inactive channel or
        // the frames beyond the capacity give silence.
        if (out != nullptr)
            for (std::uint32_t b = 0; b < out->count; ++b)
                if (out->buffers[b].data != nullptr)
                    std::fill_n(static_cast<float*>(out->buffers[b].data), out->buffers[b].byteSize / 4, 0.0f);
        if (frames == 0 || dead_)
            return;
        const auto capacity = std::uint32_t(outputs_.empty() ? (inputs_.empty() ? 0 : inputs_[0].size()) : outputs_[0].size());
        if (capacity > 0 && frames > capacity)
            frames = capacity;

        const std::int64_t before = framesDone_;
        framesDone_ += frames;
        // A position belongs to the block that contains that frame. With blocks of 512, frame 511
        // is in the first and 512 in the second; a negative position switches the fault off.
        auto crossed = [&](std::int64_t at) { return at >= 0 && before <= at && at < framesDone_; };
        if (crossed(faults_.stopAsDeadAtFrame))
        {
            // The device cannot be stopped from its own I/O procedure, as stopping waits for that
            // procedure to end. dead_ therefore silences the following cycles while the message
            // thread is asked to do the stopping.
            dead_ = true;
            pendingDead_ = true;
            triggerAsyncUpdate();
            return;
        }
        if (crossed(faults_.restartAtFrame))
        {
            // Unlike the case above, this block is still delivered.
            pendingRestart_ = true;
            triggerAsyncUpdate();
        }

        // The pointers are set anew in each cycle because a null channel may have replaced one in
        // the last.
        for (std::size_t i = 0; i < inputs_.size(); ++i)
            inPtrs_[i] = inputs_[i].data();
        if (combined())
        {
            int s1, n1, s2, n2;
            fifo_.prepareToRead(int(frames), s1, n1, s2, n2);
            for (std::size_t i = 0; i < inputs_.size(); ++i)
            {
                // Whatever the FIFO cannot supply stays zero: with 300 of 512 frames ready, the
                // last 212 are silent.
                std::fill_n(inputs_[i].data(), frames, 0.0f);
                if (n1 > 0)
                    std::copy_n(fifoBuffer_.getReadPointer(int(i), s1), n1, inputs_[i].data());
                if (n2 > 0)
                    std::copy_n(fifoBuffer_.getReadPointer(int(i), s2), n2, inputs_[i].data() + n1);
            }
            fifo_.finishedRead(n1 + n2);
        }
        else
        {
            // deinterleave() skips active channels the list does not contain, which would
            // otherwise keep the samples of the previous block.
            for (auto& channel : inputs_)
                std::fill_n(channel.data(), frames, 0.0f);
            deinterleave(in, frames, inPtrs_.data());
        }
        for (std::size_t i = 0; i < outputs_.size(); ++i)
        {
            outPtrs_[i] = outputs_[i].data();
            // A callback that leaves an output untouched thereby plays silence instead of its last
            // block.
            std::fill_n(outputs_[i].data(), frames, 0.0f);
        }
        int numIns = int(inPtrs_.size()), numOuts = int(outPtrs_.size());
        // A negative limit means no limit. The remaining channels are hidden from the callback but
        // keep their buffers.
        if (faults_.deliverInputs >= 0)
            numIns = std::min(numIns, faults_.deliverInputs);
        if (faults_.deliverOutputs >= 0)
            numOuts = std::min(numOuts, faults_.deliverOutputs);
        // The position counts active channels, not device channels.
        for (auto [isInput, position] : faults_.nullChannels)
        {
            auto& ptrs = isInput ? inPtrs_ : outPtrs_;
            if (position >= 0 && position < int(ptrs.size()))
                ptrs[std::size_t(position)] = nullptr;
        }
        {
            // Held for the whole callback, so stop() cannot report the end while a block is still
            // being processed.
            const juce::ScopedLock sl(callbackLock_);
            if (callback_ != nullptr)
            {
                // An error due in this block is reported before its audio.
                for (auto at : faults_.errorAtFrames)
                    if (crossed(at))
                        callback_->audioDeviceError(juce::String(faults_.errorText));
                const float* const* ins = inPtrs_.data();
                callback_->audioDeviceIOCallbackWithContext(ins, numIns, outPtrs_.data(), numOuts, int(frames), {});
            }
        }
        if (out == nullptr)
            return;
        int base = 0, slot = 0;
        for (std::uint32_t b = 0; b < out->count; ++b)
        {
            auto& buf = out->buffers[b];
            auto* data = static_cast<float*>(buf.data);
            for (std::uint32_t c = 0; c < buf.channels; ++c)
                if (activeOuts_[base + int(c)] && slot < int(outputs_.size()))
                {
                    // The slot advances even if its channel is then skipped as hidden or null, so
                    // the later channels keep their places.
                    const int s = slot++;
                    if (data != nullptr && s < numOuts && outPtrs_[std::size_t(s)] != nullptr)
                        for (std::uint32_t k = 0; k < frames; ++k)
                            data[k * buf.channels + c] = outputs_[std::size_t(s)][k];
                }
            base += int(buf.channels);
        }
    }

    //--------------------------------------------------------------------------
    // Device events

    void watch()
    {
        // Successful registrations are noted, so unwatch() removes exactly what was added. The
        // owned objects are watched because a change there calls for a restart even if rate and
        // size stay the same.
        for (auto dev : devices())
            for (auto sel : {hal::selAlive, hal::selNominalRate, hal::selBufferFrames, hal::selOwnedObjects})
                if (hal::addListener(dev, address(sel, hal::scopeGlobal), &changed, this) == hal::statusOk)
                    watched_.push_back({dev, sel});
    }

    void unwatch()
    {
        for (auto [dev, sel] : watched_)
            hal::removeListener(dev, address(sel, hal::scopeGlobal), &changed, this);
        watched_.clear();
    }

    // Runs on the notification thread and so does no more than set flags. They are set before the
    // update is triggered, so the handler is sure to find them.
    static hal::Status changed(ObjectId, std::uint32_t count, const hal::PropertyAddress* addresses, void* client)
    {
        auto* self = static_cast<MachineAudioIODevice*>(client);
        for (std::uint32_t i = 0; i < count; ++i)
            if (addresses[i].selector == hal::selOwnedObjects)
                self->pendingRestart_ = true; // the aggregate's composition changed
        self->pendingCheck_ = true;
        self->triggerAsyncUpdate();
        return 0;
    }

    void handleAsyncUpdate() override
    {
        // Exchanging a flag reads and clears it at once, so several notifications lead to one
        // reaction, and one arriving meanwhile sets the flag again for the next update. Death
        // comes first, as a dead device must not be restarted.
        if (pendingDead_.exchange(false))
        {
            stopAsDead();
            return;
        }
        bool restart = pendingRestart_.exchange(false);
        if (pendingCheck_.exchange(false) && open_)
        {
            // Both devices are checked for life before settings are compared. A failed read counts
            // as dead here, whereas below it is ignored.
            for (auto dev : devices())
            {
                std::uint32_t alive = 0;
                if (!readValue(dev, address(hal::selAlive), alive) || alive == 0)
                {
                    stopAsDead();
                    return;
                }
            }
            // Comparing with the stored settings lets the device's own writes pass: after open()
            // has set 48000 the notification finds 48000. If another program sets 44100, the
            // values differ and a restart follows.
            for (auto dev : devices())
            {
                double nominal = 0;
                std::uint32_t frames = 0;
                if ((readValue(dev, address(hal::selNominalRate), nominal) && nominal != rate_)
                    || (readValue(dev, address(hal::selBufferFrames), frames) && int(frames) != bufferSize_))
                    restart = true;
            }
        }
        if (restart && playing_)
        {
            // As the platform's device does: stop, then reopen shortly after at the device's settings.
            restartCallback_ = callback_;
            // stop() clears callback_, which is why it was saved first. The device stays open
            // during the wait, so the timer can tell a restart from a close.
            stop();
            startTimer(100);
        }
    }

    void timerCallback() override
    {
        // JUCE timers repeat, so this one is stopped at its first call.
        stopTimer();
        auto* callback = std::exchange(restartCallback_, nullptr);
        if (callback == nullptr || !open_)
            return;
        // The device's own settings, or those of the one of a combined pair
        // that changed (the input device first): the other follows it, as on the
        // platform; without a setting both offer, the device stays stopped.
        double newRate = rate_;
        int newFrames = bufferSize_;
        // With 48000 stored, an input still at 48000 and an output now at 44100, the search passes
        // the input and takes 44100; the input is then set to it below.
        for (auto dev : devicesInputFirst())
            if (double r = 0; readValue(dev, address(hal::selNominalRate), r) && r != rate_)
            {
                newRate = r;
                break;
            }
        for (auto dev : devicesInputFirst())
            if (std::uint32_t f = 0; readValue(dev, address(hal::selBufferFrames), f) && int(f) != bufferSize_)
            {
                newFrames = int(f);
                break;
            }
        if (combined())
        {
            if (!getAvailableSampleRates().contains(newRate) || !getAvailableBufferSizes().contains(newFrames))
                return;
            const auto frames = std::uint32_t(newFrames);
            for (auto dev : devices())
            {
                double r = 0;
                if (readValue(dev, address(hal::selNominalRate), r) && r != newRate)
                    hal::setProperty(dev, address(hal::selNominalRate, hal::scopeGlobal), 0, nullptr, 8, &newRate);
                std::uint32_t f = 0;
                if (readValue(dev, address(hal::selBufferFrames), f) && f != frames)
                    hal::setProperty(dev, address(hal::selBufferFrames, hal::scopeGlobal), 0, nullptr, 4, &frames);
            }
        }
        // These are updated before the rest: prepareBuffers() sizes by bufferSize_, the callback
        // may ask for the rate while starting, and the notifications caused by the writes above
        // must find matching values or they would restart the device again.
        rate_ = newRate;
        bufferSize_ = newFrames;
        prepareBuffers();
        start(callback);
    }

    // Leaves the listeners registered until the next close(). With open_ false start() refuses and
    // the property check is skipped, so it takes a new open() to play again.
    void stopAsDead()
    {
        stop();
        open_ = false;
    }

    ObjectId inId_, outId_;
    int inIndex_, outIndex_;
    bool open_ = false;
    std::atomic<bool> playing_{false};
    juce::String lastError_;
    // The settings the stream was set up with. The check and the restart compare the hardware with
    // them.
    double rate_ = 0.0;
    int bufferSize_ = 0;
    juce::BigInteger activeIns_, activeOuts_;
    sim::JuceDeviceFaults faults_;
    // One array per active channel, indexed by its place among the active ones.
    std::vector<std::vector<float>> inputs_, outputs_;
    std::vector<float*> inPtrs_, outPtrs_;
    juce::AudioBuffer<float> fifoBuffer_;
    // Keeps the read and write positions for fifoBuffer_. The size of 1 is a placeholder until
    // prepareBuffers() sets the real one.
    juce::AbstractFifo fifo_{1};
    // Guards the handover of callback_ between the message thread and the I/O thread.
    juce::CriticalSection callbackLock_;
    juce::AudioIODeviceCallback* callback_ = nullptr;
    juce::AudioIODeviceCallback* restartCallback_ = nullptr;
    hal::IoProcId mainProc_ = nullptr, inProc_ = nullptr;
    std::int64_t framesDone_ = 0;
    // dead_ silences the I/O procedure; the pending flags carry requests to handleAsyncUpdate().
    std::atomic<bool> dead_{false}, pendingDead_{false}, pendingRestart_{false}, pendingCheck_{false};
    std::vector<std::pair<ObjectId, std::uint32_t>> watched_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MachineAudioIODevice)
};

//==============================================================================
class MachineDeviceType final : public juce::AudioIODeviceType, private juce::AsyncUpdater
{
public:
    MachineDeviceType() : juce::AudioIODeviceType(machineDeviceTypeName)
    {
        // No scan happens here; the lists are filled on first demand or after a change.
        hal::addListener(hal::systemObject, address(hal::selDevices, hal::scopeWildcard, hal::elementWildcard), &listChanged,
                         this);
    }

    ~MachineDeviceType() override
    {
        // The listener goes first, as it could otherwise trigger a new update after the
        // cancelling.
        hal::removeListener(hal::systemObject, address(hal::selDevices, hal::scopeWildcard, hal::elementWildcard),
                            &listChanged, this);
        cancelPendingUpdate();
    }

    void scanForDevices() override
    {
        scanned_ = true;
        inputNames_.clear();
        outputNames_.clear();
        inputIds_.clear();
        outputIds_.clear();
        // An id and its name have the same index in their lists, and a device with both directions
        // enters both pairs. One whose name cannot be read is left out.
        for (auto id : readIds(hal::systemObject, address(hal::selDevices)))
        {
            juce::String name;
            if (!readString(id, address(hal::selName), name))
                continue;
            if (channelCount(id, true) > 0)
            {
                inputNames_.add(name);
                inputIds_.push_back(id);
            }
            if (channelCount(id, false) > 0)
            {
                outputNames_.add(name);
                outputIds_.push_back(id);
            }
        }
        // Devices are looked up by name, so equal names must be told apart: two called "USB"
        // become "USB (1)" and "USB (2)". Inputs and outputs are numbered separately.
        inputNames_.appendNumbersToDuplicates(false, true);
        outputNames_.appendNumbersToDuplicates(false, true);
    }

    juce::StringArray getDeviceNames(bool wantInputNames) const override
    {
        if (!scanned_)
            const_cast<MachineDeviceType*>(this)->scanForDevices();
        return wantInputNames ? inputNames_ : outputNames_;
    }

    int getDefaultDeviceIndex(bool forInput) const override
    {
        ObjectId id = 0;
        if (!readValue(hal::systemObject, address(forInput ? hal::selDefaultInput : hal::selDefaultOutput), id))
            return 0;
        const auto& ids = forInput ? inputIds_ : outputIds_;
        auto it = std::find(ids.begin(), ids.end(), id);
        // Index 0 also stands for an unknown default, and it is returned even if the list is empty
        // or has not been scanned yet.
        return it == ids.end() ? 0 : int(it - ids.begin());
    }

    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override
    {
        if (auto* d = dynamic_cast<MachineAudioIODevice*>(device))
            return d->indexOf(asInput);
        return -1;
    }

    bool hasSeparateInputsAndOutputs() const override { return true; }

    juce::AudioIODevice* createDevice(const juce::String& outputDeviceName, const juce::String& inputDeviceName) override
    {
        if (!scanned_)
            scanForDevices();
        const int inIndex = inputNames_.indexOf(inputDeviceName);
        const int outIndex = outputNames_.indexOf(outputDeviceName);
        // A name that is not found gives id 0, so one wrong name yields a device with the other
        // direction alone, and null results if neither is found. The caller owns the device, which
        // keeps these indices even if a later scan reorders the lists.
        const ObjectId inId = inIndex >= 0 ? inputIds_[std::size_t(inIndex)] : 0;
        const ObjectId outId = outIndex >= 0 ? outputIds_[std::size_t(outIndex)] : 0;
        if (inId == 0 && outId == 0)
            return nullptr;
        const auto name = outputDeviceName.isEmpty() || outId == 0 ? inputDeviceName : outputDeviceName;
        return new MachineAudioIODevice(name, inId, inIndex, outId, outIndex);
    }

private:
    static hal::Status listChanged(ObjectId, std::uint32_t, const hal::PropertyAddress*, void* client)
    {
        // Called on the notification thread, so the scan is left to the message thread.
        static_cast<MachineDeviceType*>(client)->triggerAsyncUpdate();
        return 0;
    }

    void handleAsyncUpdate() override
    {
        // Scanning comes before notifying, so listeners that ask for names get the new list.
        scanForDevices();
        callDeviceChangeListeners();
    }

    bool scanned_ = false;
    juce::StringArray inputNames_, outputNames_;
    std::vector<ObjectId> inputIds_, outputIds_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MachineDeviceType)
};

} // namespace

std::unique_ptr<juce::AudioIODeviceType> makeMachineDeviceType() { return std::make_unique<MachineDeviceType>(); }

// The manager takes ownership of the type.
void installMachineDeviceType(juce::AudioDeviceManager& manager) { manager.addAudioDeviceType(makeMachineDeviceType()); }

} // namespace velmora::platform
