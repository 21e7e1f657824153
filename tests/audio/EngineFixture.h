#pragma once
// A JUCE message thread on the test thread, the machine on its manual clock,
// and helpers that advance the clock while pumping posted messages.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <juce_events/juce_events.h>

#include "audio/AcquisitionEngine.h"
#include "platform/sim/Machine.h"

namespace velmora::audio::testing {

namespace hal = platform::hal;

inline void pumpMessages() {
    auto* mm = juce::MessageManager::getInstance();
    for (int i = 0; i < 4; ++i) mm->runDispatchLoopUntil(1);
}

// Runs the machine's clock in small steps, pumping the message loop between
// them, until `done` holds or `seconds` of device time have passed.
inline bool runMachine(double seconds, const std::function<bool()>& done = {}, double step = 0.05) {
    auto& m = sim::machine();
    for (double t = 0.0; t < seconds; t += step) {
        m.advance(step);
        pumpMessages();
        if (done && done()) return true;
    }
    pumpMessages();
    return done ? done() : true;
}

class EngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { juceInit = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    static void TearDownTestSuite() { juceInit.reset(); }

    void SetUp() override {
        sim::machine().reset(sim::MachineConfig{});
        suffix = std::to_string(++counter);
    }
    void TearDown() override {
        engineOwner.reset();
        pumpMessages();
        sim::machine().reset(sim::MachineConfig{});
    }

    std::string uid(const std::string& base) const { return base + "-" + suffix; }

    AcquisitionEngine& makeEngine() {
        engineOwner = std::make_unique<AcquisitionEngine>();
        return *engineOwner;
    }

    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInit;
    static inline int counter = 0;
    std::string suffix;
    std::unique_ptr<AcquisitionEngine> engineOwner;
};

}  // namespace velmora::audio::testing
