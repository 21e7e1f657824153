#pragma once

#include "app/presentation/GuidePresentation.h"
#include "app/presentation/StandingText.h"

#include <array>
#include <cstdint>
#include <string>

namespace velmora::app::guidepresentation {

// The operations whose latest outcome the guide repeats.
enum class GuideOperation : std::int32_t {
    openProject = 0,
    saveProject = 1,
    exportFiles = 2,
    audioSetup = 3,
    localListening = 4,
    review = 5,
    measurement = 6,
    internalApply = 7,
};

// The latest outcome of each operation, with the state of the window it
// describes: every outcome the data it was recorded on, an audio or listening
// outcome the audio setup too, and a successful open or save the workspace it
// opened or saved. An outcome is shown on its operation's pages, and on the
// page the person did it on, only while that state holds.
class GuideActionResults {
public:
    // No page: an outcome shown only on its operation's pages.
    static constexpr int noPage = -1;

    struct Result {
        bool recorded = false;
        bool needsAttention = false;
        // The message with the state it was made in and what it describes,
        // which follows from its operation and outcome.
        standing::Stamp stamp;
        std::uint64_t sequence = 0;
        int page = noPage;
    };

    // A token for an audio check in progress.
    struct AudioCheck {
        standing::WindowState madeIn;
    };

    // Throws std::out_of_range for an operation outside 0..7 (after the sequence
    // counter has advanced). `page` is the guide page the person is on, where
    // the outcome shows besides its operation's pages.
    void record(GuideOperation operation, bool needsAttention, std::string message, int page = noPage);
    void dataReplaced();
    void setupChanged();
    // The workspace changed (a target, the roster, the microphone
    // calibrations) since whatever was saved.
    void workspaceChanged();
    // An EQ revision was accepted, which changes the workspace too.
    void revisionAccepted();
    // Live playback is no longer as it was chosen before.
    void playbackChanged();
    AudioCheck beginAudioCheck(std::string message);
    // Stores nothing and returns false when the data or the setup has changed.
    bool finishAudioCheck(AudioCheck token, bool needsAttention, std::string message);

    // The facts with latestMessage, latestNeedsAttention and latestDoneHere
    // taken from the best current outcome for the facts' page (a problem
    // outranks a success, then the newer wins); unchanged when there is none.
    GuideFacts apply(GuideFacts facts) const;

    std::array<Result, 8> results{};
    // The window's state now, against which the stamped texts are checked.
    standing::WindowState state;
    std::uint64_t sequence = 0;

private:
    void store(GuideOperation operation, bool needsAttention, std::string message, int page);
};

}  // namespace velmora::app::guidepresentation
