#pragma once

// A workspace of 20 full-size takes: 4.5 s sweeps at 48 kHz (0.5 s before,
// 3 s sweep, 1 s after), each processed into its complete deconvolution
// (2^19 points), as a session holds them after measuring.

#include "core/dsp/Ess.h"
#include "core/dsp/Processor.h"
#include "core/evidence/CaptureFiles.h"
#include "core/evidence/Sha256.h"
#include "core/model/CalibrationSession.h"

#include <random>
#include <string>
#include <vector>

namespace velmora::bench {

// One processed ear: the sweep through a gentle resonance with a little noise.
inline core::ChannelMeasurement processedEar(const std::vector<float>& ess, const core::SweepSpec& sweep, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 1e-4f);
    std::vector<float> capture(24000 + ess.size() + 48000, 0.0f);
    float y1 = 0.0f;
    for (std::size_t n = 0; n < capture.size(); ++n) {
        const float x = n >= 24000 && n < 24000 + ess.size() ? ess[n - 24000] : 0.0f;
        y1 = 0.6f * x + 0.4f * y1;
        capture[n] = y1 + noise(random);
    }
    return core::Processor(core::QCConfig{}).process(capture, ess, sweep, "Left");
}

inline core::CaptureEvidence take(const std::string& id, core::ChannelSide side, std::uint32_t attempt,
                                  core::ChannelMeasurement ear, const std::vector<float>& ess) {
    core::CaptureEvidence t;
    t.id = id;
    t.side = side;
    t.attempt = attempt;
    t.measurement = std::move(ear);
    t.excitation = ess;
    core::CaptureProvenance p;
    p.captureId = id;
    p.side = side == core::ChannelSide::Left ? "left" : "right";
    p.startedUtc = "2026-12-18T10:00:00Z";
    p.inputDevice = p.outputDevice = "Interface";
    p.inputChannel = "in-1";
    p.outputChannel = "out-1";
    p.qmxId = "7001";
    p.responseSha256 = core::sha256(core::captureResponseBytes(t.measurement.response));
    t.provenance = p;
    return t;
}

// Left and Right takes in turn, the session's measurement the first pair.
inline core::CalibrationSession twentyTakeSession() {
    core::CalibrationSession session;
    const core::SweepSpec sweep;
    const std::vector<float> ess = core::generateEss(sweep);
    for (unsigned i = 0; i < 20; ++i) {
        const auto side = i % 2 == 0 ? core::ChannelSide::Left : core::ChannelSide::Right;
        const std::string id = std::string(i % 2 == 0 ? "left" : "right") + "-attempt-" + std::to_string(i / 2 + 1);
        session.captures.push_back(take(id, side, i / 2 + 1, processedEar(ess, sweep, i), ess));
    }
    session.measurement.left = session.captures[0].measurement;
    session.measurement.right = session.captures[1].measurement;
    session.measurement.excitation = ess;
    return session;
}

}  // namespace velmora::bench
