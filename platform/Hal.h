#pragma once
// The audio hardware layer: one function per hardware call the program makes,
// answered by the simulated machine (platform/sim). Values keep the byte
// layouts callers size-check: buffer lists, stream formats, stream usage
// records and object references one pointer wide.

#include <cstddef>
#include <cstdint>

#include "platform/Value.h"

namespace velmora::platform::hal {

using ObjectId = std::uint32_t;
using ClassId = std::uint32_t;
using Status = std::int32_t;

constexpr std::uint32_t fourCc(const char (&s)[5]) noexcept
{
    return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16)
         | (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

constexpr ObjectId objectNone = 0;
constexpr ObjectId systemObject = 1;
constexpr ClassId classSubDevice = fourCc("asub");

// Status codes. Only zero meaning success matters to callers.
constexpr Status statusOk = 0;
constexpr Status statusBadObject = 560947818;       // '!obj'
constexpr Status statusUnknownProperty = 2003332927; // 'who?'
constexpr Status statusBadPropertySize = 561211770; // '!siz'
constexpr Status statusIllegalOperation = 1852797029; // 'nope'
constexpr Status statusUnsupported = 1970171760;    // 'unop'
constexpr Status statusNotRunning = 1937010544;     // 'stop'
constexpr Status statusAlreadyExists = 1685287015;  // 'dupe'
constexpr Status statusUnspecified = 2003329396;    // 'what'

// Scopes and elements.
constexpr std::uint32_t scopeGlobal = fourCc("glob");
constexpr std::uint32_t scopeInput = fourCc("inpt");
constexpr std::uint32_t scopeOutput = fourCc("outp");
constexpr std::uint32_t scopeWildcard = fourCc("****");
constexpr std::uint32_t elementMain = 0;
constexpr std::uint32_t elementWildcard = 0xFFFFFFFFu;
constexpr std::uint32_t selectorWildcard = fourCc("****");

// Selectors.
constexpr std::uint32_t selDevices = fourCc("dev#");
constexpr std::uint32_t selDefaultOutput = fourCc("dOut");
constexpr std::uint32_t selDefaultInput = fourCc("dIn ");
constexpr std::uint32_t selName = fourCc("lnam");
constexpr std::uint32_t selDeviceUid = fourCc("uid ");
constexpr std::uint32_t selTransport = fourCc("tran");
constexpr std::uint32_t selAlive = fourCc("livn");
constexpr std::uint32_t selNominalRate = fourCc("nsrt");
constexpr std::uint32_t selAvailableRates = fourCc("nsr#");
constexpr std::uint32_t selStreamConfiguration = fourCc("slay");
constexpr std::uint32_t selPreferredStereo = fourCc("dch2");
constexpr std::uint32_t selVolumeDb = fourCc("vold");
constexpr std::uint32_t selVolumeScalar = fourCc("volm");
constexpr std::uint32_t selMute = fourCc("mute");
constexpr std::uint32_t selStreams = fourCc("stm#");
constexpr std::uint32_t selVirtualFormat = fourCc("sfmt");
constexpr std::uint32_t selOwnedObjects = fourCc("ownd");
constexpr std::uint32_t selDriftCompensation = fourCc("drft");
constexpr std::uint32_t selMainSubDevice = fourCc("amst");
constexpr std::uint32_t selActiveSubDevices = fourCc("agrp");
constexpr std::uint32_t selFullSubDevices = fourCc("grup");
constexpr std::uint32_t selComposition = fourCc("acom");
constexpr std::uint32_t selBufferFrames = fourCc("fsiz");
constexpr std::uint32_t selBufferFrameRange = fourCc("fsz#");
constexpr std::uint32_t selChannelName = fourCc("lchn");
constexpr std::uint32_t selLatency = fourCc("ltnc");
constexpr std::uint32_t selIoProcStreamUsage = fourCc("suse");

// Transport types. Bluetooth and AirPlay are physical for measurement but
// never offered as live playback outputs.
constexpr std::uint32_t transportUnknown = 0;
constexpr std::uint32_t transportAggregate = fourCc("grup");
constexpr std::uint32_t transportVirtual = fourCc("virt");
constexpr std::uint32_t transportBuiltIn = fourCc("bltn");
constexpr std::uint32_t transportUsb = fourCc("usb ");
constexpr std::uint32_t transportPci = fourCc("pci ");
constexpr std::uint32_t transportFireWire = fourCc("1394");
constexpr std::uint32_t transportThunderbolt = fourCc("thun");
constexpr std::uint32_t transportBluetooth = fourCc("blue");
constexpr std::uint32_t transportAirPlay = fourCc("airp");

// Stream formats.
constexpr std::uint32_t formatLinearPcm = fourCc("lpcm");
constexpr std::uint32_t flagFloat = 1u << 0;
constexpr std::uint32_t flagBigEndian = 1u << 1;
constexpr std::uint32_t flagPacked = 1u << 3;
constexpr std::uint32_t flagNonInterleaved = 1u << 5;

struct PropertyAddress
{
    std::uint32_t selector = 0;
    std::uint32_t scope = scopeGlobal;
    std::uint32_t element = elementMain;
};

struct Buffer
{
    std::uint32_t channels;
    std::uint32_t byteSize;
    void* data;
};

struct BufferList
{
    std::uint32_t count;
    std::uint32_t pad;
    Buffer buffers[1]; // really `count` entries
};
static_assert(sizeof(Buffer) == 16 && offsetof(BufferList, buffers) == 8, "64-bit layout");

constexpr std::size_t bufferListBytes(std::uint32_t buffers) noexcept { return 8 + 16 * std::size_t(buffers); }

struct StreamFormat
{
    double sampleRate;
    std::uint32_t formatId;
    std::uint32_t flags;
    std::uint32_t bytesPerPacket;
    std::uint32_t framesPerPacket;
    std::uint32_t bytesPerFrame;
    std::uint32_t channelsPerFrame;
    std::uint32_t bitsPerChannel;
    std::uint32_t reserved;
};
static_assert(sizeof(StreamFormat) == 40, "stream format record is 40 bytes");

struct IoProcHandle; // opaque
using IoProcId = IoProcHandle*;

struct StreamUsage
{
    IoProcId proc;
    std::uint32_t count;
    std::uint32_t isOn[1]; // really `count` entries
};
static_assert(offsetof(StreamUsage, isOn) == 12, "stream usage record is 12 + 4 n bytes");

constexpr std::size_t streamUsageBytes(std::uint32_t streams) noexcept { return 12 + 4 * std::size_t(streams); }

struct ValueRange
{
    double minimum;
    double maximum;
};

struct TimeStamp
{
    double sampleTime;
    std::uint64_t hostTime;
};

using ListenerProc = Status (*)(ObjectId object, std::uint32_t count, const PropertyAddress* addresses, void* client);
using IoProc = Status (*)(ObjectId device, const TimeStamp* now, const BufferList* input, const TimeStamp* inputTime,
                          BufferList* output, const TimeStamp* outputTime, void* client);

// Property access. Object-valued properties (strings, arrays, dictionaries)
// return one retained value::Object pointer that the caller releases; it may
// be null.
Status getPropertySize(ObjectId object, const PropertyAddress& address, std::uint32_t qualifierSize,
                       const void* qualifier, std::uint32_t* outSize);
Status getProperty(ObjectId object, const PropertyAddress& address, std::uint32_t qualifierSize,
                   const void* qualifier, std::uint32_t* ioSize, void* out);
Status setProperty(ObjectId object, const PropertyAddress& address, std::uint32_t qualifierSize,
                   const void* qualifier, std::uint32_t size, const void* data);
bool hasProperty(ObjectId object, const PropertyAddress& address);

// Listeners run later on a notification thread, never inside the call that
// caused the change. After removeListener returns the registration is never
// called again.
Status addListener(ObjectId object, const PropertyAddress& address, ListenerProc proc, void* client);
Status removeListener(ObjectId object, const PropertyAddress& address, ListenerProc proc, void* client);

Status createAggregateDevice(const value::Object* description, ObjectId* outDevice);
Status destroyAggregateDevice(ObjectId device);

Status createIoProc(ObjectId device, IoProc proc, void* client, IoProcId* outProc);
Status destroyIoProc(ObjectId device, IoProcId proc);
Status startIo(ObjectId device, IoProcId proc);
// Synchronous: once it returns the procedure is never called again.
Status stopIo(ObjectId device, IoProcId proc);

} // namespace velmora::platform::hal
