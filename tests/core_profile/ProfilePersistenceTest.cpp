/*
 * Checks the profile text format by writing a fixture, reading it back and comparing bytes, and by
 * changing one piece of good text to provoke one particular refusal. The same pattern covers whole
 * profiles, files on disk, single-capture manifests and imported legacy exports, with a last check
 * that the counted size equals the written size. Helpers at the top build a capture with awkward
 * values, edit text and turn exceptions into comparable strings. Many expectations are literal
 * text, so a change to key order, number format or message wording in the writer or reader has to
 * be matched here.
 */
#include "core/profile/ProfilePersistence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>

#include "ProfileFixtures.h"
#include "core/dsp/CanonicalGrid.h"
#include "core/dsp/CorrectionGenerator.h"
#include "core/dsp/RelativeLevelNormalizer.h"
#include "core/evidence/Sha256.h"
#include "core/profile/CaptureRecordJson.h"
#include "core/profile/CorrectionRecordJson.h"
#include "core/profile/Json.h"
#include "core/profile/ProfileDomain.h"
#include "core/profile/TargetLoader.h"

using namespace velmora::core;
using velmora::core::testing::attachAverage;
using velmora::core::testing::fixtureCapture;
using velmora::core::testing::fixtureProfile;

namespace {

// A v2 provenance with every optional part, texts with control bytes and
// digests entered out of order.
CaptureProvenance richProvenance(const std::string& id, const std::string& side) {
    CaptureProvenance p;
    p.version = "capture-provenance-v2";
    p.captureId = id;
    p.side = side;
    p.startedUtc = "2026-12-17T10:00:00Z";
    p.engineStartedUtc = "2026-12-17T10:00:01Z";
    p.completedUtc = "2026-12-17T10:00:05Z";
    p.sessionContinuityId = "session-1";
    // Holds quotes, a tab, a 0x01 byte, a newline and a final backslash, all of which need
    // escaping in JSON. A hex escape takes in as many hex digits as follow it; the r of "raw" is
    // not one, so \x01 ends there.
    p.targetContext = "reference \"v0.1\"\ttab\x01raw\nline\\";
    p.continuityAttestation = SeriesContinuityAttestation{
        "series-continuity-v1", "request-1", "2026-12-17T09:59:00Z", "{\"manifest\":1}\n", "abc",
        "same-headphones-pads-continuous-hardware-levels-no-adaptive-gain"};
    // The bytes c3 a9 are one valid UTF-8 character, while ff cannot occur in UTF-8. The round
    // trip expects both back unchanged, so text is handled as bytes and not repaired.
    p.headphoneIdentity = "HD 800 S \xc3\xa9\xff";
    p.inputIndex = 2;
    p.outputIndex = -1;
    p.sweep.peak_dbfs = -14.5;
    p.sweep.pre_roll_seconds = 0.1;
    p.inputGain.kind = 1;
    // Negative zero compares equal to zero, so the round-trip test looks at its sign bit.
    p.inputGain.db = -0.0;
    p.inputGain.source = "device";
    p.inputGain.timestampUtc = "2026-12-17T10:00:00Z";
    // 3 is accepted; the manifest test changes this number to 4 in the text and expects
    // placement-purpose-invalid.
    p.placementPurpose = 3;
    p.inclusionHistory = {{"e1", "2026-12-17T10:01:00Z", "include", "good"},
                          {"e2", "2026-12-17T10:02:00Z", "exclude", ""}};
    p.engineMatched = true;
    p.responseSha256 = std::string(64, 'a');
    // Written order is byte order and not insertion order. Upper case sorts before lower case, so
    // Captures/x/A.csv comes first, then captures/x/B.csv, then captures/x/raw.wav.
    p.artifactSha256["captures/x/raw.wav"] = "1";
    p.artifactSha256["Captures/x/A.csv"] = "2";
    p.artifactSha256["captures/x/B.csv"] = "3";
    return p;
}

// The provenance repeats the capture's own id and side, so the two parts of the record agree.
CaptureRecord richCapture() {
    CaptureRecord c = fixtureCapture("left-attempt-1", CaptureSide::Left);
    c.platform_input_gain_db = 1.0 / 3.0;
    c.qc.message = "ok\r\n";
    // The largest 32-bit unsigned value, which a reader passing through a signed 32-bit integer
    // would not return intact.
    c.repetition_index = 4294967295u;
    c.provenance = richProvenance(c.capture_id, "left");
    return c;
}

// Runs f and returns the message of the expected exception type, or of a type derived from it.
// Another standard exception gets a prefix, so the right words from the wrong type still fail the
// comparison, and a call that throws nothing gives "(no error)". The expected type has to be
// caught first, since the general handler would take it too.
template <typename Exception>
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("(other exception) ") + e.what();
    }
    return "(no error)";
}

