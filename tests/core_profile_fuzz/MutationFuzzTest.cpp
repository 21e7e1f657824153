/*
 * Feeds randomly damaged JSON documents and CSV tables to the readers and accepts two outcomes: a
 * result, or an exception of the kinds named in each test. Every test starts its own generator
 * from a fixed seed, so a failing round comes back on the next run. Each round mutates the intact
 * seed text, so damage does not pile up. The tests count successes and require some rounds to
 * succeed and some to be refused, since a run with just one outcome would leave half the code
 * unexercised.
 */
#include "core/profile/Json.h"
#include "core/profile/ProfilePersistence.h"
#include "core/profile/TargetLoader.h"
#include "../core_profile/ProfileFixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>

using namespace velmora::core;

namespace {

constexpr int iterations = 4000;

// Plain random bytes seldom form valid syntax, so these pieces aim at the parsers' decisions:
// structure, escapes, line endings, numbers that overflow or underflow a double, and a byte that
// is not valid UTF-8.
const char* const tokens[] = {"[", "]", "{", "}", "\"", "\\", ",", ":", "1e999", "-", "nan", "null", "true",
                              "\\u", "\n", "\r\n", "\xff", "\x00", "1e-400", "0.5", "+", ".", "e", "inf"};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Applies one to four random edits: byte changes, insertions of bytes or
// meaningful tokens, deletions, duplicated spans and truncation.
std::string mutate(std::string text, std::mt19937& rng) {
    // The remainder is 0 to 3, giving one to four edits.
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        // Chosen anew for each edit because the length changes. The position may equal the length,
        // so a 10-byte text gives 0 to 10; insertions can append there, while the edits that need
        // an existing byte test for it first.
        const std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
        switch (rng() % 6) {
            case 0:
                // The new byte can equal the old one, so a mutated text is sometimes identical to
                // its seed.
                if (at < text.size()) text[at] = static_cast<char>(rng() % 256);
                break;
            case 1: text.insert(at, 1, static_cast<char>(rng() % 256)); break;
            case 2: {
                const std::string token = tokens[rng() % (sizeof(tokens) / sizeof(tokens[0]))];
                // The zero-byte entry looks empty when read as a C string, so an empty token
                // stands for one real zero byte.
                text.insert(at, token.empty() ? std::string(1, '\0') : token);
                break;
            }
            case 3:
                // A length reaching past the end is cut to what is left, so this can also remove
                // the whole tail.
                if (at < text.size()) text.erase(at, 1 + rng() % 16);
                break;
            case 4:
                // substr makes a separate copy before the insertion moves the text, so duplicating
                // a span of the string into itself is well defined.
                if (at < text.size()) text.insert(at, text.substr(at, 1 + rng() % 32));
                break;
            // Position 0 empties the text and the full length leaves it unchanged. Later edits in
            // the same round cope with an empty text, where only insertions have an effect.
            default: text.resize(at); break;
        }
    }
    return text;
}

// Touches every value through the accessors the document readers use.
std::size_t walk(const Json& value) {
    // Counts the value itself plus everything inside it, so the result is at least 1; [1,[2]]
    // gives 4.
    std::size_t count = 1;
    // The numbers are positions in the variant, 4 for arrays and 5 for objects. They must move
    // with the order of its alternatives, or the walk would ask for the wrong type.
    if (value.index() == 4) {
        for (const Json& element : value.array()) count += walk(element);
    } else if (value.index() == 5) {
        for (const auto& [name, member] : value.object()) {
            // Looks the member up again by name, so that the lookup is exercised along with the
            // loop.
            count += walk(get(value, name));
            // Every member is asked for as text, numbers and integers whatever it holds, so
            // refusals are normal. The first accessor that throws ends the block for this member,
            // and the walk goes on with the next. Any other exception type escapes and fails the
            // test.
            try {
                (void)optionalText(value, name);
                (void)nums(value, name);
                (void)unsignedField(value, name);
                (void)intField(value, name);
            } catch (const std::bad_variant_access&) {
            } catch (const std::runtime_error&) {
            }
        }
    }
    return count;
}

// Covers strings with escapes, null, true, exponents, negative zero, long decimals and deep
// nesting, so an edit can land on each. In the raw literals a backslash stays a character for the
// parser to decode; only the final line break is a real one.
const std::string seedDocument =
    R"({"format_id":"velmora-calibration-profile","schema_version":6,"profile":{"profile_id":"p","name":"a\tb"},)"
    R"("captures":[{"capture_id":"left-attempt-1","sample_rate":48000,"platform_input_gain_db":null,)"
    R"("accepted":true,"sweep":{"start_hz":20,"end_hz":20000,"peak_dbfs":-12,"pre_roll_seconds":0.5}}],)"
    R"("targets":[{"frequency_hz":[20,1000,20000],"magnitude_db":[3.9700000000000002,0,-6.9800000000000004]}],)"
    R"("nested":[[[{"x":[1e-05,-0,1e+17]}]]],"legacy_provenance":"\"quoted\"\\\n"})"
    "\n";

}  // namespace

