/*
 * Pins down the calibration export as a json document and a readable text, both made from one set
 * of session, target, correction and fit. The formatting tests compare the output character by
 * character, so a changed key order, space or digit count fails them. The other tests cover
 * refusals and saving: a provisional fit or a non-finite number must leave no file, and save
 * writes the json before the text. That order decides which file an error names and what remains
 * after a failure.
 */
#include "core/export/CalibrationExport.h"

#include "ExportFixtures.h"
#include "tests/support/FileSizeLimit.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <limits>

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using testing::refusal;
using testing::readBytes;

// A complete, exportable set of inputs that a test can alter in one place before calling the
// exporter. Whatever the constructor leaves alone keeps its default, which is why the right ear is
// exported with no filters and a preamp of 0.
struct ExportInputs {
    CalibrationSession session;
    TargetDefinition target;
    ContinuousCorrection correction;
    PeqFitResult fit;

    ExportInputs() {
        session.provenance.session_id = "session-1";
        session.provenance.created_utc = "2026-12-17T09:00:00Z";
        session.exportedUtc = "2026-12-17T12:00:00Z";
        session.measurement.application_version = "1.0.0";
        target.id = "velmora-reference";
        target.name = "Velmora reference";
        target.version = "0.1";
        target.provenance = "Velmora_Reference_Target_v0.1.csv";
        target.normalization = "0 dB at 1 kHz";
        correction.version = "qmx-correction-v1.0";
        correction.left.frequency_hz = {20.0, 1000.0, 20000.0};
        // The thirds and twenty-fourths have no short decimal form, so they show the rounding to
        // ten significant digits: 1/3 becomes 0.3333333333 and -1/24 becomes -0.04166666667.
        correction.left.desired_correction_db = {-1.5, 0.25, 1.0 / 3.0};
        correction.right.frequency_hz = correction.left.frequency_hz;
        correction.right.desired_correction_db = {2.0, 0.0, -1.0 / 24.0};
        fit.version = "tavuno-ready-v2";
        fit.left.filters = {{FilterType::Peaking, 1000.0, -2.5, 1.41}, {FilterType::LowShelf, 105.0, 0.0, 0.7}};
        // Json and text round differently: the RMS error below is 0.123456789 in the json, its
        // trailing zero dropped, and 0.12 in the text.
        fit.left.recommended_preamp_db = -3.5;
        fit.left.rms_error_db = 0.123456789012;
    }
    std::string json() const { return CalibrationExport::json(session, target, correction, fit); }
    std::string text() const { return CalibrationExport::text(session, target, fit); }
    void save(const fs::path& path) const { CalibrationExport::save(path, session, target, correction, fit); }
};

// The "correction" line of a json text.
std::string correctionLine(const std::string& json) {
    // The opening quote keeps the search from matching "continuous_correction". The result has no
    // line end but keeps the trailing comma, which the caller's expected string must include. If
    // the key is absent, substr throws std::out_of_range.
    const auto start = json.find("  \"correction\": ");
    return json.substr(start, json.find('\n', start) - start);
}

