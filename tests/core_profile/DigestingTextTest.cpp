// A text written through the digesting buffer is the text written, whole, and
// its digest is the one computed over that text afterwards, whether or not
// threads can be started for the hashing and the document's parts.
#include "core/evidence/Sha256.h"
#include "core/profile/DigestingText.h"
#include "core/profile/ProfilePersistence.h"

#include "ProfileFixtures.h"
#include "tests/support/ThreadStartLimit.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace velmora::core {
namespace {

TEST(DigestingText, WritesOfEverySizeAcrossBlocksKeepEveryByteInOrder) {
    // Blocks of 7 bytes: single characters, writes that end on a block's edge,
    // and writes spanning many blocks all cross edges.
    struct Case {
        const char* name;
        std::size_t blockBytes;
    };
    for (const Case& c : {Case{"tiny blocks", 7}, Case{"one block", 1 << 20}}) {
        DigestingTextBuffer buffer(c.blockBytes);
        std::ostream os(&buffer);
        std::string expected;
        for (int i = 0; i < 500; ++i) {
            const std::string piece(static_cast<std::size_t>(i % 23), static_cast<char>('a' + i % 26));
            os << piece << i << '\0';
            expected += piece + std::to_string(i) + '\0';
        }
        const DigestedText made = buffer.finish();
        EXPECT_EQ(made.text, expected) << c.name;
        EXPECT_EQ(made.sha256, sha256(expected)) << c.name;
    }
    DigestingTextBuffer empty;
    EXPECT_EQ(empty.finish().sha256, sha256(""));
}

TEST(DigestingText, TheProfileDocumentAndItsDigestAreTheOnesMadeApart) {
    auto profile = testing::fixtureProfile();
    profile.name = "tab\there \"quoted\"";
    const std::string text = ProfilePersistence::json(profile);
    const DigestedText made = ProfilePersistence::jsonWithDigest(profile);
    EXPECT_EQ(made.text, text);
    EXPECT_EQ(made.sha256, sha256(text));

    // No thread for the hasher, or one for it and none for the parts' makers.
    for (const int allowed : {0, 1, 2}) {
        const velmora::test::ThreadStartLimit limit(allowed);
        const DigestedText limited = ProfilePersistence::jsonWithDigest(profile);
        EXPECT_EQ(limited.text, text) << allowed;
        EXPECT_EQ(limited.sha256, sha256(text)) << allowed;
    }
    // Blocks of 7 bytes, each hashed by the writer as it is sealed.
    const velmora::test::ThreadStartLimit none(0);
    DigestingTextBuffer buffer(7);
    std::ostream(&buffer) << text;
    const DigestedText byTheWriter = buffer.finish();
    EXPECT_EQ(byTheWriter.text, text);
    EXPECT_EQ(byTheWriter.sha256, sha256(text));
}

}  // namespace
}  // namespace velmora::core
