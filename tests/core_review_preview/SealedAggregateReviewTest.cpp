/*
 * Runs the full review of a saved average, which works out the files the average depends on, seals
 * them by digest, calculates the preview and replays the seal before returning. Each test builds
 * its own project on disk and starts from testRequest, which passes unchanged, then alters the
 * request, the saved average or a file. The stage and fit callbacks also serve as hooks: tests
 * change files or set the cancellation flag inside them to reach a moment in the middle of a run.
 * Failures are compared as exact messages through reviewError.
 */
#include "core/review/SealedAggregateReview.h"

#include "PreviewFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>

namespace velmora::core {
namespace {

using testing::readBytes;
using testing::refusal;
using testing::SavedAverageProject;
using testing::writeBytes;

// A failed review's message, or "" when it succeeds.
std::string reviewError(const ReviewRequest& request, const ReviewProgress& progress = {},
                        const AggregateReviewStageProgress& stage = {}, const std::function<void()>& fit = {}) {
    // The review's result is dropped, since only the message matters here. A callback left as {}
    // is simply not set, and the review must accept that.
    return refusal([&] { verifyAggregateReview(request, progress, stage, fit); });
}

TEST(SealedAggregateReview, SealsExactlyTheClosureCalculatesAndReplays) {
    const SavedAverageProject p;
    std::vector<AggregateReviewStage> stages;
    int fitSteps = 0;
    const VerifiedAggregateReview review = verifyAggregateReview(
        p.testRequest(), {}, [&](AggregateReviewStage s) { stages.push_back(s); }, [&] { ++fitSteps; });

    // Each stage is reported once, in ascending order. The cancellation test below relies on the
    // same numbers.
    EXPECT_EQ(stages, (std::vector<AggregateReviewStage>{0, 1, 2, 3, 4}));
    EXPECT_EQ(review.replay.status, 1);
    // More than one call shows that the callback reaches the single steps of the fit and is not
    // just run once around it.
    EXPECT_GT(fitSteps, 1);
    EXPECT_LE(review.preview.fit.left.filters.size(), 10u);
    EXPECT_LE(review.preview.fit.right.filters.size(), 10u);
    EXPECT_EQ(review.preview.profileSha256, sha256(p.profileText));
    EXPECT_EQ(CaptureAggregatePersistence::json(review.preview.aggregate), CaptureAggregatePersistence::json(p.average));

    // The seal holds the profile, the average and the six files of each of the
    // three sources, each with the digest of the file on disk.
    ASSERT_TRUE(review.seal);
    // The assertion before this line ends the test on an empty seal, which could not be
    // dereferenced here.
    const ReviewSnapshot& sealed = *review.seal->snapshot;
    std::set<std::string> expected = {"profile.json", p.averagePath()};
    for (const auto* ear : {&p.average.left, &p.average.right}) {
        for (const AggregateSource& s : ear->sources) {
            const ArtifactReferences& a = s.capture.artifacts;
            expected.insert({a.excitation, a.raw_recording, a.complete_deconvolution, a.linear_ir,
                             a.canonical_frequency_response, s.manifest_path});
        }
    }
    // 2 shared files plus 3 sources with 6 files each make 20. A set drops repeated paths, so the
    // count also proves that no two sources share a file.
    ASSERT_EQ(expected.size(), 20u);
    std::set<std::string> listed;
    for (const auto& [path, facts] : sealed.evidence) {
        listed.insert(path);
        EXPECT_EQ(facts.sha256, sha256(readBytes(p.root() / path))) << path;
    }
    // Equality of the sets catches a file missing from the seal as well as one that does not
    // belong there.
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(sealed.request.requestId, "test-1");
}

TEST(SealedAggregateReview, RequestsItRefusesBeforeReadingAnything) {
    const SavedAverageProject p;
    // Every case starts from a request that would pass, so the one changed field is what gets it
    // refused.
    const auto with = [&](const std::function<void(ReviewRequest&)>& change) {
        ReviewRequest r = p.testRequest();
        change(r);
        return r;
    };
    const std::string onlyTest = "Only saved aggregate TEST review is supported by this closure";
    const std::string identities = "Expected current profile/target identity required";
    const struct {
        const char* name;
        ReviewRequest request;
        std::string error;
    } cases[] = {
        {"inventory kind", with([](auto& r) { r.kind = 0; }), onlyTest},
        {"average kind", with([](auto& r) { r.kind = 1; }), onlyTest},
        {"caller evidence", with([](auto& r) { r.evidence.push_back({"profile.json", false, ""}); }),
         "Scientific closure determines its evidence list; caller files not accepted"},
        {"no profile digest", with([](auto& r) { r.expectedProfileSha256.clear(); }), identities},
        {"no profile id", with([](auto& r) { r.expectedProfileId.clear(); }), identities},
        {"no target id", with([](auto& r) { r.expectedTargetId.clear(); }), identities},
        {"no target version", with([](auto& r) { r.expectedTargetVersion.clear(); }), identities},
        {"invalid average id", with([](auto& r) { r.aggregateId = "../avg"; }), "Invalid aggregate ID"},
    };
    for (const auto& c : cases) {
        // The counter starts anew for each case. Progress would raise it at the first reported
        // step, so 0 shows that the refusal came before that.
        int reads = 0;
        EXPECT_EQ(reviewError(c.request, [&](ReviewStage, const std::string&, std::uint64_t) { ++reads; }), c.error)
            << c.name;
        EXPECT_EQ(reads, 0) << c.name;
    }
}

// testRequest lists the takes in a different order from the saved average and still passes, so
// order does not count. What counts is that the same takes are named, each once.
TEST(SealedAggregateReview, TheRequestMustNameTheAverageAndItsSelection) {
    const SavedAverageProject p;
    const auto with = [&](const std::function<void(ReviewRequest&)>& change) {
        ReviewRequest r = p.testRequest();
        change(r);
        return r;
    };
    const std::string selection = "Requested source selection changed/duplicated";
    // The case with one source twice asks for right-attempt-1, left-attempt-2, left-attempt-2 and
    // left-attempt-1. Every take of the average is present, so a check for missing ids alone would
    // let it through. An empty fingerprint is a mismatch too, not a way to skip the check.
    const struct {
        const char* name;
        ReviewRequest request;
        std::string error;
    } cases[] = {
        {"one source fewer", with([](auto& r) { r.captureIds.pop_back(); }), selection},
        {"one source more", with([](auto& r) { r.captureIds.push_back("left-attempt-3"); }), selection},
        {"one source twice", with([](auto& r) { r.captureIds.back() = "left-attempt-2"; r.captureIds.push_back("left-attempt-1"); }), selection},
        {"other fingerprint", with([](auto& r) { r.selectionFingerprint += "0"; }), "Selection fingerprint changed"},
        {"no fingerprint", with([](auto& r) { r.selectionFingerprint.clear(); }), "Selection fingerprint changed"},
        {"other profile", with([](auto& r) { r.expectedProfileSha256 = std::string(64, '0'); }),
         "Evidence checksum mismatch: profile.json"},
        {"absent average", with([](auto& r) { r.aggregateId = "avg-2"; }),
         "Evidence missing, unreadable or symlink: derived/capture-aggregates-v1/avg-2.json"},
    };
    // The cases change only the request and leave the files alone, so they can share one project.
    for (const auto& c : cases) EXPECT_EQ(reviewError(c.request), c.error) << c.name;
}

// Saved averages whose stored sources name another closure than their files.
TEST(SealedAggregateReview, ClosureFaultsOfTheSavedAverage) {
    const SavedAverageProject p;
    const auto changed = [&](const std::function<void(CaptureAggregate&)>& change) {
        CaptureAggregate a = p.average;
        change(a);
        return a;
    };
    // The return type has to be written out: a deduced one would drop the reference, and the
    // changes below would go to a temporary copy.
    const auto firstLeft = [](CaptureAggregate& a) -> CaptureRecord& { return a.left.sources[0].capture; };
    const struct {
        const char* name;
        CaptureAggregate average;
        std::string error;
    } cases[] = {
        {"no provenance", changed([&](auto& a) { firstLeft(a).provenance.reset(); }), "Source provenance missing"},
        {"raw and response one file", changed([&](auto& a) {
             // One path now fills two roles within the same capture, which is refused even though
             // the file itself exists.
             firstLeft(a).artifacts.canonical_frequency_response = firstLeft(a).artifacts.raw_recording;
         }),
         "Duplicate artifact roles in one capture"},
        {"unbound file", changed([&](auto& a) {
             auto& d = firstLeft(a).provenance->artifactSha256;
             // The artifact is still named by the capture, but no digest is bound to it any more.
             d.erase(firstLeft(a).artifacts.linear_ir);
         }),
         "Missing artifact binding"},
        {"sixth bound file", changed([&](auto& a) {
             // The digest has the full 64 characters, so the extra path is the fault and not the
             // form of its digest.
             firstLeft(a).provenance->artifactSha256["captures/left-attempt-1/extra.csv"] = std::string(64, 'b');
         }),
         "Unknown artifact binding dependency"},
        {"short digest", changed([&](auto& a) {
             auto& d = firstLeft(a).provenance->artifactSha256;
             // Removes one character, so the binding exists but its digest is one short.
             d[firstLeft(a).artifacts.excitation].pop_back();
         }),
         "Missing dependency identity/hash"},
        {"manifest elsewhere", changed([](auto& a) { a.left.sources[0].manifest_path = "captures/other/capture-evidence.json"; }),
         "Unexpected manifest path"},
        {"one file in two roles", changed([&](auto& a) {
             // The second take names the first take's excitation as its raw recording. Its own raw
             // binding is replaced by that file's correct digest, so it still binds five files and
             // passes as a capture on its own. What remains is the clash between captures: one
             // path is an excitation in one and a raw recording in the other.
             CaptureRecord& second = a.left.sources[1].capture;
             const std::string& excitation = firstLeft(a).artifacts.excitation;
             auto& d = second.provenance->artifactSha256;
             d.erase(second.artifacts.raw_recording);
             d[excitation] = firstLeft(a).provenance->artifactSha256.at(excitation);
             second.artifacts.raw_recording = excitation;
         }),
         "Conflicting/cyclic dependency: captures/left-attempt-1/excitation.wav"},
        {"witness without provenance", changed([&](auto& a) {
             // The witness is a copy of the first take, and only the copy loses its provenance.
             // The source stays intact, so the error comes from the witness check and not from the
             // source check.
             a.continuity_witnesses.push_back(firstLeft(a));
             a.continuity_witnesses.back().provenance.reset();
         }),
         "Continuity witness provenance missing"},
        {"witness with an unbound file", changed([&](auto& a) {
             a.continuity_witnesses.push_back(firstLeft(a));
             // Here too only the copy is changed; the source keeps its digest for the same file.
             a.continuity_witnesses.back().provenance->artifactSha256.erase(firstLeft(a).artifacts.linear_ir);
         }),
         "Continuity witness binds no digest for captures/left-attempt-1/left-linear-ir.csv"},
    };
    for (const auto& c : cases) {
        // The new document keeps the average id, the takes and the stored fingerprint, so the
        // request still matches it and the review gets as far as the closure.
        p.rewriteAverage(c.average);
        EXPECT_EQ(reviewError(p.testRequest()), c.error) << c.name;
    }
    // The witness fault is the standard out-of-range failure of a lookup.
    p.rewriteAverage(cases[std::size(cases) - 1].average);
    // The average on disk is now the last entry of cases, so the witness with an unbound file has
    // to stay last in the table. The message check above cannot show the exception's type, hence
    // this second run.
    EXPECT_THROW(verifyAggregateReview(p.testRequest(), {}, {}, {}), std::out_of_range);
    // A witness that is one of the sources adds nothing new, and the review passes.
    p.rewriteAverage(changed([&](auto& a) { a.continuity_witnesses.push_back(firstLeft(a)); }));
    // The witness repeats a path with the same role and digest, which counts as the same
    // dependency and not as a clash. Success also shows that a rewritten average can be reviewed,
    // so the refusals above come from the changes.
    EXPECT_EQ(reviewError(p.testRequest()), "");
}

TEST(SealedAggregateReview, FilesChangedAfterTheFirstSnapshotOrDuringTheFitAreCaught) {
    const SavedAverageProject p;
    const std::string response = p.average.right.sources[0].capture.artifacts.canonical_frequency_response;
    // Flips the lowest bit of the middle byte. The length stays the same, so only the digest can
    // show the change, and a second call on the same path restores the file.
    const auto flipByte = [&](const std::string& path) {
        std::string bytes = readBytes(p.root() / path);
        bytes[bytes.size() / 2] ^= 1;
        writeBytes(p.root() / path, bytes);
    };
    // Between the two snapshots: the closure's digest no longer matches.
    EXPECT_EQ(reviewError(p.testRequest(), {}, [&](AggregateReviewStage s) { if (s == 0) flipByte(response); }),
              "Evidence checksum mismatch: " + response);
    // Undoes the first flip, so that the next part begins with matching files.
    flipByte(response);

    // During the calculation: the final replay fails (the sealed file no longer
    // has the digest the closure binds) and no preview is returned.
    bool flipped = false;
    // The fit calls back many times. Without the flag a second call would flip the bit back, and
    // after an even number of calls the file would match again and the change go unseen.
    EXPECT_EQ(reviewError(p.testRequest(), {}, {}, [&] { if (!flipped) flipByte(response), flipped = true; }),
              "Evidence checksum mismatch: " + response);
    flipByte(response);
    // Passing again after the file is restored shows that the flips alone caused both failures.
    EXPECT_EQ(reviewError(p.testRequest()), "");
}

TEST(SealedAggregateReview, CancellingBetweenStagesOrDuringTheFitStopsTheReview) {
    const SavedAverageProject p;
    // Stage 4 is the last one reported, so no later stage could show that the review had stopped.
    for (AggregateReviewStage at : {0, 1, 2, 3}) {
        // A new request for each round, because nothing here clears a flag once it is set.
        const ReviewRequest request = p.testRequest();
        std::vector<AggregateReviewStage> seen;
        EXPECT_THROW(verifyAggregateReview(
                         request, {},
                         [&](AggregateReviewStage s) {
                             seen.push_back(s);
                             // The request is const, but the flag is reached through a pointer, so
                             // it can be set while the review runs.
                             if (s == at) request.cancellation->cancelled = true;
                         },
                         {}),
                     ReviewCancelled)
            << at;
        // Cancelling at 2, for example, must leave 0, 1, 2 in the list.
        EXPECT_EQ(seen.back(), at);  // nothing after the stage that cancelled
    }
    const ReviewRequest request = p.testRequest();
    int steps = 0;
    EXPECT_THROW(verifyAggregateReview(request, {}, {},
                                       [&] {
                                           // The flag is set at the second step, when the fit is
                                           // already under way.
                                           if (++steps == 2) request.cancellation->cancelled = true;
                                       }),
                 ReviewCancelled);
    // A count of 2 means that the flag was noticed before a third step was announced.
    EXPECT_EQ(steps, 2);
}

}  // namespace
}  // namespace velmora::core
