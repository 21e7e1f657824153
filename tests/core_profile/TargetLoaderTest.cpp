/*
 * Checks how target curves are parsed from CSV text, judged against a capture context and
 * interpolated in frequency. The helpers fill in fixed metadata, so a test varies just the CSV
 * text or the value column, and they build a context out of the target's own plane and sensor mode
 * so that those two rules hold from the start. Most tests then break one thing and compare the
 * exact message, which pins both the wording and the order in which rules are applied. Changing a
 * message or reordering the validation therefore shows up here.
 */
#include "core/profile/TargetLoader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace velmora::core;

namespace {

// Binary mode keeps line endings as stored, so the length equals the size on disk. A path that
// cannot be opened gives an empty string and no exception, which is why the reference file's size
// is tested before its contents.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// None of the metadata is left empty, because validation refuses a target whose identity, version,
// provenance or normalization is missing. The plane and sensor mode given here are the words that
// later appear in the mismatch messages.
TargetDefinition load(const std::string& text, const std::string& column = "dB") {
    return TargetLoader::loadCsvText(text, column, "tavuno-flat", "Flat", "1", "blocked-ear-plug",
                                     "plug-blocked-entrance", "built-in", "0 dB at 1 kHz");
}

TargetDefinition reference() {
    return TargetLoader::loadCsvText(readFile(VELMORA_REFERENCE_TARGET_CSV), "VL_Reference_v0.1_dB",
                                     "velmora-reference", "Velmora Reference", "0.1", "blocked-ear-plug",
                                     "plug-blocked-entrance", "Velmora_Reference_Target_v0.1.csv",
                                     "0 dB at 1 kHz");
}

// The four empty strings are the left and right microphone ids followed by the left and right
// measurement-chain ids. They may stay empty as long as the target's kind is not
// MeasuredReference; measured targets need a context that names all four.
TargetCaptureContext context(const TargetDefinition& t) {
    return {t.referencePlane, t.sensorMode, "", "", "", ""};
}

// A measured target with its own microphone channel and measurement chain per ear.
void measuredWithIds(TargetDefinition& t) {
    // Each id is two parts joined by a colon. The session test below relies on exactly these
    // spellings, since the ids it expects are put together from a device or unit name and a
    // channel number.
    t.kind = TargetKind::MeasuredReference;
    t.leftMicrophoneChannelId = "A1:3";
    t.rightMicrophoneChannelId = "B1:4";
    t.leftMeasurementChainId = "Mic:3";
    t.rightMeasurementChainId = "Mic:4";
}

// Gives the message of the exception if it has the requested type. An exception of an unrelated
// type passes through and fails the test, so a case pins the type as well as the text:
// std::invalid_argument and std::out_of_range derive from std::logic_error and are not caught as
// std::runtime_error.
template <typename Exception>
std::string errorOf(const std::string& text, const std::string& column = "dB") {
    try {
        load(text, column);
    } catch (const Exception& e) {
        return e.what();
    }
    return "(no error of that type)";
}

}  // namespace

TEST(TargetLoader, BuiltInReferenceTargetLoads) {
    EXPECT_EQ(readFile(VELMORA_REFERENCE_TARGET_CSV).size(), 1070u);
    const TargetDefinition t = reference();
    // These two stop the test on a mismatch, because the indexed reads below would run past the
    // end of a shorter vector.
    ASSERT_EQ(t.hz.size(), 31u);
    ASSERT_EQ(t.db.size(), 31u);
    EXPECT_EQ(t.hz.front(), 20.0);
    EXPECT_EQ(t.db.front(), 3.97);
    // Row 17 is the anchor of the curve: the normalization text says 0 dB at 1 kHz, and the level
    // must be exactly zero there, not merely close.
    EXPECT_EQ(t.hz[17], 1000.0);
    EXPECT_EQ(t.db[17], 0.0);
    EXPECT_EQ(t.hz.back(), 20000.0);
    EXPECT_EQ(t.db.back(), -6.98);
    EXPECT_EQ(t.kind, TargetKind::NumericalGeneric);
    EXPECT_EQ(t.population, TargetPopulation::Population);
    EXPECT_EQ(t.origin, TargetOrigin::Derived);
    EXPECT_EQ(t.channelApplicability, TargetChannelApplicability::Stereo);
    EXPECT_EQ(t.frequencyDataReference, "Velmora_Reference_Target_v0.1.csv");
    EXPECT_EQ(t.provenance, "Velmora_Reference_Target_v0.1.csv");
    const TargetCompatibility verdict = TargetLoader::validateForContext(t, context(t));
    EXPECT_TRUE(verdict.compatible);
    EXPECT_EQ(verdict.message, "Target is compatible with both production capture channels.");

    // A frequency that is a row of the table returns that row's level unchanged. Outside the table
    // the end levels are held, not extrapolated: 10 Hz gets the 20 Hz level and 25000 Hz the 20000
    // Hz level.
    EXPECT_EQ(interpolateTargetDb(t, 1000.0), 0.0);
    EXPECT_EQ(interpolateTargetDb(t, 10.0), 3.97);
    EXPECT_EQ(interpolateTargetDb(t, 25000.0), -6.98);
    // The geometric mean, about 1118 Hz, is halfway between 1000 and 1250 Hz on a logarithmic
    // axis, so with 0 dB at 1000 Hz the result is half the level at 1250 Hz. Interpolation on a
    // linear axis would take only about 0.47 of it and fail. The small tolerance allows for
    // rounding in the logarithms.
    EXPECT_NEAR(interpolateTargetDb(t, std::sqrt(1000.0 * 1250.0)), 0.31, 1e-12);
}