// Changes the first match only: replacing the side "left" or an attempt index touches the first
// capture and leaves the second. Text that is not found records a test failure and comes back
// unchanged, so a case built on outdated wording does not pass unnoticed.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The folder has a fixed place under the system's temporary directory, and what an earlier run
// left there is deleted first. Each caller therefore needs a name of its own.
std::filesystem::path freshFolder(const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() / ("velmora-profile-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Binary mode keeps line ends as they are on disk, which the byte comparisons need. A file that
// cannot be opened yields an empty string and not an error.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Two points at 0 dB make a level target, so the shape of a correction made against it comes from
// the measured curves. Id and version are those of the fixture's target, which the correction
// record already names.
TargetDefinition flatTarget() {
    return TargetLoader::loadCsvText("Hz,dB\n20,0\n20000,0\n", "dB", "velmora-reference", "Flat", "0.1",
                                     "blocked-ear-plug", "plug-blocked-entrance", "built-in", "0 dB at 1 kHz");
}

}  // namespace

TEST(ProfileDocument, EmptyProfileHasItsExactText) {
    CalibrationProfile p;
    // An id is set because the writer refuses a profile without one; the save test below shows
    // that refusal. All other members keep their defaults, so the text also pins the default
    // schema version 1 and the empty arrays that are still written.
    p.profile_id = "p";
    EXPECT_EQ(ProfilePersistence::json(p),
              "{\"format_id\":\"velmora-calibration-profile\",\"schema_version\":1,\"profile\":{\"profile_id\":\"p\","
              "\"name\":\"\",\"headphone_identity\":\"\",\"listener_identity\":\"\",\"created_utc\":\"\","
              "\"updated_utc\":\"\",\"current_accepted_run_id\":\"\"},\"captures\":[],\"targets\":[],"
              "\"corrections\":[],\"renders\":[],\"runs\":[],\"revisions\":[],\"legacy_provenance\":\"\"}\n");
}

TEST(ProfileDocument, RoundTripGivesIdenticalBytesAndRecords) {
    CalibrationProfile p = fixtureProfile();
    // Only the first capture carries provenance and an input gain, and only the second an output
    // level, so present and absent optional values both pass through one document.
    p.captures[0] = richCapture();
    p.captures[1].platform_output_level_db = -1e-5;
    p.legacy_provenance = "line 1\r\nline \"2\"";
    const std::string first = ProfilePersistence::json(p);
    EXPECT_EQ(first.back(), '\n');
    // The first newline is also the last byte, so the document is one line. The line ends inside
    // the legacy text and the provenance must therefore be written as escapes.
    EXPECT_EQ(first.find('\n'), first.size() - 1);
    // Without a saved average the key is left out altogether, not written as null.
    EXPECT_EQ(first.find("aggregate_evidence"), std::string::npos);
    // A whole number is written without a decimal point, so 48000.0 becomes 48000.
    EXPECT_NE(first.find("\"sample_rate\":48000,"), std::string::npos);
    EXPECT_NE(first.find("\"diameter_octaves\""), 0u);
    EXPECT_NE(first.find("\"maximum_filters\":10,\"supported_types\":[\"peaking\",\"low_shelf\",\"high_shelf\"]"),
              std::string::npos);
    const CalibrationProfile back = ProfilePersistence::fromJson(first);
    const std::string second = ProfilePersistence::json(back);
    // Equal bytes matter beyond equal values, because digests are taken over the text: a reordered
    // key or a lost digit would give the profile another digest.
    EXPECT_EQ(second, first);
    EXPECT_EQ(sha256(second), sha256(first));

    EXPECT_EQ(back.captures[0].platform_input_gain_db, 1.0 / 3.0);
    // An optional value that was not set comes back unset, not as zero.
    EXPECT_FALSE(back.captures[0].platform_output_level_db.has_value());
    EXPECT_EQ(back.captures[1].platform_output_level_db, -1e-5);
    EXPECT_EQ(back.captures[0].repetition_index, 4294967295u);
    EXPECT_EQ(back.captures[0].provenance->targetContext, p.captures[0].provenance->targetContext);
    EXPECT_EQ(back.captures[0].provenance->headphoneIdentity, "HD 800 S \xc3\xa9\xff");
    // Comparing with 0.0 would also accept positive zero, so the sign bit is tested.
    EXPECT_TRUE(std::signbit(*back.captures[0].provenance->inputGain.db));
    EXPECT_EQ(back.renders[0].materialized.left.filters[1].type, FilterType::LowShelf);
    EXPECT_TRUE(std::signbit(back.renders[0].predicted_right_db[1]));
    EXPECT_EQ(back.corrections[0].materialized.left.measured_relative_db[2], 1.0 / 3.0);
    EXPECT_EQ(back.legacy_provenance, p.legacy_provenance);
    // The fit's own preamp and predictions are not part of the document.
    EXPECT_TRUE(back.renders[0].materialized.predicted_left_db.empty());
}

TEST(ProfileDocument, ProvenanceVersionGatesAndDigestOrder) {
    CaptureRecord c = richCapture();
    auto os = makeJsonStream();
    writeCapture(os, c);
    const std::string v2 = os.str();
    EXPECT_NE(v2.find("\"seriesBaseline\":false,\"targetContext\":"), std::string::npos);
    EXPECT_NE(v2.find("\"continuityAttestation\":{\"version\":\"series-continuity-v1\""), std::string::npos);
    // The three closing braces end the digest map, the provenance and the capture, so this also
    // fixes the map as the last member of both.
    EXPECT_NE(v2.find("\"artifactSha256\":{\"Captures/x/A.csv\":\"2\",\"captures/x/B.csv\":\"3\","
                      "\"captures/x/raw.wav\":\"1\"}}}"),
              std::string::npos);

    // Version 1 writes none of the three series keys and ignores them on reading.
    c.provenance->version = "capture-provenance-v1";
    // The record in memory still holds the attestation and the context text; the writer leaves
    // them out because of the version alone.
    auto os1 = makeJsonStream();
    writeCapture(os1, c);
    const std::string v1 = os1.str();
    EXPECT_EQ(v1.find("seriesBaseline"), std::string::npos);
    EXPECT_EQ(v1.find("continuityAttestation"), std::string::npos);
    // This makes a text labelled version 1 that still carries the version 2 keys. Reading has to
    // drop them, and writing the result again has to give exactly the plain version 1 text.
    const std::string v1WithSeries = replaced(v2, "capture-provenance-v2", "capture-provenance-v1");
    Parser parser(v1WithSeries);
    const CaptureRecord read = readCapture(parser.parse());
    EXPECT_FALSE(read.provenance->continuityAttestation.has_value());
    EXPECT_EQ(read.provenance->targetContext, "");
    auto again = makeJsonStream();
    writeCapture(again, read);
    EXPECT_EQ(again.str(), v1);
}

TEST(ProfileDocument, MalformedDocumentsGiveTheirMessage) {
    const CalibrationProfile fixture = fixtureProfile();
    const std::string good = ProfilePersistence::json(fixture);
    struct Case {
        std::string name;
        std::string text;
        std::string message;  // runtime_error text; "bad_variant_access" for the value-type error
    };
    std::string deep = good;
    // The good text ends with a brace and a newline, so size - 2 is just before that brace and the
    // array becomes one more member. Unknown members are otherwise ignored, which leaves the 300
    // levels of nesting as the cause of the refusal.
    deep.insert(deep.size() - 2, ",\"extra\":" + std::string(300, '[') + std::string(300, ']'));
    // Each case alters one thing, so its message points at one rule. A text cut before "captures"
    // ends after a comma, and the reader wants a key at exactly the cut. Schema -1 wraps to
    // 4294967295 and is then refused as a version, while 1e300 fits no integer and is refused as
    // out of range. Trailing data is reported at good.size(), since the document's own final
    // newline is skipped as whitespace.
    const std::vector<Case> cases = {
        {"empty", "", "Unexpected end at byte 0"},
        {"truncated", good.substr(0, good.find("\"captures\"")),
         "Expected string at byte " + std::to_string(good.find("\"captures\""))},
        {"truncated inside a number", good.substr(0, good.find("48000") + 2), ""},
        {"trailing data", good + "x", "Trailing JSON data at byte " + std::to_string(good.size())},
        {"not an object", "[]", "bad_variant_access"},
        {"format", replaced(good, "\"velmora-calibration-profile\"", "\"velmora-calibration-profile \""),
         "Unsupported calibration profile format: velmora-calibration-profile "},
        {"format type", replaced(good, "\"velmora-calibration-profile\"", "1"), "bad_variant_access"},
        {"schema 7", replaced(good, "\"schema_version\":6", "\"schema_version\":7"),
         "Unsupported calibration profile schema version: 7"},
        {"schema 0", replaced(good, "\"schema_version\":6", "\"schema_version\":0"),
         "Unsupported calibration profile schema version: 0"},
        {"schema -1", replaced(good, "\"schema_version\":6", "\"schema_version\":-1"),
         "Unsupported calibration profile schema version: 4294967295"},
        {"schema huge", replaced(good, "\"schema_version\":6", "\"schema_version\":1e300"),
         "Number out of range for integer field: schema_version"},
        {"schema text", replaced(good, "\"schema_version\":6", "\"schema_version\":\"6\""), "bad_variant_access"},
        {"missing legacy provenance", replaced(good, ",\"legacy_provenance\":\"\"", ""),
         "Missing profile field: legacy_provenance"},
        {"missing profile object", replaced(good, "\"profile\":", "\"profile_\":"), "Missing profile field: profile"},
        {"applicability null", replaced(good, "\"channel_applicability\":\"stereo\"", "\"channel_applicability\":null"),
         "bad_variant_access"},
        {"applicability Left", replaced(good, "\"channel_applicability\":\"stereo\"",
                                        "\"channel_applicability\":\"Left\""),
         "Unknown target channel applicability: Left"},
        {"kind", replaced(good, "\"numerical_generic\"", "\"generic\""), "Unknown target kind: generic"},
        {"population", replaced(good, "\"population\":\"population\"", "\"population\":\"all\""),
         "Unknown target population: all"},
        {"origin", replaced(good, "\"origin\":\"derived\"", "\"origin\":\"made\""), "Unknown target origin: made"},
        {"filter type", replaced(good, "\"type\":\"peaking\"", "\"type\":\"Peaking\""),
         "Unknown filter type: Peaking"},
        {"capture side", replaced(good, "\"side\":\"left\"", "\"side\":\"Left\""), "Unknown capture side: Left"},
        {"replaces null", replaced(good, "\"replaces_capture_id\":\"\"", "\"replaces_capture_id\":null"),
         "bad_variant_access"},
        {"provenance null", replaced(good, "\"artifacts\":{", "\"provenance\":null,\"artifacts\":{"),
         "bad_variant_access"},
        {"attempt index huge", replaced(good, "\"attempt_index\":1", "\"attempt_index\":1e300"),
         "Number out of range for integer field: attempt_index"},
        {"gain is not a number", replaced(good, "\"common_preamp_db\":-3.5", "\"common_preamp_db\":true"),
         "bad_variant_access"},
        {"number array holds text", replaced(good, "\"magnitude_db\":[3.9", "\"magnitude_db\":[\"3.9\",3.9"),
         "bad_variant_access"},
        {"huge number", replaced(good, "\"common_preamp_db\":-3.5", "\"common_preamp_db\":-3e999"),
         ""},
        {"deep nesting", deep, ""},
        {"unknown render correction", replaced(good, "\"correction_id\":\"correction-1\",\"created_utc\":\"2026-12-17T10:40",
                                              "\"correction_id\":\"ghost\",\"created_utc\":\"2026-12-17T10:40"),
         "Render references unknown correction"},
    };
    for (const Case& c : cases) {
        std::string message;
        try {
            ProfilePersistence::fromJson(c.text);
            message = "(parsed)";
        } catch (const std::bad_variant_access&) {
            // The text of this exception differs between standard libraries, so a fixed label
            // stands for it. Its handler comes before the general one, which would otherwise catch
            // it.
            message = "bad_variant_access";
        } catch (const std::exception& e) {
            message = e.what();
        }
        // An empty expected message asks only for a refusal, whatever its wording; two of these
        // cases are checked more closely below.
        if (c.message.empty())
            EXPECT_NE(message, "(parsed)") << c.name;
        else
            EXPECT_EQ(message, c.message) << c.name;
    }
    // Bounded nesting and number range are reported by the reader in its usual form.
    EXPECT_NE(errorOf<std::runtime_error>([&] { ProfilePersistence::fromJson(deep); }).find("JSON nesting too deep at byte"),
              std::string::npos);
    // -3e999 is well-formed JSON but lies beyond the range of a double, about 1.8e308, so it is
    // refused and not turned into infinity.
    EXPECT_NE(errorOf<std::runtime_error>([&] {
                  ProfilePersistence::fromJson(replaced(good, "\"common_preamp_db\":-3.5", "\"common_preamp_db\":-3e999"));
              }).find("Invalid number at byte"),
              std::string::npos);
}

TEST(ProfileDocument, LenientReadingRules) {
    const std::string good = ProfilePersistence::json(fixtureProfile());
    // Schema 2.9 reads as 2; absent optional keys and an empty applicability read as defaults.
    std::string text = replaced(good, "\"schema_version\":6", "\"schema_version\":2.9");
    // The leading comma is removed with the member, so the text stays valid JSON and only the
    // absence of the key is tested.
    text = replaced(text, ",\"channel_applicability\":\"stereo\"", "");
    text = replaced(text, ",\"frequency_data_reference\":\"Velmora_Reference_Target_v0.1.csv\"", "");
    // Fractions are cut off and not rounded: 10.7 reads as 10, just as schema 2.9 reads as 2.
    text = replaced(text, "\"maximum_filters\":10", "\"maximum_filters\":10.7");
    text = replaced(text, "\"supported_types\":[\"peaking\",\"low_shelf\",\"high_shelf\"]", "\"supported_types\":[]");
    // A negative value wraps into the unsigned field, so -1 comes back as 4294967295, in contrast
    // to 1e300, which the malformed cases show refused.
    text = replaced(text, "\"attempt_index\":1", "\"attempt_index\":-1");
    text = replaced(text, ",\"replaces_capture_id\":\"\"", "");
    text = replaced(text, "{\"format_id\"", " {\"unknown\":[1,{\"x\":null}],\n\"format_id\"");
    // Of two members with the same key the first counts, so the id stays "profile-1" and "later"
    // is ignored.
    text = replaced(text, "\"profile_id\":\"profile-1\"", "\"profile_id\":\"profile-1\",\"profile_id\":\"later\"");
    const CalibrationProfile p = ProfilePersistence::fromJson(text);
    EXPECT_EQ(p.schema_version, 2);
    EXPECT_EQ(p.profile_id, "profile-1");
    EXPECT_EQ(p.targets[0].channel_applicability, TargetChannelApplicability::Stereo);
    EXPECT_EQ(p.targets[0].frequency_data_reference, "");
    EXPECT_EQ(p.renders[0].materialized.capability_profile.maximum_filters, 10);
    EXPECT_TRUE(p.renders[0].materialized.capability_profile.supported_types.empty());
    EXPECT_EQ(p.captures[0].attempt_index, 4294967295u);
    // Writing gives the standard form again, so a leniently read document does not keep its bytes
    // or its digest.
    EXPECT_NE(ProfilePersistence::json(p), text);

    // An empty string means the default, but null in the same place is a value-type error, as the
    // malformed cases show.
    std::string emptyApplicability = replaced(good, "\"channel_applicability\":\"stereo\"", "\"channel_applicability\":\"\"");
    EXPECT_EQ(ProfilePersistence::fromJson(emptyApplicability).targets[0].channel_applicability,
              TargetChannelApplicability::Stereo);
}

TEST(ProfileDocument, SettingsForms) {
    CalibrationProfile p = fixtureProfile();
    const std::string production = ProfilePersistence::json(p);
    // The production form carries neither notch_strength nor edge_policy. Reading it fills them in
    // as 1.0 and "nearest-supported-correction", which the two checks after the read confirm.
    EXPECT_NE(production.find("\"settings\":{\"version\":\"qmx-correction-v1.0\",\"minimum_hz\":20,"
                              "\"maximum_hz\":20000,\"regularization_octave_fraction\":3,\"maximum_boost_db\":6,"
                              "\"maximum_cut_db\":-10,\"hf_start_hz\":8000,\"hf_end_hz\":18000,\"hf_fraction\":0.25}"),
              std::string::npos);
    const CalibrationProfile back = ProfilePersistence::fromJson(production);
    EXPECT_EQ(back.corrections[0].materialized.settings.notch_strength, 1.0);
    EXPECT_EQ(back.corrections[0].materialized.settings.edge_policy, "nearest-supported-correction");

    // Corrections made by the correction generator itself go through the
    // document whole, with their notch or rolling-disc evidence.
    const std::vector<double> grid = makeCanonicalLogFrequencyGrid(4096, 20.0, 20000.0);
    // Both ears get made-up responses on the same 4096-point grid, so no capture files are needed
    // and the generator has full-length curves to work on.
    MeasurementSession m;
    for (ChannelMeasurement* ear : {&m.left, &m.right}) {
        ear->response.frequency_hz = grid;
        for (std::size_t i = 0; i < grid.size(); ++i) {
            // A 3 dB sine over the logarithm of frequency. From 20 Hz to 20 kHz the logarithm
            // grows by about 6.9, so the left ear goes through about 2.2 cycles (factor 2) and the
            // right through about 3.3 (factor 3), which keeps the two curves distinct.
            const double db = 3.0 * std::sin(std::log(grid[i]) * (ear == &m.left ? 2.0 : 3.0));
            ear->response.magnitude_db.push_back(db);
            // The complex value has zero phase and the magnitude that matches the level, for
            // example 3 dB gives 10^(3/20), about 1.41. Both forms of the response thus describe
            // the same curve.
            ear->response.complex_response.push_back(std::polar(std::pow(10.0, db / 20.0), 0.0));
        }
    }
    // Derived only after both responses are filled, since it is computed from them and travels
    // with the session into generate.
    m.normalization = RelativeLevelNormalizer::derive(m.left.response, m.right.response, RelativeLevelConfig{});
    for (const bool rollingDisc : {false, true}) {
        CalibrationProfile q = fixtureProfile();
        CorrectionRecord& c = q.corrections.front();
        if (rollingDisc) {
            // rollingDiscCurve returns a single curve, so version and settings are set by hand
            // here; generate in the other branch returns the whole correction.
            c.materialized.version = "qmx-rolling-disc-envelope-radius6-test-v3";
            c.materialized.settings = CorrectionSettings::rollingDiscTest();
            c.materialized.left = CorrectionGenerator::rollingDiscCurve(m.left.response.magnitude_db, 0.0, flatTarget(),
                                                                        {}, 6.0, false);
            c.materialized.right = CorrectionGenerator::rollingDiscCurve(m.right.response.magnitude_db, 0.0,
                                                                         flatTarget(), {}, 6.0, false);
        } else {
            c.materialized = CorrectionGenerator::generate(m, flatTarget(), CorrectionSettings::notchTest());
        }
        // The fixture's production version is still in both fields, so they take the version of
        // the new curves before the profile is validated.
        c.policy_id = c.correction_version = c.materialized.version;
        // Validating first shows the built profile obeys the rules, so a later failure in this
        // pass lies in writing or reading. The value after the check tells which of the two forms
        // failed.
        ASSERT_NO_THROW(ProfileDomain::validate(q)) << rollingDisc;
        const std::string text = ProfilePersistence::json(q);
        const CalibrationProfile read = ProfilePersistence::fromJson(text);
        EXPECT_EQ(ProfilePersistence::json(read), text) << rollingDisc;
        if (rollingDisc) {
            // This form writes its range and edge policy but no boost, cut or regularization
            // values, unlike the production form above.
            EXPECT_NE(text.find("\"settings\":{\"version\":\"qmx-rolling-disc-envelope-radius6-test-v3\",\"minimum_hz\":20,"
                                "\"maximum_hz\":20000,\"edge_policy\":\"analysis-endpoint-replicate-2R\"}"),
                      std::string::npos);
            ASSERT_TRUE(read.corrections[0].materialized.left.rolling_disc_analysis);
            // A disc curve whose evidence no longer fits its arrays is refused on reading.
            const std::string tampered = replaced(text, "\"diameter_octaves\":0.34999999999999998",
                                                  "\"diameter_octaves\":0.5");
            // 0.34999999999999998 is 0.35 with 17 significant digits, the form the writer uses, so
            // the search text must be spelled that way. The first match is in the left curve; one
            // altered ear is enough to refuse the document.
            EXPECT_THROW(ProfilePersistence::fromJson(tampered), std::invalid_argument);
            // The checks that follow concern notch settings, which the rolling-disc text does not
            // contain.
            continue;
        }
        EXPECT_NE(text.find("\"notch_strength\":1,\"edge_policy\":\"nearest-supported-correction\"}"),
                  std::string::npos);
        // A notch version has to state its strength. In the production form the same absent key is
        // normal and reads as 1.0.
        const std::string withoutStrength = replaced(text, "\"notch_strength\":1,", "");
        EXPECT_EQ(errorOf<std::runtime_error>([&] { ProfilePersistence::fromJson(withoutStrength); }),
                  "Missing profile field: notch_strength");
        const std::string otherEdge =
            replaced(text, "\"notch_strength\":1,\"edge_policy\":\"nearest-supported-correction\"",
                     "\"notch_strength\":1,\"edge_policy\":\"other\"");
        EXPECT_THROW(ProfilePersistence::fromJson(otherEdge), std::invalid_argument);
        // The same unsupported edge policy is refused on writing as well, so it cannot enter a
        // document from a record in memory.
        CalibrationProfile wrong = q;
        wrong.corrections[0].materialized.settings.edge_policy = "other";
        EXPECT_THROW(ProfilePersistence::json(wrong), std::invalid_argument);
        // A notch analysis whose window is not the checked one is refused on reading.
        const std::string window = replaced(text, "\"window_octaves\":0.5", "\"window_octaves\":0.25");
        EXPECT_THROW(ProfilePersistence::fromJson(window), std::invalid_argument);
    }
}

TEST(ProfileDocument, SavedAverageTravelsInsideItsCorrection) {
    CalibrationProfile q = fixtureProfile();
    auto average = attachAverage(q);
    const std::string text = ProfilePersistence::json(q);
    // The searched text "corrections":[ is 15 characters long, so the first correction object must
    // start right behind it with the average as its first member. The quote at the end of the
    // search also shows that the value is a string and not a nested object.
    EXPECT_EQ(text.find("{\"aggregate_evidence\":\""), text.find("\"corrections\":[") + 15);
    // The embedded average ends with its own newline, which appears here as a backslash and an n
    // because the whole average is escaped inside the string.
    EXPECT_NE(text.find("\\n\",\"correction_id\""), std::string::npos);
    const CalibrationProfile read = ProfilePersistence::fromJson(text);
    EXPECT_EQ(ProfilePersistence::json(read), text);
    ASSERT_TRUE(read.corrections[0].aggregate_evidence);
    EXPECT_EQ(read.corrections[0].aggregate_evidence->aggregate_id, average->aggregate_id);
    // The means are compared exactly, without a tolerance, so the digits written must restore the
    // same doubles.
    EXPECT_EQ(read.corrections[0].aggregate_evidence->left.mean_db, average->left.mean_db);
    // The old string is handed to an unknown member x, which keeps the JSON valid. The only thing
    // wrong is then a number where the average's text belongs.
    EXPECT_THROW(ProfilePersistence::fromJson(replaced(text, "\"aggregate_evidence\":\"", "\"aggregate_evidence\":1,\"x\":\"")),
                 std::bad_variant_access);
    // A saved average whose text was altered fails the document's own digest proof.
    const std::size_t at = text.find("average-1");
    // An assertion that stops the test, because replace at npos would throw std::out_of_range and
    // hide the cause.
    ASSERT_NE(at, std::string::npos);
    std::string altered = text;
    // Both names are nine characters long, so the altered text has the same length and still
    // parses.
    altered.replace(at, 9, "average-2");
    EXPECT_THROW(ProfilePersistence::fromJson(altered), std::runtime_error);
}

TEST(ProfileDocument, NonFiniteValuesAreRefusedOnWriting) {
    // Validation lets an infinite sample rate pass; the writer refuses it so a
    // saved profile can always be opened again.
    CalibrationProfile p = fixtureProfile();
    p.captures[0].sample_rate = std::numeric_limits<double>::infinity();
    ASSERT_NO_THROW(ProfileDomain::validate(p));
    // JSON has no number form for infinity. The writer reports it as a runtime_error, whereas the
    // refused ids and edge policies in these tests give invalid_argument.
    EXPECT_THROW(ProfilePersistence::json(p), std::runtime_error);
    CalibrationProfile q = fixtureProfile();
    // NaN has no JSON form either, and here it sits in a render, so the refusal is not limited to
    // capture fields.
    q.renders[0].headroom_db = std::nan("");
    EXPECT_THROW(ProfilePersistence::json(q), std::runtime_error);
}

TEST(ProfileDocument, CurveAndFilterRecords) {
    // The record writers are called directly, without the checks made on a whole profile. That is
    // why a curve with two frequencies and no target values can be written at all.
    CorrectionCurve curve;
    curve.frequency_hz = {20, 20000};
    curve.measured_relative_db = {0.1, 0.2};
    auto os = makeJsonStream();
    correctionCurveJson(os, curve);
    // All six arrays are written even when empty, while the two analyses are left out when absent.
    // 0.1 appears as 0.10000000000000001 because 17 significant digits are enough to restore any
    // double exactly.
    EXPECT_EQ(os.str(),
              "{\"frequency_hz\":[20,20000],\"measured_relative_db\":[0.10000000000000001,0.20000000000000001],"
              "\"target_db\":[],\"unregularized_error_db\":[],\"desired_correction_db\":[],"
              "\"predicted_corrected_db\":[]}");
    const std::string curveText = os.str();
    Parser parser(curveText);
    const CorrectionCurve read = readCurve(parser.parse());
    EXPECT_FALSE(read.notch_analysis || read.rolling_disc_analysis);

    CorrectionCurve both = curve;
    // A curve may carry one kind of analysis or none. The writer puts both into the text, and the
    // reader is the one that refuses the pair.
    both.notch_analysis = NotchAnalysis{};
    both.rolling_disc_analysis = RollingDiscAnalysis{};
    auto bothText = makeJsonStream();
    correctionCurveJson(bothText, both);
    const std::string bothString = bothText.str();
    Parser bothParser(bothString);
    EXPECT_THROW(readCurve(bothParser.parse()), std::invalid_argument);

    // Complete except for the sources member of the analysis, so an absent list is an error here,
    // while the empty arrays are accepted.
    const std::string noSources = R"({"frequency_hz":[],"measured_relative_db":[],"target_db":[],)"
                                  R"("unregularized_error_db":[],"desired_correction_db":[],"predicted_corrected_db":[],)"
                                  R"("rolling_disc_analysis":{"version":"v","smoothing_fwhm_octaves":1,)"
                                  R"("diameter_octaves":1,"diameter_db":1,"edge_policy":"e","native_support":"n",)"
                                  R"("analysis_db":[],"envelope_db":[]}})";
    Parser noSourcesParser(noSources);
    EXPECT_EQ(errorOf<std::runtime_error>([&] { readCurve(noSourcesParser.parse()); }), "Missing profile field: sources");

    PeqFitChannel channel;
    // 7 stands for no filter type the writer can name. It writes "unknown", which the reader does
    // not accept, so such a filter cannot come back from a document as some other type.
    channel.filters = {{static_cast<FilterType>(7), 100, 1, 1}};
    auto peq = makeJsonStream();
    peqChannelJson(peq, channel);
    EXPECT_NE(peq.str().find("\"type\":\"unknown\""), std::string::npos);
    const std::string peqString = peq.str();
    Parser peqParser(peqString);
    EXPECT_EQ(errorOf<std::runtime_error>([&] { readPeqChannel(peqParser.parse()); }), "Unknown filter type: unknown");
    // A channel without filters is a valid result and must read back as an empty list.
    PeqFitChannel empty;
    auto emptyText = makeJsonStream();
    peqChannelJson(emptyText, empty);
    const std::string emptyString = emptyText.str();
    Parser emptyParser(emptyString);
    EXPECT_TRUE(readPeqChannel(emptyParser.parse()).filters.empty());
}

TEST(ProfileFile, SaveReplacesInOneStepAndLoadReadsBack) {
    const auto dir = freshFolder("save");
    const auto path = dir / "profile.json";
    const CalibrationProfile p = fixtureProfile();
    ProfilePersistence::save(p, path);
    EXPECT_EQ(readFile(path), ProfilePersistence::json(p));
    // The temporary name beside the target must be gone after a successful save.
    EXPECT_FALSE(std::filesystem::exists(dir / "profile.json.tmp"));
    EXPECT_EQ(ProfilePersistence::json(ProfilePersistence::load(path)), readFile(path));

    // A refused profile leaves the previous file as it was.
    CalibrationProfile bad = p;
    // An empty id is refused before the existing file is touched. The bytes are read beforehand,
    // so the check after the throw covers the content and not just the file's presence.
    bad.profile_id.clear();
    const std::string before = readFile(path);
    EXPECT_THROW(ProfilePersistence::save(bad, path), std::invalid_argument);
    EXPECT_EQ(readFile(path), before);

    CalibrationProfile renamed = p;
    // Saving over an existing file has to work too, not just creating a new one.
    renamed.name = "second";
    ProfilePersistence::save(renamed, path);
    EXPECT_EQ(ProfilePersistence::load(path).name, "second");

    // Save does not create the parent folder. The ending of the expected message is the system's
    // own error text in its POSIX wording.
    const auto missingFolder = dir / "absent" / "profile.json";
    EXPECT_EQ(errorOf<std::runtime_error>([&] { ProfilePersistence::save(p, missingFolder); }),
              "Cannot create " + missingFolder.string() + ": No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(missingFolder));
    EXPECT_EQ(errorOf<std::runtime_error>([&] { ProfilePersistence::load(dir / "none.json"); }),
              "Cannot open " + (dir / "none.json").string());

    // A folder standing at the target cannot be replaced; the new file goes.
    const auto blocked = dir / "blocked.json";
    // The inner folder keeps the target from being empty, so it is a directory with content that
    // the new file cannot take the place of.
    std::filesystem::create_directories(blocked / "inside");
    EXPECT_EQ(errorOf<std::runtime_error>([&] { ProfilePersistence::save(p, blocked); }),
              "Cannot atomically replace " + blocked.string() + ": Is a directory");
    // Listing the whole folder catches a leftover under any name, not just the usual temporary
    // one. Directory order is unspecified, so the comparison ignores it.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) left.push_back(entry.path().filename().string());
    EXPECT_THAT(left, ::testing::UnorderedElementsAre("profile.json", "blocked.json"));
    std::filesystem::remove_all(dir);
}

TEST(CaptureManifest, WritesOneTextAndReadsItBack) {
    const CaptureRecord c = richCapture();
    const std::string text = ProfilePersistence::captureEvidenceJson(c);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // without scanning the whole text.
    EXPECT_EQ(text.rfind("{\"format_id\":\"velmora-capture-evidence\",\"version\":1,\"capture\":{", 0), 0u);
    // The two braces close the capture and the manifest, and the newline ends the text as it does
    // for a whole profile.
    EXPECT_EQ(text.substr(text.size() - 3), "}}\n");
    const CaptureRecord back = ProfilePersistence::captureEvidenceFromJson(text);
    EXPECT_EQ(ProfilePersistence::captureEvidenceJson(back), text);
    EXPECT_EQ(sha256(ProfilePersistence::captureEvidenceJson(back)), sha256(text));

    // A digest-map path is a key like any other text: every byte is kept, a NUL included.
    CaptureRecord odd = c;
    // The length 18 is given because the string holds a zero byte; built from the literal alone,
    // the key would stop at "captures/x/a". The count covers 12 characters before the zero, the
    // zero itself and 5 after it.
    odd.provenance->artifactSha256[std::string("captures/x/a\0b.wav", 18)] = "4";
    const std::string oddText = ProfilePersistence::captureEvidenceJson(odd);
    const CaptureRecord oddBack = ProfilePersistence::captureEvidenceFromJson(oddText);
    EXPECT_EQ(oddBack.provenance->artifactSha256, odd.provenance->artifactSha256);
    EXPECT_EQ(ProfilePersistence::captureEvidenceJson(oddBack), oddText);

    // Another member order, whitespace and extra members are accepted; the
    // canonical text then differs from such an input.
    const std::string loose = "{ \"extra\": [1, 2],\n \"capture\": " +
                              text.substr(text.find("\"capture\":") + 10, text.size() - text.find("\"capture\":") - 12) +
                              ",\n\"version\": 1.0, \"format_id\": \"velmora-capture-evidence\" }\r\n";
    // The loose text reuses the capture object: the search skips the 10 characters of "capture":
    // and the length leaves out the manifest's final brace and newline. Its version 1.0 reads as
    // 1, and the members stand in reverse order, so reading cannot depend on position.
    const CaptureRecord fromLoose = ProfilePersistence::captureEvidenceFromJson(loose);
    EXPECT_EQ(ProfilePersistence::captureEvidenceJson(fromLoose), text);
    EXPECT_NE(loose, text);
}

TEST(CaptureManifest, RefusesWhatItCannotProve) {
    const std::string text = ProfilePersistence::captureEvidenceJson(richCapture());
    const CaptureRecord noProvenance = fixtureCapture("left-attempt-1", CaptureSide::Left);
    EXPECT_EQ(errorOf<std::runtime_error>([&] { ProfilePersistence::captureEvidenceJson(noProvenance); }),
              "Capture manifest requires provenance");
    // Put together by hand, since captureEvidenceJson refuses a capture without provenance and so
    // cannot produce the input this case needs. The lambda is called at once, and the string holds
    // its result.
    const std::string withoutProvenance = [&] {
        auto os = makeJsonStream();
        os << R"({"format_id":"velmora-capture-evidence","version":1,"capture":)";
        writeCapture(os, noProvenance);
        os << "}\n";
        return os.str();
    }();
    struct Case {
        std::string name;
        std::string text;
        std::string message;
    };
    // A foreign format name gives the same message as a wrong version. The first 40 characters end
    // just after the comma behind the format name, so the reader wants a key at byte 40. The gain
    // kind 3e9 is refused as out of range although it would fit an unsigned 32-bit field. Under
    // provenance version 2 the series keys are required, whereas version 1 ignores them.
    const std::vector<Case> cases = {
        {"version 2", replaced(text, "\"version\":1,", "\"version\":2,"), "Unsupported capture manifest version"},
        {"aggregate format", replaced(text, "velmora-capture-evidence", "velmora-derived-capture-aggregate"),
         "Unsupported capture manifest version"},
        {"no provenance", withoutProvenance, "Capture manifest requires provenance"},
        {"missing capture", "{\"format_id\":\"velmora-capture-evidence\",\"version\":1}",
         "Missing profile field: capture"},
        {"bad provenance", replaced(text, "\"placementPurpose\":3", "\"placementPurpose\":4"),
         "placement-purpose-invalid"},
        {"gain kind huge", replaced(text, "\"kind\":1,", "\"kind\":3e9,"),
         "Number out of range for integer field: kind"},
        {"truncated", text.substr(0, 40), "Expected string at byte 40"},
        {"missing series key", replaced(text, "\"seriesBaseline\":false,", ""), "Missing profile field: seriesBaseline"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf<std::runtime_error>([&] { ProfilePersistence::captureEvidenceFromJson(c.text); }), c.message)
            << c.name;
    // The first of two "provenance" members wins, so a null placed first is the value-type error.
    EXPECT_THROW(ProfilePersistence::captureEvidenceFromJson(
                     replaced(text, "\"artifacts\":{", "\"provenance\":null,\"artifacts\":{")),
                 std::bad_variant_access);
    // Even with no other provenance in the capture, a null is a value-type error. It does not
    // count as an absent member, which would give the "requires provenance" message.
    EXPECT_THROW(ProfilePersistence::captureEvidenceFromJson(replaced(withoutProvenance, "\"artifacts\":{",
                                                                      "\"provenance\":null,\"artifacts\":{")),
                 std::bad_variant_access);
}

TEST(CaptureManifest, LegacyWholeProfileForm) {
    CalibrationProfile p;
    p.profile_id = "legacy";
    // A whole profile is also accepted in place of a manifest if its schema is old enough and it
    // holds exactly one capture. Schema 3 passes and 4 does not, as the second half shows. A
    // capture read this way may lack provenance, which the manifest form refuses.
    p.schema_version = 3;
    p.captures = {fixtureCapture("left-attempt-1", CaptureSide::Left)};
    const CaptureRecord read = ProfilePersistence::captureEvidenceFromJson(ProfilePersistence::json(p));
    EXPECT_EQ(read.capture_id, "left-attempt-1");
    EXPECT_FALSE(read.provenance.has_value());

    CalibrationProfile schema4 = p;
    schema4.schema_version = 4;
    CalibrationProfile two = p;
    two.captures.push_back(fixtureCapture("right-attempt-1", CaptureSide::Right));
    // Each profile breaks one condition only: the first has one capture but schema 4, the second
    // has schema 3 but two captures. Both give the same message.
    for (const CalibrationProfile& bad : {schema4, two})
        EXPECT_EQ(errorOf<std::runtime_error>(
                      [&] { ProfilePersistence::captureEvidenceFromJson(ProfilePersistence::json(bad)); }),
                  "Invalid legacy capture manifest");
}

TEST(LegacyImport, ExportBecomesAProfile) {
    // The export uses carriage return and newline pairs between its members, so the later
    // comparison with legacy_provenance also shows that line ends are not normalised.
    const std::string exportText =
        "{\r\n  \"schema\": \"velmora-calibration-export-v1\",\r\n  \"session_id\": \"A7\",\r\n"
        "  \"created_utc\": \"2026-01-01T00:00:00Z\",\r\n  \"exported_utc\": \"2026-01-02T00:00:00Z\",\r\n"
        "  \"application_version\": \"1\",\r\n  \"measurement_topology\": \"mono-parallel-sequential\",\r\n"
        "  \"sensor_mode\": \"plug-blocked-entrance\",\r\n  \"reference_plane\": \"blocked-ear-plug\",\r\n"
        "  \"target\": {\"id\": \"velmora-reference\", \"version\": \"0.1\", \"provenance\": \"csv\", "
        "\"normalization\": \"0 dB at 1 kHz\"},\r\n  \"correction\": {\"version\": \"qmx-correction-v1.0\", "
        "\"maximum_boost_db\": 6},\r\n  \"continuous_correction\": {}, \"dsp_profile\": {}, \"left\": [], "
        "\"right\": []\r\n}\r\n";
    const LegacyProfileMigration m = ProfilePersistence::migrateLegacyCalibrationJson(exportText);
    const CalibrationProfile& p = m.profile;
    EXPECT_EQ(p.schema_version, 1);
    // The record ids come from the session id behind a fixed prefix, so A7 gives
    // legacy-profile-A7, legacy-run-A7 and so on, and the records can refer to each other.
    EXPECT_EQ(p.profile_id, "legacy-profile-A7");
    EXPECT_EQ(p.name, "A7");
    EXPECT_EQ(p.current_accepted_run_id, "legacy-run-A7");
    // The full input text is kept unchanged, so details that have no field in the profile are not
    // lost.
    EXPECT_EQ(p.legacy_provenance, exportText);
    ASSERT_EQ(p.runs.size(), 1u);
    EXPECT_EQ(p.runs[0].correction_id, "legacy-correction-A7");
    // No render is made from the export, so the run's reference stays empty instead of naming one
    // that does not exist.
    EXPECT_EQ(p.runs[0].render_id, "");
    EXPECT_EQ(p.runs[0].topology, "mono-parallel-sequential");
    EXPECT_EQ(p.targets[0].kind, TargetKind::NumericalGeneric);
    // The export says nothing about population or origin, so both are marked unspecified and not
    // assumed.
    EXPECT_EQ(p.targets[0].population, TargetPopulation::Unspecified);
    EXPECT_EQ(p.targets[0].origin, TargetOrigin::Unspecified);
    EXPECT_EQ(p.corrections[0].policy_id, p.corrections[0].correction_version);
    // The correction takes the export time, 2 January, and not the session's creation time, 1
    // January.
    EXPECT_EQ(p.corrections[0].created_utc, "2026-01-02T00:00:00Z");
    // The curve arrays stay empty, although the correction's version and policy are filled in.
    EXPECT_TRUE(p.corrections[0].materialized.left.frequency_hz.empty());
    EXPECT_EQ(p.revisions[0].revision_id, "legacy-revision-A7");
    EXPECT_EQ(p.revisions[0].reason, "legacy export import");
    EXPECT_TRUE(p.renders.empty());
    EXPECT_TRUE(p.captures.empty());
    // Stops the test if the count is wrong, because the next line indexes into the list.
    ASSERT_EQ(m.warnings.size(), 3u);
    EXPECT_EQ(m.warnings[0], "Legacy export has no raw capture artifact references; captures were not fabricated.");
    EXPECT_FALSE(m.renderMigrated);

    // An empty session id would leave bare prefixes, so the ids use "unknown" and the name becomes
    // a readable phrase.
    const LegacyProfileMigration unknown =
        ProfilePersistence::migrateLegacyCalibrationJson(replaced(exportText, "\"A7\"", "\"\""));
    EXPECT_EQ(unknown.profile.runs[0].run_id, "legacy-run-unknown");
    EXPECT_EQ(unknown.profile.name, "Imported legacy calibration");

    EXPECT_EQ(errorOf<std::runtime_error>([&] {
                  ProfilePersistence::migrateLegacyCalibrationJson(replaced(exportText, "export-v1", "export-v2"));
              }),
              "Unsupported legacy calibration schema");
    // A number where the schema name belongs fails as a wrong value type, before there is any text
    // to compare.
    EXPECT_THROW(ProfilePersistence::migrateLegacyCalibrationJson(
                     replaced(exportText, "\"velmora-calibration-export-v1\"", "1")),
                 std::bad_variant_access);
    // The comma goes with the member and the line break left behind is plain whitespace, so the
    // text stays valid and only the export time is absent.
    EXPECT_EQ(errorOf<std::runtime_error>([&] {
                  ProfilePersistence::migrateLegacyCalibrationJson(
                      replaced(exportText, "\"exported_utc\": \"2026-01-02T00:00:00Z\",", ""));
              }),
              "Missing profile field: exported_utc");
}

// The size the continuation check counts is the size of the text written,
// for documents with and without an average and with texts that need escapes
// (documents of many corrections and renders: app_workflow's ProfileBytes).
TEST(ProfilePersistence, CountedSizeIsTheSizeOfTheWrittenText) {
    // The change is applied to a new fixture for each case, so one case's edits do not reach the
    // next.
    struct Case {
        const char* name;
        std::function<void(CalibrationProfile&)> change;
    };
    const std::vector<Case> cases{
        {"the fixture", [](CalibrationProfile&) {}},
        {"an average", [](CalibrationProfile& p) { attachAverage(p); }},
        {"escaped texts",
         [](CalibrationProfile& p) {
             // Each special character here takes more bytes in the text than in memory; a quote,
             // for example, becomes a backslash and a quote. A count of the raw string lengths
             // would come out too small.
             p.name = "tab\there \"quoted\" back\\slash\nnew line\rreturn";
             p.legacy_provenance = "legacy\t\"x\"";
         }},
    };
    for (const auto& c : cases) {
        auto profile = fixtureProfile();
        c.change(profile);
        // The written text includes the final newline, so the count has to include it as well.
        // Being one byte off fails the case, whose name is then printed.
        EXPECT_EQ(ProfilePersistence::jsonSize(profile), ProfilePersistence::json(profile).size()) << c.name;
    }
}