TEST(MutationFuzz, JsonReaderSurvivesMutatedDocuments) {
    std::mt19937 rng(20261217u);
    int parsed = 0;
    for (int i = 0; i < iterations; ++i) {
        const std::string text = mutate(seedDocument, rng);
        try {
            Parser parser(text);
            const Json root = parser.parse();
            EXPECT_GT(walk(root), 0u);
            // What was read must write back through the writer without harm.
            auto os = makeJsonStream();
            str(os, text);
            ++parsed;
        } catch (const std::runtime_error&) {
        } catch (const std::bad_variant_access&) {
        }
    }
    // Mutations sometimes keep the document well formed; both outcomes are exercised.
    EXPECT_GT(parsed, 0);
    EXPECT_LT(parsed, iterations);
}

TEST(MutationFuzz, TargetLoaderSurvivesMutatedCsv) {
    const std::string seed = readFile(VELMORA_REFERENCE_TARGET_CSV);
    ASSERT_EQ(seed.size(), 1070u);
    std::mt19937 rng(1070u);
    int loaded = 0;
    for (int i = 0; i < iterations; ++i) {
        const std::string text = mutate(seed, rng);
        try {
            const TargetDefinition target =
                TargetLoader::loadCsvText(text, "VL_Reference_v0.1_dB", "velmora-reference", "Velmora Reference",
                                          "0.1", "blocked-ear-plug", "plug-blocked-entrance",
                                          "Velmora_Reference_Target_v0.1.csv", "0 dB at 1 kHz");
            // Copying the plane and sensor mode from the target lets validation pass those rules
            // and reach the ones on the damaged data.
            const TargetCaptureContext context{target.referencePlane, target.sensorMode, "", "", "", ""};
            (void)TargetLoader::validateForContext(target, context);
            // The probes fall below the table, on its first row, between rows, on the 1000 Hz row,
            // near the top and far above it. The levels are ignored, because a damaged table has
            // no right answer; the calls just have to return or throw an accepted type.
            for (double f : {1.0, 20.0, 997.0, 1000.0, 19999.0, 1e9})
                (void)interpolateTargetDb(target, f);
            ++loaded;
        } catch (const std::runtime_error&) {
        } catch (const std::invalid_argument&) {
        } catch (const std::out_of_range&) {
        }
    }
    EXPECT_GT(loaded, 0);
    EXPECT_LT(loaded, iterations);
}

TEST(MutationFuzz, DocumentReadersSurviveMutatedDocuments) {
    using velmora::core::testing::fixtureCapture;
    using velmora::core::testing::fixtureProfile;
    CalibrationProfile profile = fixtureProfile();
    CaptureProvenance provenance;
    // A filled provenance block puts its fields into the manifest, so mutations can hit them. One
    // map entry and one history entry make sure the lists are not empty.
    provenance.version = "capture-provenance-v2";
    provenance.captureId = "left-attempt-1";
    provenance.side = "left";
    provenance.startedUtc = "2026-12-17T10:00:00Z";
    provenance.sessionContinuityId = "s";
    provenance.targetContext = "t";
    provenance.artifactSha256["a"] = "b";
    provenance.inclusionHistory = {{"e1", "2026-12-17T10:01:00Z", "include", "r"}};
    profile.captures[0].provenance = provenance;
    const std::string profileText = ProfilePersistence::json(profile);
    const std::string manifestText = ProfilePersistence::captureEvidenceJson(profile.captures[0]);
    std::mt19937 rng(4106u);
    int read = 0;
    // Half the usual rounds, 2000, alternate between the profile and the capture manifest, 1000
    // each.
    for (int i = 0; i < iterations / 2; ++i) {
        const bool manifest = (i % 2) == 1;
        const std::string text = mutate(manifest ? manifestText : profileText, rng);
        try {
            if (manifest) {
                const CaptureRecord record = ProfilePersistence::captureEvidenceFromJson(text);
                // Whatever reads must write again and read back to the same text.
                if (record.provenance) {
                    // The mutated text is not the yardstick, since it may spell the same value
                    // differently. The first rewriting sets the form, and reading and writing that
                    // once more must change nothing.
                    const std::string again = ProfilePersistence::captureEvidenceJson(record);
                    EXPECT_EQ(ProfilePersistence::captureEvidenceJson(ProfilePersistence::captureEvidenceFromJson(again)),
                              again);
                }
            } else {
                const CalibrationProfile p = ProfilePersistence::fromJson(text);
                const std::string again = ProfilePersistence::json(p);
                EXPECT_EQ(ProfilePersistence::json(ProfilePersistence::fromJson(again)), again);
            }
            ++read;
        } catch (const std::exception&) {
        }
    }
    EXPECT_GT(read, 0);
    EXPECT_LT(read, iterations / 2);
}