TEST(TargetLoader, FlatTargetAndFileLoading) {
    // Two rows are the fewest the loader accepts, and 20 to 20000 Hz is the span validation asks
    // for, so this is the smallest usable target.
    const TargetDefinition flat = load("Hz,dB\n20,0\n20000,0\n");
    EXPECT_EQ(flat.hz, (std::vector<double>{20, 20000}));
    EXPECT_TRUE(TargetLoader::validateForContext(flat, context(flat)).compatible);

    const auto dir = std::filesystem::temp_directory_path() / "velmora-target-loader-test";
    std::filesystem::create_directories(dir);
    const auto file = dir / "My Target.csv";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the loader opens the file. The last row has no line break and must still be read.
    std::ofstream(file, std::ios::binary) << "Hz,dB\n20,1\n20000,2";
    const TargetDefinition fromFile = TargetLoader::loadCsv(file, "dB", "id", "n", "1", "p", "s", "norm");
    // With no source given, the bare file name, space included, serves as provenance and data
    // reference. The folder is left out, unlike in the error below, which shows the full path.
    EXPECT_EQ(fromFile.provenance, "My Target.csv");
    EXPECT_EQ(fromFile.frequencyDataReference, "My Target.csv");
    EXPECT_EQ(fromFile.db, (std::vector<double>{1, 2}));
    try {
        TargetLoader::loadCsv(dir / "absent.csv", "dB", "id", "n", "1", "p", "s", "norm");
        // FAIL leaves the test by returning, not by throwing, so the handler below cannot mistake
        // it for the expected error.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open target: " + (dir / "absent.csv").string());
    }
    std::filesystem::remove_all(dir);
}

TEST(TargetLoader, ErrorTexts) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Header cells are compared exactly: a trailing blank or a carriage return makes a different
    // name, so "dB\r" does not match "dB". The frequency rows show that the first value must be
    // above zero, even if the next one is larger, and that equal neighbours are refused just like
    // falling ones.
    const Case cases[] = {
        {"", "Target is empty"},
        {"Hz,dB \n20,0\n20000,0\n", "Target column not found: dB"},
        {"Hz,dB\r\n20,0\r\n20000,0\r\n", "Target column not found: dB"},
        {"Hz,dB\n", "Target contains insufficient data"},
        {"Hz,dB\n20,0\n", "Target contains insufficient data"},
        {"Hz,dB\n100,1\n100,2\n", "Target frequencies must increase"},
        {"Hz,dB\n0,1\n100,2\n", "Target frequencies must increase"},
        {"Hz,dB\n-5,1\n100,2\n", "Target frequencies must increase"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf<std::runtime_error>(c.text), c.message) << c.text;

    EXPECT_EQ(errorOf<std::invalid_argument>("Hz,dB\n20,0\nabc,1\n"),
              "Target line 3 holds a cell that is not a number: abc");
    EXPECT_EQ(errorOf<std::invalid_argument>("Hz,dB\n20,-x\n"), "Target line 2 holds a cell that is not a number: -x");
    // Hexadecimal is no number here: "0x10" is neither read as its leading 0 nor as 16.
    for (const char* cell : {"0x10", " -0X1p3", "+0x0", "0xg"})
        EXPECT_EQ(errorOf<std::invalid_argument>(std::string("Hz,dB\n20,") + cell + "\n"),
                  std::string("Target line 2 holds a cell that is not a number: ") + cell);
    // The frequency column follows the same rule as the value column.
    EXPECT_EQ(errorOf<std::invalid_argument>("Hz,dB\n0x14,1\n"), "Target line 2 holds a cell that is not a number: 0x14");
    // A trailing comma adds no empty cell, so such a row has no value and is passed over.
    EXPECT_EQ(errorOf<std::runtime_error>("Hz,dB\n20,\n30,1\n"), "Target contains insufficient data");
    // A number too large for a double is an error with its own exception type and does not become
    // infinity.
    EXPECT_EQ(errorOf<std::out_of_range>("Hz,dB\n20,1e999\n"), "Target line 2 holds a number out of range: 1e999");
}