TEST(CalibrationExport, ProductionPolicyDocumentsAreWrittenLineForLine) {
    const ExportInputs in;
    EXPECT_EQ(in.json(),
              "{\n"
              "  \"schema\": \"velmora-calibration-export-v1\",\n"
              "  \"session_id\": \"session-1\",\n"
              "  \"created_utc\": \"2026-12-17T09:00:00Z\",\n"
              "  \"exported_utc\": \"2026-12-17T12:00:00Z\",\n"
              "  \"application_version\": \"1.0.0\",\n"
              "  \"processing_version\": \"ess-harmonic-isolation-v4\",\n"
              "  \"measurement_topology\": \"mono-parallel-sequential\",\n"
              "  \"sensor_mode\": \"plug-blocked-entrance\",\n"
              "  \"reference_plane\": \"blocked-ear-plug\",\n"
              "  \"target\": {\"id\":\"velmora-reference\",\"version\":\"0.1\",\"provenance\":\"Velmora_Reference_Target_v0.1.csv\","
              "\"normalization\":\"0 dB at 1 kHz\"},\n"
              "  \"correction\": {\"version\":\"qmx-correction-v1.0\",\"minimum_hz\":20,\"maximum_hz\":20000,"
              "\"regularization_octave_fraction\":3,\"maximum_boost_db\":6,\"maximum_cut_db\":-10,"
              "\"hf_conservatism_start_hz\":8000,\"hf_conservatism_end_hz\":18000,\"hf_correction_fraction\":0.25},\n"
              "  \"continuous_correction\": {\"frequency_hz\":[20,1000,20000],\"left_db\":[-1.5,0.25,0.3333333333],"
              "\"right_db\":[2,0,-0.04166666667]},\n"
              "  \"dsp_profile\": {\"id\":\"generic-10-band-peq-v1\",\"maximum_filters\":10,\"frequency_hz\":[20,20000],"
              "\"gain_db\":[-10,10],\"q\":[0.35,6]},\n"
              "  \"left\": {\"recommended_preamp_db\":-3.5,\"rms_residual_db\":0.123456789,\"filters\":["
              "{\"type\":\"peaking\",\"frequency_hz\":1000,\"gain_db\":-2.5,\"q\":1.41},"
              "{\"type\":\"low_shelf\",\"frequency_hz\":105,\"gain_db\":0,\"q\":0.7}]},\n"
              "  \"right\": {\"recommended_preamp_db\":0,\"rms_residual_db\":0,\"filters\":[]}\n"
              "}\n");
    // The text gives filter values two decimals and a sign on every gain, so a gain of zero reads
    // +0.00, while a zero preamp has no sign. An ear without filters still gets its heading.
    EXPECT_EQ(in.text(),
              "Velmora calibration\n"
              "Session: session-1\n"
              "Target: Velmora reference (0.1)\n"
              "Reference plane: blocked-ear-plug\n"
              "Profile: Generic constrained 10-filter PEQ\n"
              "\n"
              "Left filters (preamp -3.50 dB; RMS residual 0.12 dB)\n"
              "1. peaking  1000.00 Hz  -2.50 dB  Q 1.41\n"
              "2. low_shelf  105.00 Hz  +0.00 dB  Q 0.70\n"
              "\n"
              "Right filters (preamp 0.00 dB; RMS residual 0.00 dB)\n"
              "\n");
}

TEST(CalibrationExport, EachPolicyWritesItsOwnCorrectionKeys) {
    struct Case {
        std::string version;
        std::string line;
    };
    // The rolling-disc policies share these values and differ in disc_diameter_db: 12 for the two
    // radius6 versions and 3 for the one-sided one.
    const std::string rolling = "\"analysis_fwhm_octaves\":0.04166666667,\"disc_diameter_octaves\":0.35,\"disc_diameter_db\":";
    const std::string edge = ",\"edge_policy\":\"analysis-endpoint-replicate-2R\"}";
    // The version string alone selects the keys. The notch policy takes its strength and edge
    // policy from the settings, so the quotes in the edge text must come out escaped. A version
    // the exporter does not know gets the same general keys as qmx-correction-v1.0.
    const Case cases[] = {
        {"qmx-rolling-disc-envelope-radius6-test-v3", rolling + "12" + edge},
        {"qmx-rolling-disc-radius6-test-v2", rolling + "12" + edge},
        {"qmx-rolling-disc-one-sided-test-v1", rolling + "3" + edge},
        {"qmx-notch-excess-k1-edge-hold-test-v2", "\"notch_strength\":0.75,\"edge_policy\":\"hold \\\"edge\\\"\"}"},
        {"some-later-policy", "\"regularization_octave_fraction\":0,\"maximum_boost_db\":0,\"maximum_cut_db\":0,"
                              "\"hf_conservatism_start_hz\":0,\"hf_conservatism_end_hz\":0,\"hf_correction_fraction\":1}"},
    };
    for (const Case& c : cases) {
        ExportInputs in;
        in.correction.version = c.version;
        in.correction.settings = CorrectionSettings::notchTest();  // the rolling-disc values must not come from here
        // These two lines must follow the assignment of notchTest(), which replaces the whole
        // settings object and would overwrite them.
        in.correction.settings.notch_strength = 0.75;
        in.correction.settings.edge_policy = "hold \"edge\"";
        EXPECT_EQ(correctionLine(in.json()),
                  "  \"correction\": {\"version\":\"" + c.version + "\",\"minimum_hz\":20,\"maximum_hz\":20000," + c.line + ",")
            << c.version;
    }
}

