/*
 * Checks short texts and numbers derived from a calibration session: the repeat comparison
 * sentence, the level read from a response between its points, the session and measurement ids,
 * and the sweep level preference. The last two tests turn to the string that identifies an
 * acquisition setup, pinned first in full and then by changing one part at a time against a base
 * string. Expected values are exact strings and exact doubles, so a change of wording, separator
 * or rounding fails here.
 */
#include "app/workflow/MeasurementTexts.h"
#include "app/workflow/SetupIdentity.h"

#include "tests/app_workflow/WorkflowFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmora::app
{
namespace
{

using namespace measurementtexts;

// Sets the id, repeat count, replaced id and response, and leaves the rest at its defaults. The
// vectors come by value and are moved in, so a caller can hand the same frequencies to two takes.
// Unequal lengths are not refused.
core::CaptureEvidence take(const std::string& id, std::uint32_t repeat, const std::string& replaces,
                           std::vector<double> hz, std::vector<double> db)
{
    core::CaptureEvidence t;
    t.id = id;
    t.repeat = repeat;
    t.replaces = replaces;
    t.measurement.response.frequency_hz = std::move(hz);
    t.measurement.response.magnitude_db = std::move(db);
    return t;
}

TEST(MeasurementTexts, RepeatComparesThreeFrequenciesWithTheTakeItReplaces)
{
    const std::vector<double> hz { 50.0, 100.0, 1000.0, 10000.0, 20000.0 };
    core::CalibrationSession session;
    // The second take names the first as the one it replaces, and the differences are newer minus
    // older: 0.7 - 1 = -0.3 dB at 100 Hz, 1.2 - 1 = 0.2 dB at 1 kHz and 2.5 - 1 = 1.5 dB at 10
    // kHz. The points at 50 Hz and 20 kHz are not reported.
    session.captures.push_back(take("left-attempt-1", 0, "", hz, { 1, 1, 1, 1, 1 }));
    session.captures.push_back(take("left-attempt-2", 1, "left-attempt-1", hz, { 1, 0.7, 1.2, 2.5, 1 }));
    EXPECT_EQ(repeatComparison(session),
              " Repeat minus prior accepted capture: 100 Hz -0.3 dB, 1 kHz 0.2 dB, 10 kHz 1.5 dB."
              " Descriptive only; no pass threshold applied.");

    auto lost = session;
    // The repeat still names the erased take, but there is no curve left to subtract, so the
    // sentence comes without numbers.
    lost.captures.erase(lost.captures.begin());
    EXPECT_EQ(repeatComparison(lost), " Prior accepted capture was retained.");
    auto broken = session;
    // Five frequencies now face four levels, which gives the same sentence as a lost take.
    broken.captures.back().measurement.response.magnitude_db.pop_back();
    EXPECT_EQ(repeatComparison(broken), " Prior accepted capture was retained.");
    auto stopped = session; // the headphones' device went away mid-sweep
    // The curve is intact here, so the device error flag alone withholds the numbers.
    stopped.captures.back().measurement.qc.device_error = true;
    EXPECT_EQ(repeatComparison(stopped), " Prior accepted capture was retained.");
    auto first = session;
    // What remains is a first take that replaces nothing, so no sentence is due, not even the one
    // without numbers.
    first.captures.pop_back();
    EXPECT_EQ(repeatComparison(first), "");
}

TEST(MeasurementTexts, MagnitudeIsLinearInHertzAndHeldAtTheEnds)
{
    core::FrequencyResponse r;
    r.frequency_hz = { 100.0, 200.0, 400.0 };
    r.magnitude_db = { 0.0, 10.0, 20.0 };
    // The weight is taken in hertz, not in octaves: 300 Hz lies halfway from 200 to 400 Hz and
    // gives 10 + 0.5 * 10 = 15 dB, where a logarithmic axis would give about 15.85 dB.
    EXPECT_EQ(magnitudeAt(r, 150.0), 5.0);
    EXPECT_EQ(magnitudeAt(r, 300.0), 15.0);
    EXPECT_EQ(magnitudeAt(r, 200.0), 10.0);
    EXPECT_EQ(magnitudeAt(r, 50.0), 0.0);
    EXPECT_EQ(magnitudeAt(r, 1000.0), 20.0);
    // An empty response has no end value to hold. NaN never compares equal to itself, so this
    // needs isnan rather than EXPECT_EQ.
    EXPECT_TRUE(std::isnan(magnitudeAt(core::FrequencyResponse {}, 100.0)));
}

TEST(MeasurementTexts, SessionIdAndMeasurementIdentity)
{
    // The dashes and colons of the timestamp become underscores, while its letters and digits stay
    // as they are.
    EXPECT_EQ(sessionIdFromTimestamp("2024-05-01T12:34:56Z"), "velmora_2024_05_01T12_34_56Z");
    core::CalibrationSession session;
    EXPECT_EQ(measurementIdentity("abc", 3, session), "abc:3");
    session.captures.push_back(take("left-attempt-1", 0, "", {}, {}));
    session.captures.push_back(take("right-attempt-1", 0, "", {}, {}));
    // Take ids follow the number in session order, so the identity also changes when the list of
    // takes does.
    EXPECT_EQ(measurementIdentity("abc", 4, session), "abc:4|left-attempt-1|right-attempt-1");
}

TEST(MeasurementTexts, SweepLevelPreferenceIsOneWholeNumberInRange)
{
    struct Case
    {
        // An empty level means the text must be refused.
        const char* text;
        std::optional<double> level;
    };
    // The entire text must be a number, though not an integer: "-3.5" passes with blanks and a
    // line end around it, while "-3.0x" and "- 3" do not. The range includes -60 and 0 but neither
    // -60.5 nor 4, and non-finite values are refused. Exponents are read, so "-1e1" is -10.
    const Case cases[] = {
        { "-12.0", -12.0 }, { " -3.5\r\n", -3.5 }, { "0", 0.0 },   { "-60", -60.0 },  { "-60.5", std::nullopt },
        { "4", std::nullopt }, { "", std::nullopt }, { "abc", std::nullopt }, { "-3.0x", std::nullopt },
        { "nan", std::nullopt }, { "-inf", std::nullopt }, { "- 3", std::nullopt }, { "-1e1", -10.0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseSweepLevel(c.text), c.level) << c.text;
    // One decimal is kept, so -3.04 becomes "-3.0", and a round value still shows its zero.
    EXPECT_EQ(formatSweepLevel(-3.04), "-3.0");
    EXPECT_EQ(formatSweepLevel(-60.0), "-60.0");
    EXPECT_EQ(formatSweepLevel(0.0), "0.0");
    EXPECT_EQ(formatSweepLevel(-12.0), "-12.0");
}

TEST(SetupIdentity, WrittenPartByPartWithLengthPrefixedTexts)
{
    core::AudioDeviceCapabilities caps;
    caps.open = true;
    caps.sampleRate = 48000.0;
    caps.inputDevice = "Mic";
    caps.inputChannelNames = { "In" };
    caps.activeInputs = { 0 };
    core::ProductionAcquisitionMapping mapping;
    mapping.leftInput = { 0, "In" };
    // Texts are written as length, colon, text and semicolon, so "Mic" is "3:Mic;" and an empty
    // name "0:;". A separator inside a name therefore cannot be mistaken for the end of a part.
    // Lists start with their count, and the three routes left unset appear as "-1|0:;".
    EXPECT_EQ(setupCheckIdentity(caps, mapping, 1, std::nullopt, std::nullopt),
              "1|1|0|48000|3:Mic;0:;1|2:In;0|1|0,0|0|2:In;-1|0:;-1|0:;-1|0:;1|0|0|0:;0:;0|0|");
}

TEST(SetupIdentity, EveryPartOfTheSetupChangesItButNotACalibrationFileName)
{
    const auto caps = testing::rigCapabilities();
    const auto mapping = testing::rigMapping();
    const auto calibration = core::MicrophoneCalibration::parse(
        testing::readFile(std::string(VELMORA_SAMPLES_DIR) + "/QMX-24117_L.txt"), "QMX-24117_L.txt");
    const auto identity = [](const core::AudioDeviceCapabilities& c, const core::ProductionAcquisitionMapping& m, int setup,
                             const std::optional<core::MicrophoneCalibration>& l,
                             const std::optional<core::MicrophoneCalibration>& r) { return setupCheckIdentity(c, m, setup, l, r); };
    // The base has a Left calibration and no Right one. The cases below are compared with this
    // string.
    const auto base = identity(caps, mapping, 1, calibration, std::nullopt);

    struct Case
    {
        // Each function copies the capabilities or mapping before altering them, or passes another
        // setup number or calibration, so no case affects the next. The captures are references to
        // locals of this test.
        const char* what;
        std::function<std::string()> changed;
    };
    auto edited = calibration;
    // One added space is enough to make a different calibration, because the text itself counts.
    // The renamed copy keeps the text and differs in its file name alone.
    edited.text += " ";
    auto renamed = calibration;
    renamed.fileName = "elsewhere.txt";
    const Case changes[] = {
        { "rate", [&] { auto c = caps; c.sampleRate = 44100.0; return identity(c, mapping, 1, calibration, std::nullopt); } },
        { "device", [&] { auto c = caps; c.outputDevice = "Other"; return identity(c, mapping, 1, calibration, std::nullopt); } },
        { "channel name", [&] { auto c = caps; c.inputChannelNames[1] = "X"; return identity(c, mapping, 1, calibration, std::nullopt); } },
        { "active channel", [&] { auto c = caps; c.activeOutputs = { 2 }; return identity(c, mapping, 1, calibration, std::nullopt); } },
        { "route", [&] { auto m = mapping; m.rightOutput.index = 2; return identity(caps, m, 1, calibration, std::nullopt); } },
        { "qmx setup", [&] { return identity(caps, mapping, 2, calibration, std::nullopt); } },
        { "powering", [&] { auto m = mapping; m.powering = core::QmxPoweringMode::Unspecified; return identity(caps, m, 1, calibration, std::nullopt); } },
        { "product id", [&] { auto m = mapping; m.rightQmxId = "24119"; return identity(caps, m, 1, calibration, std::nullopt); } },
        { "calibration removed", [&] { return identity(caps, mapping, 1, std::nullopt, std::nullopt); } },
        { "calibration text", [&] { return identity(caps, mapping, 1, edited, std::nullopt); } },
        { "right calibration", [&] { return identity(caps, mapping, 1, calibration, calibration); } },
    };
    for (const auto& c : changes)
        EXPECT_NE(c.changed(), base) << c.what;

    // The same calibration read under another file name must leave the setup identity unchanged.
    EXPECT_EQ(identity(caps, mapping, 1, renamed, std::nullopt), base);
    // One mono QMX writes the Left calibration for both ears.
    EXPECT_EQ(identity(caps, mapping, 3, calibration, std::nullopt), identity(caps, mapping, 3, calibration, edited));
}

} // namespace
} // namespace velmora::app