TEST(TargetLoader, CellAndRowRules) {
    // Rows without the value cell are passed over, extra cells ignored, leading
    // blanks and trailing text of a cell tolerated like the standard conversion.
    const TargetDefinition t = load("Hz,dB\n20\n\n 30,+1.5x,extra\n40,-2e1\n50,1,\n");
    // Traced through: "20" and the blank line drop out, " 30,+1.5x,extra" gives 30 and 1.5,
    // "40,-2e1" gives 40 and -20, and "50,1," gives 50 and 1.
    EXPECT_EQ(t.hz, (std::vector<double>{30, 40, 50}));
    EXPECT_EQ(t.db, (std::vector<double>{1.5, -20, 1}));
    // The value column may be the frequency column itself.
    const TargetDefinition same = load("Hz,dB\n20,0\n30,0\n", "Hz");
    EXPECT_EQ(same.db, same.hz);
    // NaN is accepted by the loader and refused by the context check.
    const TargetDefinition withNan = load("Hz,dB\n20,0\nnan,1\n20000,0\n");
    // The NaN sits in the middle row, so the ends are still 20 and 20000 and the domain rule is
    // met. The refusal must come from the rule on finite, increasing data.
    const TargetCompatibility verdict = TargetLoader::validateForContext(withNan, context(withNan));
    EXPECT_FALSE(verdict.compatible);
    EXPECT_EQ(verdict.message, "Target frequency-domain data is non-finite or not strictly increasing.");
    // Numbers are read in the classic form whatever the global locale.
    EXPECT_EQ(load("Hz,dB\n20,0.5\n20000,1\n").db.front(), 0.5);
}

TEST(TargetLoader, ValidateForContextRulesInOrder) {
    const TargetDefinition good = load("Hz,dB\n20,0\n20000,0\n");
    const TargetCaptureContext ctx = context(good);
    // The change receives both sides, since some rules are broken in the target and others in the
    // measurement it is compared with.
    struct Case {
        std::string name;
        std::function<void(TargetDefinition&, TargetCaptureContext&)> change;
        std::string message;
    };
    // Cases follow the order of the rules: plane, sensor mode, channels, metadata, scope, domain,
    // finite data, level range, measured ids. Where two rules are broken at once, the message
    // reveals which is applied first. A NaN as last frequency gets past the domain rule and is
    // stopped by the one after it. std::nextafter yields the closest double below -200, so the
    // limit is tested without any gap.
    const std::vector<Case> cases = {
        {"plane", [](auto& t, auto&) { t.referencePlane = "other"; },
         "Target reference plane 'other' is incompatible with measurement plane 'blocked-ear-plug'."},
        {"sensor", [](auto&, auto& c) { c.sensorMode = "probe"; },
         "Target sensor mode 'plug-blocked-entrance' is incompatible with measurement sensor mode 'probe'."},
        {"applicability before data",
         [](auto& t, auto&) {
             // Both the channel rule and the data rules are broken; the channel message must win.
             t.channelApplicability = TargetChannelApplicability::Left;
             t.hz.clear();
         },
         "Production stereo correction requires a target applicable to both Left and Right channels."},
        {"identity", [](auto& t, auto&) { t.normalization.clear(); },
         "Target lacks required immutable identity, version, provenance, or normalization metadata."},
        {"population", [](auto& t, auto&) { t.population = TargetPopulation::Unspecified; },
         "Target lacks required population/individual scope or measured/derived/extrapolated status."},
        {"starts at 25", [](auto& t, auto&) { t.hz.front() = 25; },
         "Target does not provide valid data across the canonical 20 Hz-20 kHz correction domain."},
        {"ends at 16000", [](auto& t, auto&) { t.hz.back() = 16000; },
         "Target does not provide valid data across the canonical 20 Hz-20 kHz correction domain."},
        {"length", [](auto& t, auto&) { t.db.pop_back(); },
         "Target does not provide valid data across the canonical 20 Hz-20 kHz correction domain."},
        {"nan level", [](auto& t, auto&) { t.db.back() = std::nan(""); },
         "Target frequency-domain data is non-finite or not strictly increasing."},
        {"nan end passes rule 5", [](auto& t, auto&) { t.hz.back() = std::nan(""); },
         "Target frequency-domain data is non-finite or not strictly increasing."},
        {"a level of +1e308", [](auto& t, auto&) { t.db.back() = 1e308; }, TargetLoader::levelsOutOfRange},
        {"a level of -1e9", [](auto& t, auto&) { t.db.front() = -1e9; }, TargetLoader::levelsOutOfRange},
        {"just beyond -200 dB", [](auto& t, auto&) { t.db.front() = std::nextafter(-200.0, -201.0); },
         TargetLoader::levelsOutOfRange},
        {"out of range before measured ids",
         [](auto& t, auto&) {
             // The ids are missing as well, yet the level range is reported, so levels are judged
             // before measured provenance.
             t.kind = TargetKind::MeasuredReference;
             t.db.back() = 1e9;
         },
         TargetLoader::levelsOutOfRange},
        {"measured without ids", [](auto& t, auto&) { t.kind = TargetKind::MeasuredReference; },
         "Measured target lacks channel-specific microphone or measurement-chain provenance."},
        {"measured microphones differ",
         [](auto& t, auto& c) {
             // The ids have to be filled in first, otherwise the missing-provenance message would
             // hide the mismatch. Only the right microphone differs, B1:4 against B2:4, which
             // shows that one ear is enough to refuse.
             measuredWithIds(t);
             c = {t.referencePlane, t.sensorMode, "A1:3", "B2:4", "Mic:3", "Mic:4"};
         },
         "Measured target and headphone capture use different QMX microphone channels; cancellation is invalid."},
        {"measured chains differ",
         [](auto& t, auto& c) {
             // Both microphones agree here, so the comparison gets as far as the chains, where
             // Mic:4 meets Mic:5.
             measuredWithIds(t);
             c = {t.referencePlane, t.sensorMode, "A1:3", "B1:4", "Mic:3", "Mic:5"};
         },
         "Measured target and headphone capture use different measurement chains; cancellation is invalid."},
    };
    for (const Case& c : cases) {
        // Fresh copies keep one case's damage from reaching the next.
        TargetDefinition t = good;
        TargetCaptureContext x = ctx;
        c.change(t, x);
        const TargetCompatibility verdict = TargetLoader::validateForContext(t, x);
        EXPECT_FALSE(verdict.compatible) << c.name;
        EXPECT_EQ(verdict.message, c.message) << c.name;
    }
    // The range includes its ends on both sides, the counterpart of the case just beyond -200 dB.
    TargetDefinition widest = good;
    widest.db = {200.0, -200.0};
    EXPECT_TRUE(TargetLoader::validateForContext(widest, ctx).compatible) << "the limit itself is a level a target may have";
}

