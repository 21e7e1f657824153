/*
 * Describes complete simulated set-ups as plain data and loads them into a Machine. The acoustic
 * path is filled in first as a RigConfig that names its devices by UID, and the builders then add
 * the devices, choose the defaults and hand the path over last. Starting the application resets
 * the shared machine before building on it, because a reset drops every device and the rig.
 */
#include "platform/sim/DefaultRig.h"

namespace velmora::sim {

namespace hal = platform::hal;

RigConfig defaultRigConfig()
{
    using T = BiquadSpec::Type;
    RigConfig rig;
    rig.outputUid = defaultDacUid;
    rig.inputUid = defaultInterfaceUid;
    // Driver and microphone channels count from zero here, while control elements count from one.
    rig.leftDriverChannel = 0;
    rig.rightDriverChannel = 1;
    rig.leftMicChannel = 0;
    rig.rightMicChannel = 1;
    rig.latencyFrames = 1536;
    // Bass lift of a sealed fit, the ear-canal resonance, a treble dip and roll-off.
    rig.left.gainDb = -6.0;
    rig.left.response = {{T::lowShelf, 120.0, 4.0, 0.7}, {T::peaking, 3000.0, 9.0, 1.2},
                         {T::peaking, 6500.0, -5.0, 3.0}, {T::highShelf, 11000.0, -6.0, 0.7}};
    rig.right.gainDb = -6.5;
    rig.right.response = {{T::lowShelf, 110.0, 3.0, 0.7}, {T::peaking, 2800.0, 8.0, 1.3},
                          {T::peaking, 7200.0, -6.0, 3.5}, {T::highShelf, 10500.0, -5.0, 0.7}};
    rig.left.crosstalkDb = rig.right.crosstalkDb = -45.0;
    rig.left.crosstalkDelayFrames = rig.right.crosstalkDelayFrames = 12;
    // Two in-ear capsules of one model, each a little different: a presence rise,
    // a treble roll-off and a gentle bass roll-off. Their calibration files ship
    // as sample data (resources/samples), generated from these lines.
    rig.leftMic.productId = defaultLeftCapsuleId;
    rig.leftMic.capsule = {{T::lowShelf, 70.0, -1.5, 0.7}, {T::peaking, 4300.0, 3.5, 1.1},
                           {T::highShelf, 11000.0, -4.5, 0.7}};
    rig.rightMic.productId = defaultRightCapsuleId;
    rig.rightMic.capsule = {{T::lowShelf, 90.0, -2.0, 0.7}, {T::peaking, 5200.0, 2.5, 1.4},
                            {T::highShelf, 9500.0, -3.5, 0.7}};
    rig.leftMic.noiseDbfs = rig.rightMic.noiseDbfs = -88.0;
    rig.leftMic.noise = rig.rightMic.noise = NoiseKind::pink;
    // The seeds differ so that the two microphones do not get the same noise sequence.
    rig.leftMic.seed = 11;
    rig.rightMic.seed = 12;
    return rig;
}

namespace {

DeviceSpec interfaceSpec(const char* name, const char* uid)
{
    auto spec = usbInterfaceSpec(name, uid, 2, 2);
    // Element 0 would be a master control; 1 and 2 belong to the single channels, so each input
    // gets its own gain and mute.
    for (std::uint32_t element : {1u, 2u})
        spec.controls[{hal::scopeInput, element}] = ControlSpec{true, 0.0f, true, 1.0f, true, false};
    spec.inputLatencyFrames = 32;
    spec.outputLatencyFrames = 32;
    return spec;
}

} // namespace

void buildDefaultRig(Machine& machine)
{
    machine.addDevice(interfaceSpec(defaultInterfaceName, defaultInterfaceUid));
    auto dac = headphoneDacSpec(defaultDacName, defaultDacUid, 2);
    dac.outputLatencyFrames = 24;
    machine.addDevice(dac);
    machine.addBuiltInOutput();
    machine.addBuiltInMicrophone();
    machine.addBlackHole2ch(48000.0);
    machine.setDefaultOutputFallback({"SimBuiltInOutput_UID"});
    // Adding the interface first already made it the default for both directions, so both defaults
    // are set explicitly once all devices exist.
    machine.setDefaultOutput(blackHoleUid);
    machine.setDefaultInput("SimBuiltInMicrophone_UID");
    // Comes after the DAC is added, since setRig takes the sample rate from the output device and
    // otherwise assumes 48000.
    machine.setRig(defaultRigConfig());
}

void buildSingleInterfaceRig(Machine& machine)
{
    machine.addDevice(interfaceSpec(defaultInterfaceName, defaultInterfaceUid));
    machine.addBuiltInOutput();
    machine.setDefaultOutput("SimBuiltInOutput_UID");
    auto rig = defaultRigConfig();
    // The input side already names the interface, so changing the output alone puts both ends on
    // one device.
    rig.outputUid = defaultInterfaceUid;
    machine.setRig(rig);
}

void startApplicationMachine()
{
    MachineConfig config;
    config.clock = ClockMode::realtime;
    config.notifications = NotificationMode::thread;
    config.captureStatus = 0;
    config.promptPolicy = PromptPolicy::grant;
    auto& m = machine();
    m.reset(config);
    buildDefaultRig(m);
}

} // namespace velmora::sim
