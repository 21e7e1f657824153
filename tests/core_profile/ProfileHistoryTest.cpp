// The chain of documents a continued profile names: walked newest first, each
// read through the caller's reader with the digest that names it.
#include "core/profile/ProfileHistory.h"

#include "core/evidence/Sha256.h"
#include "core/profile/ProfilePersistence.h"
#include "tests/core_profile/ProfileFixtures.h"

#include <gtest/gtest.h>

#include <map>

namespace velmora::core {
namespace {

using testing::fixtureProfile;

// A profile named `name` that continues `earlier` (the text of an earlier document), or none.
CalibrationProfile document(const std::string& name, const std::string* earlier) {
    // Documents made here share the fixture's profile id and differ in name and link. The link is
    // text in the first revision's reason, built from the digest of the earlier document; a null
    // pointer keeps the reason "initial".
    CalibrationProfile p = fixtureProfile();
    p.name = name;
    if (earlier) p.revisions.front().reason = continuationReason(sha256(*earlier));
    return p;
}

// Members are initialised in declaration order, and each document needs the finished text of the
// one before it for its digest. Moving middle above oldest would hash a string that is not yet
// built.
struct Chain {
    std::map<std::string, std::string> files;  // path -> bytes
    std::string oldest = ProfilePersistence::json(document("oldest", nullptr));
    std::string middle = ProfilePersistence::json(document("middle", &oldest));
    CalibrationProfile head = document("head", &middle);

    Chain() {
        // The path comes from the digest of the bytes stored under it. The head is not filed, as
        // the walk receives it in memory.
        files[archivedProfilePath(sha256(oldest))] = oldest;
        files[archivedProfilePath(sha256(middle))] = middle;
    }

    HistoryDocumentReader reader() const {
        // The lambda holds this, so the chain must outlive the reader. An unknown path makes at()
        // throw std::out_of_range, and bytes that differ from the asked digest give the checksum
        // sentence.
        return [this](const std::string& path, const std::string& digest) {
            const std::string& bytes = files.at(path);
            if (sha256(bytes) != digest) throw std::runtime_error("Evidence checksum mismatch: " + path);
            return bytes;
        };
    }
};

TEST(ProfileHistory, TheChainIsWalkedNewestFirstUntilTheVisitorHasWhatItNeeds) {
    Chain chain;
    EXPECT_EQ(continuedFrom(chain.head), sha256(chain.middle));
    EXPECT_TRUE(isArchivedProfilePath(archivedProfilePath(sha256(chain.oldest))));
    EXPECT_FALSE(isArchivedProfilePath("history/profile-x.json"));

    std::vector<std::string> seen;
    walkProfileHistory(chain.head, chain.reader(), [&](const CalibrationProfile& p) {
        seen.push_back(p.name);
        return true;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"middle", "oldest"}));

    seen.clear();
    walkProfileHistory(chain.head, chain.reader(), [&](const CalibrationProfile& p) {
        seen.push_back(p.name);
        // Returning false after "middle" keeps the walk from going on to "oldest".
        return false;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"middle"})) << "the walk stops once the visitor is done";

    seen.clear();
    // No revision here names an earlier document, so the visitor is not called although the files
    // are there.
    walkProfileHistory(document("alone", nullptr), chain.reader(), [&](const CalibrationProfile& p) {
        seen.push_back(p.name);
        return true;
    });
    EXPECT_TRUE(seen.empty());
}

TEST(ProfileHistory, AChangedOrForeignDocumentEndsTheWalkWithItsSentence) {
    Chain changed;
    const std::string middlePath = archivedProfilePath(sha256(changed.middle));
    // Only the filed copy changes: its final newline becomes a space. The path and the head's link
    // still carry the old digest, so the reader's comparison fails.
    changed.files[middlePath].back() = ' ';
    const auto all = [](const CalibrationProfile&) { return true; };
    try {
        walkProfileHistory(changed.head, changed.reader(), all);
        FAIL() << "a changed document was read";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Evidence checksum mismatch: " + middlePath);
    }

    // A document of another profile, even one bound by its digest, is not this profile's history.
    Chain foreign;
    CalibrationProfile other = document("other", nullptr);
    other.profile_id = "another-profile";
    // The runs take the new id too, so the document agrees with itself and differs only from the
    // head's profile id.
    for (auto& run : other.runs) run.profile_id = other.profile_id;
    const std::string otherText = ProfilePersistence::json(other);
    foreign.files[archivedProfilePath(sha256(otherText))] = otherText;
    // The digest is right this time, so the reader returns the bytes and the refusal comes from
    // the walk itself.
    foreign.head = document("head", &otherText);
    try {
        walkProfileHistory(foreign.head, foreign.reader(), all);
        FAIL() << "a foreign document was visited";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Profile history is inconsistent: " + archivedProfilePath(sha256(otherText)));
    }
}

}  // namespace
}  // namespace velmora::core
