/*
 * Pins the JSON document of a derived average: writing yields a record followed by its digest, and
 * reading that text back must write the same bytes again. One test takes the text apart, the other
 * damages it piece by piece and expects refusals. Both start from the same in-memory average, so
 * no project folder is needed.
 */
#include "core/evidence/CaptureAggregatePersistence.h"
#include "core/evidence/Sha256.h"

#include "AggregationTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmora::core {
namespace {

using testing::refusal;

TEST(AggregateDocument, RoundTripsToTheSameBytesAndSealsTheRecord) {
    const CaptureAggregate a = testing::threeTakeAverage();
    const std::string text = CaptureAggregatePersistence::json(a);
    // The opening {"record": is 10 characters long, so the record starts at offset 10. Searching
    // from the end finds the outer sha256 key even if the record holds keys of that name.
    const std::string record = text.substr(10, text.rfind(",\"sha256\":") - 10);
    EXPECT_EQ(text.rfind("{\"record\":", 0), 0u);
    // 68 characters: a quote, 64 hex digits, a quote, the closing brace and the newline.
    EXPECT_EQ(text.substr(text.size() - 68), "\"" + sha256(record) + "\"}\n");
    EXPECT_EQ(text.find("continuity_witnesses"), std::string::npos);  // none: the key is left out
    EXPECT_NE(text.find("\"sample_standard_deviation_db\":null"), std::string::npos);  // the one-take right ear
    EXPECT_EQ(CaptureAggregatePersistence::json(CaptureAggregatePersistence::fromJson(text)), text);

    EXPECT_EQ(refusal([] { CaptureAggregatePersistence::json(CaptureAggregate{}); }),
              "aggregate: aggregate identity/time absent");
}

TEST(AggregateDocument, ReadingRefusesWhatItCannotProve) {
    const std::string text = CaptureAggregatePersistence::json(testing::threeTakeAverage());
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = text;
        const auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    // An empty error means that any refusal will do. No edit renews the digest, yet the format and
    // the missing field are named, so both are reported ahead of a checksum mismatch.
    const struct {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"other format", replaced("velmora-derived-capture-aggregate", "other"), "Unsupported derived aggregate version"},
        {"no deviation key", replaced("\"sample_standard_deviation_db\":null,", ""),
         "Missing profile field: sample_standard_deviation_db"},
        {"trailing data", text + "x", ""},
    };
    for (const auto& c : cases) {
        const std::string error = refusal([&] { CaptureAggregatePersistence::fromJson(c.text); });
        if (c.error.empty()) {
            EXPECT_FALSE(error.empty()) << c.name;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        }
    }
    // Values of the wrong JSON type are the variant's own error.
    EXPECT_THROW(CaptureAggregatePersistence::fromJson(replaced("\"schema_version\":1", "\"schema_version\":\"1\"")),
                 std::bad_variant_access);
    EXPECT_THROW(CaptureAggregatePersistence::fromJson("[]"), std::bad_variant_access);
}

}  // namespace
}  // namespace velmora::core