TEST(TargetLoader, ValidateForCorrectionBuildsTheMeasurementContext) {
    TargetDefinition t = load("Hz,dB\n20,0\n20000,0\n");
    measuredWithIds(t);
    // The session stores the parts separately and validation joins them: "A1" and "3" become the
    // microphone id A1:3, while the input device "Mic" and "3" become the chain id Mic:3.
    MeasurementSession m;
    m.left_qmx_id = "A1";
    m.left_input_channel_id = "3";
    m.right_qmx_id = "B1";
    m.right_input_channel_id = "4";
    m.input_device = "Mic";
    EXPECT_TRUE(TargetLoader::validateForCorrection(t, m, t.referencePlane, t.sensorMode).compatible);
    // One trailing blank turns the chain id into "Mic :3". Ids are compared without trimming, and
    // the microphone ids still agree, so the chain message appears.
    m.input_device = "Mic ";
    EXPECT_EQ(TargetLoader::validateForCorrection(t, m, t.referencePlane, t.sensorMode).message,
              "Measured target and headphone capture use different measurement chains; cancellation is invalid.");
    // This variant is given no session, so it has no measurement ids to compare and reports
    // success with a message of its own.
    EXPECT_EQ(TargetLoader::validate(t, t.referencePlane, t.sensorMode).message,
              "Target and measurement reference planes are compatible.");
}

TEST(TargetLoader, InterpolationGuards) {
    TargetDefinition empty;
    EXPECT_THROW(interpolateTargetDb(empty, 100.0), std::invalid_argument);
    TargetDefinition uneven = load("Hz,dB\n20,0\n20000,0\n");
    // Two frequencies with one level: the lengths are compared before any lookup, so a damaged
    // target throws and is not read past its end.
    uneven.db.pop_back();
    EXPECT_THROW(interpolateTargetDb(uneven, 100.0), std::invalid_argument);
    // A NaN frequency is no error; it comes back as NaN for the caller to handle.
    EXPECT_TRUE(std::isnan(interpolateTargetDb(load("Hz,dB\n20,0\n20000,0\n"), std::nan(""))));
    // Converting an integer cast to the enumeration must still give a usable text, not throw or
    // return nothing.
    EXPECT_EQ(toString(static_cast<TargetKind>(5)), "numerical_generic");
    EXPECT_EQ(toString(static_cast<TargetChannelApplicability>(7)), "stereo");
}