// Escapes are checked against the framework's own JSON reader.
TEST(CalibrationExport, TextsAreEscapedInJsonAndWrittenAsTheyAreInText) {
    ExportInputs in;
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
    // and "f" is one. No split is needed after \x7f, since "g" is not a hex digit.
    in.target.id = "a\"b\\c\nd\te\x01" "f\x7fg\rh";
    in.target.name = "Quote \"Q\"\\";
    const std::string json = in.json();
    EXPECT_NE(json.find("{\"id\":\"a\\\"b\\\\c\\nd\\u0009e\\u0001f\\u007fg\\u000dh\""), std::string::npos) << json;
    const juce::var parsed = juce::JSON::parse(juce::String::fromUTF8(json.data(), int(json.size())));
    ASSERT_TRUE(parsed.isObject());
    // Reading the value back proves that the escapes stand for the original characters and are not
    // just well-formed.
    EXPECT_EQ(parsed["target"]["id"].toString().toStdString(), in.target.id);
    EXPECT_DOUBLE_EQ(double(parsed["correction"]["hf_correction_fraction"]), 0.25);
    EXPECT_EQ(parsed["left"]["filters"].size(), 2);
    EXPECT_NE(in.text().find("Target: Quote \"Q\"\\ (0.1)\n"), std::string::npos);
}

TEST(CalibrationExport, RefusalsWriteNoFile) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<void(ExportInputs&)> change;
        const char* message;
    };
    // A bad number is refused wherever it sits: in a correction curve, in a filter or in the
    // preamp, for either ear. A fit counts as provisional by its version string.
    const Case cases[] = {
        {"NaN correction", [nan](ExportInputs& in) { in.correction.right.desired_correction_db[1] = nan; },
         "Cannot write a non-finite number to a document"},
        {"infinite filter gain",
         [](ExportInputs& in) { in.fit.left.filters[0].gain_db = std::numeric_limits<double>::infinity(); },
         "Cannot write a non-finite number to a document"},
        {"NaN preamp", [nan](ExportInputs& in) { in.fit.right.recommended_preamp_db = nan; },
         "Cannot write a non-finite number to a document"},
        {"quick fit", [](ExportInputs& in) { in.fit.version = "tavuno-quick-v1"; },
         "EQ is provisional. Wait until Ready before exporting."},
        {"optimising fit", [](ExportInputs& in) { in.fit.version = "tavuno-optimising-v1"; },
         "EQ is provisional. Wait until Ready before exporting."},
    };
    testing::TempFolder folder;
    for (const Case& c : cases) {
        ExportInputs in;
        c.change(in);
        EXPECT_EQ(refusal([&] { in.save(folder.path() / "calibration"); }), c.message) << c.name;
        // An empty folder rules out a json file left behind as well as a text file, and lets the
        // next case start clean in the same folder.
        EXPECT_TRUE(fs::is_empty(folder.path())) << c.name;
    }
    ExportInputs provisional;
    provisional.fit.version = "tavuno-optimising-v1";
    // Both formatters refuse a provisional fit themselves, so a caller that never goes through
    // save meets the same rule.
    EXPECT_THROW(provisional.json(), std::logic_error);
    EXPECT_THROW(provisional.text(), std::logic_error);
}

TEST(CalibrationExport, SaveWritesBothFilesAndNamesTheOneItCannotWrite) {
    const ExportInputs in;
    testing::TempFolder folder;
    // The path is a base name without an extension; save appends .json and .txt to it.
    in.save(folder.path() / "calibration");
    EXPECT_EQ(readBytes(folder.path() / "calibration.json"), in.json());
    EXPECT_EQ(readBytes(folder.path() / "calibration.txt"), in.text());

    // Save does not create missing parent folders. The error names the json because that file is
    // tried first.
    const auto missing = folder.path() / "gone" / "calibration";
    EXPECT_EQ(refusal([&] { in.save(missing); }), "Cannot create " + missing.string() + ".json: No such file or directory");

    // A full disk: the json first, so the text is never opened, and no part of it stays.
    testing::TempFolder full;
    {
        // The document is far longer than 16 bytes, so the write fails partway. The limit is
        // confined to this block because the files written further down need their full length.
        const test::FileSizeLimit disk(16);
        EXPECT_EQ(refusal([&] { in.save(full.path() / "calibration"); }),
                  "Cannot write " + (full.path() / "calibration.json").string() + ": File too large");
    }
    EXPECT_TRUE(fs::is_empty(full.path()));

    // Each file is a new one: a name already there, even a link, is never written through.
    testing::TempFolder taken;
    // Writing to /dev/full fails for lack of space, so following the link would give a different
    // message. "File exists" shows that the name itself was refused.
    fs::create_symlink("/dev/full", taken.path() / "calibration.txt");
    EXPECT_EQ(refusal([&] { in.save(taken.path() / "calibration"); }),
              "Cannot create " + (taken.path() / "calibration.txt").string() + ": File exists");
    // The json was finished before the text was refused, and it stays: the pair is not undone as a
    // whole.
    EXPECT_EQ(readBytes(taken.path() / "calibration.json"), in.json());
}

}  // namespace
}  // namespace velmora::core
