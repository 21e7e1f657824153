/*
 * Checks where targets come from: the two built-in curves field by field, and CSV text that either
 * becomes a target or is refused with an exact sentence. The CSV cases touch no file, since text,
 * file name and id token are passed in directly. Refusals arrive as exceptions, which a small
 * helper turns into strings so that one table can hold them all.
 */
#include "app/workflow/TargetSources.h"

#include "tests/app_workflow/WorkflowFixtures.h"

#include <gtest/gtest.h>

namespace velmora::app::targetsources
{
namespace
{

// Gives the exception's message, or an empty string when the text loads; the loaded target itself
// is dropped.
std::string refusalOf(const std::string& text)
{
    try
    {
        loadedTarget(text, "mine.csv", "0123");
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return {};
}

TEST(TargetSources, BuiltInTargetsCarryTheirIdentity)
{
    const auto reference = testing::referenceTarget();
    EXPECT_EQ(reference.id, "velmora-reference");
    EXPECT_EQ(reference.name, "Velmora Reference");
    EXPECT_EQ(reference.version, "0.1");
    EXPECT_EQ(reference.provenance, "Velmora_Reference_Target_v0.1.csv");
    EXPECT_EQ(reference.normalization, "0 dB at 1 kHz");
    EXPECT_EQ(reference.referencePlane, "blocked-ear-plug");
    EXPECT_EQ(reference.sensorMode, "plug-blocked-entrance");
    // ASSERT, because the reads below go up to index 30 and would run past the end of a shorter
    // curve.
    ASSERT_EQ(reference.hz.size(), 31u);
    EXPECT_EQ(reference.hz[0], 20.0);
    EXPECT_EQ(reference.db[0], 3.97);
    EXPECT_EQ(reference.hz[23], 4000.0);
    EXPECT_EQ(reference.db[23], 6.9);
    EXPECT_EQ(reference.db[30], -6.98);

    const auto flat = flatTarget();
    EXPECT_EQ(flat.id, "tavuno-flat");
    EXPECT_EQ(flat.name, "Flat");
    EXPECT_EQ(flat.version, "1");
    EXPECT_EQ(flat.provenance, "built-in");
    EXPECT_EQ(flat.hz, (std::vector<double> { 20.0, 20000.0 }));
    EXPECT_EQ(flat.db, (std::vector<double> { 0.0, 0.0 }));
}

TEST(TargetSources, LoadedTargetIsNamedAfterItsFile)
{
    // The columns are not named Hz and dB here, and lines end in CRLF; both must load.
    const auto target = loadedTarget("Frequency,My dB\r\n20,1\r\n1000,0\r\n20000,-2\r\n", "Bright v2.csv",
                                     "00112233445566778899aabbccddeeff");
    EXPECT_EQ(target.id, "loaded-target-00112233445566778899aabbccddeeff");
    // The name loses the .csv extension, while the provenance keeps the full file name.
    EXPECT_EQ(target.name, "Bright v2");
    EXPECT_EQ(target.provenance, "Bright v2.csv");
    EXPECT_EQ(target.version, "1");
    EXPECT_EQ(target.normalization, "0 dB at 1 kHz");
    EXPECT_EQ(target.hz, (std::vector<double> { 20.0, 1000.0, 20000.0 }));
    EXPECT_EQ(target.db, (std::vector<double> { 1.0, 0.0, -2.0 }));
}

TEST(TargetSources, TargetFilesAreRefusedWithTheirSentence)
{
    const std::string twoColumns = "Use a two-column CSV with a header: frequency Hz, target dB.";
    struct Case
    {
        const char* what;
        std::string text;
        std::string message;
    };
    // The order of the checks is pinned too: the single 1000 Hz row also misses the audio band,
    // yet its sentence must be the one about insufficient data.
    const Case cases[] = {
        { "unreadable or empty", "", twoColumns },
        { "semicolon header", "Hz;dB\n20;0\n20000;0\n", twoColumns },
        { "three fields", "Hz,dB,extra\n20,0,1\n20000,0,1\n", twoColumns },
        { "trailing comma", "Hz,dB,\n20,0\n20000,0\n", twoColumns },
        { "space after the column name", "Hz,dB \n20,0\n20000,0\n", "Target column not found: dB" },
        { "falling frequencies", "Hz,dB\n20,0\n10000,0\n5000,0\n20000,0\n", "Target frequencies must increase" },
        { "one row", "Hz,dB\n1000,0\n", "Target contains insufficient data" },
        { "short of the audio band", "Hz,dB\n100,0\n10000,0\n",
          "Target does not provide valid data across the canonical 20 Hz-20 kHz correction domain." },
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusalOf(c.text), c.message) << c.what;
    // Only some refusal is required for a level that is not a number; its wording is left open.
    EXPECT_NE(refusalOf("Hz,dB\n20,zero\n20000,0\n"), "");
}

} // namespace
} // namespace velmora::app::targetsources
