/*
 * Checks that targets and drafts keep their content through packing into JSON values and unpacking
 * again. The first test also goes through written document text, so number formatting and parsing
 * are covered too. The others clone a good packed value, damage one property and look at the
 * outcome: an empty result, a refusal message, a particular exception type or a default. Clones
 * matter because copied juce::var objects share their properties.
 */
#include "app/project/JsonText.h"
#include "app/project/JsonTextReader.h"
#include "app/workflow/TargetEncoding.h"

#include "WorkspaceFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace velmora::app {
namespace {

using namespace testing;

// Compares bytes because == treats -0.0 and 0.0 as equal and would miss a lost sign. The size test
// comes first, so memcmp stays within both buffers.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(TargetEncoding, ATargetSurvivesTheDocumentWriterBitForBit) {
    core::TargetDefinition t = referenceTarget();
    t.hz = {20.0, 1000.0 / 3.0, 1000.0, 20000.0};
    // Values that careless number text would damage: a decimal with no exact binary form, a
    // negative zero, the smallest subnormal double and a very small normal one.
    t.db = {3.97, -0.0, 5e-324, 1e-300};
    t.name = "Réf \"quoted\"\nname";
    const juce::var packed = packTarget(t);
    // Numbers are packed as strings; 3.97 needs 17 significant digits to read back to the same
    // double, while 20 stays short.
    EXPECT_EQ(packed["db"][0].toString(), "3.9700000000000002");
    EXPECT_EQ(packed["hz"][0].toString(), "20");

    // Through the written document and back.
    const auto restored = unpackTarget(readJsonText(jsonDocumentText(packed)).value);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(sameBits(restored->hz, t.hz));
    EXPECT_TRUE(sameBits(restored->db, t.db));
    EXPECT_EQ(restored->name, t.name);
    EXPECT_EQ(restored->provenance, t.provenance);
    EXPECT_EQ(restored->population, core::TargetPopulation::Population);
    EXPECT_EQ(restored->origin, core::TargetOrigin::Derived);

    juce::StringArray keys;
    for (const auto& property : packed.getDynamicObject()->getProperties()) keys.add(property.name.toString());
    // One joined string pins the order of the keys as well as their names.
    EXPECT_EQ(keys.joinIntoString(","),
              "id,name,version,provenance,referencePlane,sensorMode,normalization,leftMicrophoneChannelId,"
              "rightMicrophoneChannelId,leftMeasurementChainId,rightMeasurementChainId,frequencyDataReference,kind,"
              "population,origin,channelApplicability,hz,db");
    EXPECT_TRUE(packTarget(std::nullopt).isVoid());
}

TEST(TargetEncoding, ReadingRefusesWhatTheTargetRulesRefuse) {
    // A value that is no object gives an empty result, whereas an object with bad content throws.
    EXPECT_FALSE(unpackTarget(juce::var()));
    EXPECT_FALSE(unpackTarget(juce::var("text")));

    const juce::var good = packTarget(referenceTarget());
    auto changed = [&](const char* key, const juce::var& value) {
        juce::var copy = good.clone();
        // An undefined value stands for removing the key; any other value replaces it.
        if (value.isUndefined()) copy.getDynamicObject()->removeProperty(key);
        else copy.getDynamicObject()->setProperty(key, value);
        return refusal([&] { unpackTarget(copy); });
    };
    // Integers that are missing read 0: a measured reference without its channels.
    EXPECT_EQ(changed("kind", juce::var::undefined()), "Measured target lacks channel-specific microphone or measurement-chain provenance.");
    juce::Array<juce::var> descending{juce::var("20"), juce::var("30000"), juce::var("20000")};
    EXPECT_EQ(changed("hz", descending), "Target frequency-domain data is non-finite or not strictly increasing.");
    juce::Array<juce::var> infinite{juce::var("inf"), juce::var("0"), juce::var("1")};
    EXPECT_EQ(changed("db", infinite), "Target frequency-domain data is non-finite or not strictly increasing.");
    auto withDb = [&](const char* middle) {
        juce::var copy = good.clone();
        copy.getDynamicObject()->setProperty("db", juce::Array<juce::var>{juce::var("3"), juce::var(middle), juce::var("1")});
        return copy;
    };
    EXPECT_THROW(unpackTarget(withDb("zero")), std::invalid_argument);
    // Well-formed, but beyond the largest double of about 1.8e308, hence a different exception
    // from malformed text.
    EXPECT_THROW(unpackTarget(withDb("1e999")), std::out_of_range);
    EXPECT_THROW(unpackTarget(withDb("2.5dB")), std::invalid_argument);  // a number followed by anything is no number
    EXPECT_THROW(unpackTarget(withDb(" 2.5")), std::invalid_argument);
}

TEST(TargetEncoding, DraftsNeedBothTargetsAndTheLastOfAKeyWins) {
    TargetDraft draft{referenceTarget(), referenceTarget(), {referenceTarget(), referenceTarget()}, true};
    // Makes current differ from the other targets, so mixing them up would show.
    draft.current.db[1] = 0.5;
    const juce::var packed = packDrafts({{"b", draft}, {"a", draft}});
    EXPECT_EQ(packed[0]["key"].toString(), "a");  // key order

    juce::Array<juce::var> elements(*packed.getArray());
    juce::var withoutCurrent = elements[0].clone();
    withoutCurrent.getDynamicObject()->removeProperty("current");
    juce::var hidden = elements[1].clone();
    hidden.getDynamicObject()->removeProperty("visible");
    hidden.getDynamicObject()->setProperty("key", "a");
    // The keys are now a, b, a without current, and a without visible; two drafts must come out.
    elements.add(withoutCurrent, hidden);

    const TargetDrafts drafts = unpackDrafts(elements);
    ASSERT_EQ(drafts.size(), 2u);
    EXPECT_FALSE(drafts.at("a").visible);  // replaced by the later element, whose flag is missing
    EXPECT_TRUE(drafts.at("b").visible);
    EXPECT_EQ(drafts.at("b").current.db, draft.current.db);
    EXPECT_EQ(drafts.at("b").undo.size(), 2u);
    EXPECT_TRUE(unpackDrafts(juce::var()).empty());
}

}  // namespace
}  // namespace velmora::app
