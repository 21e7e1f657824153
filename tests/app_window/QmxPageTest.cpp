// The QMX page in the real window: loading calibration files singly and as a
// pair, the status text, the calibrated view and the project document, with
// every refusal leaving the page exactly as it was.
#include "tests/app_window/WindowFixture.h"

#include "core/evidence/Sha256.h"

#include <atomic>
#include <future>

namespace velmora::app::testing
{

namespace
{

// A calibration file: optional headers, then a flat response of `db` from 20 Hz to 20 kHz.
std::string calibrationText(const std::string& headers, double db = 0.0)
{
    // One decimal is always written, so 2.0 becomes the rows "20 2.0", "1000 2.0" and "20000 2.0".
    // The first and last row matter: a file that does not reach from 20 Hz to 20 kHz is refused.
    const std::string level = juce::String(db, 1).toStdString();
    return headers + "20 " + level + "\n1000 " + level + "\n20000 " + level + "\n";
}

// The two lines a pair import needs from each file. Tests that want an older or incomplete file
// leave one or both out.
std::string header(const std::string& productId, char channel)
{
    return "* Product ID: " + productId + "\n* Channel: " + std::string(1, channel) + "\n";
}

// Supplies files on disk and a way to compare the whole page before and after an action. Most
// refusal tests here rely on that comparison, so a new field on the page is guarded once it is
// added to state().
class QmxPageTest : public WindowTest
{
protected:
    juce::File write(const std::string& name, const std::string& text)
    {
        const auto file = scratch.getChildFile("files").getChildFile(name);
        file.getParentDirectory().createDirectory();
        // Written as raw bytes, so the line ends reach the parser unchanged.
        file.replaceWithData(text.data(), text.size());
        return file;
    }

    // The page's state in one comparable text.
    std::string state()
    {
        // The order matters to the tests. The setup comes first, where it can be swapped as a
        // single digit, and the session id comes last, where it can be cut off at the final
        // semicolon.
        auto a = access();
        const auto describe = [](const std::optional<core::MicrophoneCalibration>& c) {
            // Name and full text are both included, so a file replaced by one with the same name
            // still shows up.
            return c ? c->fileName + "|" + c->text : std::string("none");
        };
        return std::to_string(a.qmxSetup.getSelectedId()) + ";" + a.productId.getText().toStdString() + ";"
               + a.rightQmx.getText().toStdString() + ";" + describe(a.leftCalibration) + ";"
               + describe(a.rightCalibration) + ";" + a.leftCalibrationButton.getTooltip().toStdString() + ";"
               + a.rightCalibrationButton.getTooltip().toStdString() + ";" + a.sessionId;
    }

    // Turns the outcome into text, so that a table row can state its expected message. If the
    // import succeeds, the words "no error" match no row and the test fails.
    std::string importError(const juce::Array<juce::File>& files)
    {
        try
        {
            main->importQmxCalibrationPair(files);
        }
        catch (const std::exception& error)
        {
            return error.what();
        }
        return "no error";
    }
};

} // namespace

// A good pair is loaded first, so that every refusal has something to damage. Each row then breaks
// one rule, and both the message and the untouched state are checked.
TEST_F(QmxPageTest, APairIsImportedWholeOrNotAtAll)
{
    open();
    auto a = access();
    const auto left500 = write("QMX-500_L.txt", calibrationText(header("500", 'L')));
    const auto right500 = write("QMX-500_R.txt", calibrationText(header("500", 'R')));
    main->importQmxCalibrationPair({ left500, right500 });
    ASSERT_TRUE(a.leftCalibration && a.rightCalibration);
    EXPECT_EQ(a.productId.getText(), "500");
    const std::string before = state();

    struct Row
    {
        const char* name;
        int setup;
        // A function, not a list, so the files of a row are written when the row runs.
        std::function<juce::Array<juce::File>()> files;
        std::string message;
    };
    // left500 is valid throughout, and most rows pair it with one faulty partner. An import that
    // stored the Left file before looking at the other would still be caught where the names
    // differ, and the messages show which check came first.
    const std::vector<Row> rows {
        { "one mono QMX", 3, [&] { return juce::Array<juce::File> { left500, right500 }; },
          "Use Left calibration for a single microphone." },
        { "one file", 1, [&] { return juce::Array<juce::File> { left500 }; },
          "Select two different calibration files, one Left and one Right." },
        { "the same file twice", 1, [&] { return juce::Array<juce::File> { left500, left500 }; },
          "Select two different calibration files, one Left and one Right." },
        { "three files", 1,
          [&] { return juce::Array<juce::File> { left500, right500, write("c.txt", calibrationText(header("500", 'R'))) }; },
          "Select two different calibration files, one Left and one Right." },
        { "a missing file", 1, [&] { return juce::Array<juce::File> { left500, scratch.getChildFile("gone.cal") }; },
          "A selected calibration file is missing." },
        { "two Product ID headers", 1,
          [&] {
              // Both lines give the same ID, 500. A repeated header is refused even when the
              // copies agree.
              return juce::Array<juce::File> { left500,
                                               write("twice.txt", calibrationText("# Product ID: 500\n" + header("500", 'R'))) };
          },
          "Each file needs one unambiguous Product ID and Channel header." },
        { "a key that does not follow the comment character", 1,
          [&] {
              // The key has to start right after the comment character. "Mic Product ID" therefore
              // does not count, and the file is left with a channel but no ID.
              return juce::Array<juce::File> { left500,
                                               write("mic.txt", calibrationText("* Mic Product ID: 5\n* Channel: R\n")) };
          },
          "Each file needs one unambiguous Product ID and Channel header." },
        { "a channel that is neither L nor R", 1,
          [&] { return juce::Array<juce::File> { left500, write("mono.txt", calibrationText(header("500", 'M'))) }; },
          "Both files need Product ID and Channel metadata. Use individual loading for older files." },
        { "a file name naming another microphone", 1,
          [&] { return juce::Array<juce::File> { left500, write("QMX-999_R.txt", calibrationText(header("500", 'R'))) }; },
          "A filename and its Product ID disagree. Check the supplied files." },
        { "two Left files", 1,
          [&] { return juce::Array<juce::File> { left500, write("other_L.txt", calibrationText(header("500", 'L'))) }; },
          "Both files identify the same channel. Select one Left and one Right file." },
        { "two microphones as a normal pair", 1,
          [&] { return juce::Array<juce::File> { left500, write("r.txt", calibrationText(header("501", 'R'))) }; },
          "These files belong to different QMXs. Select a matching pair or choose separate mono QMXs." },
        { "rows that stop short of 20 kHz", 2,
          [&] { return juce::Array<juce::File> { left500, write("short.txt", header("500", 'R') + "20 0\n1000 0\n") }; },
          "Calibration must cover 20 Hz to 20 kHz." },
    };
    for (const auto& row : rows)
    {
        // Changed without notification, because the handler for a new setup could alter the very
        // state that is being compared.
        a.qmxSetup.setSelectedId(row.setup, juce::dontSendNotification);
        // The state was taken in setup 1, a single digit, so dropping one character and putting
        // the row's number in front gives the expected text. For setup 3, "1;500;..." becomes
        // "3;500;...".
        const std::string expectedState = std::to_string(row.setup) + before.substr(1);
        EXPECT_EQ(importError(row.files()), row.message) << row.name;
        EXPECT_EQ(state(), expectedState) << row.name << ": nothing changes";
    }

    // Through the page's own chooser the refusal comes as a warning.
    a.qmxSetup.setSelectedId(1, juce::dontSendNotification);
    // The chooser hands over one file. The exception that the rows above caught themselves is now
    // caught by the page, which puts its text between "Pair not loaded:" and the note that nothing
    // changed.
    chosenFiles = { left500 };
    main->loadQmxCalibrationPair();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings.back(), "Pair not loaded: Select two different calibration files, one Left and one Right. Both "
                               "current calibrations are unchanged.");
    EXPECT_EQ(fileRequests.back().title, "Select Left and Right QMX calibration files");
    EXPECT_EQ(fileRequests.back().patterns, "*.cal;*.txt");
}

// The pair 100 and 101 would be refused as a normal pair, as the table above shows for 500 and
// 501. In setup 2 it is accepted, and each ID goes into its own field.
TEST_F(QmxPageTest, TwoMonoMicrophonesTakeTheirOwnIds)
{
    open();
    auto a = access();
    a.qmxSetup.setSelectedId(2, juce::dontSendNotification);
    main->importQmxCalibrationPair({ write("a.txt", calibrationText(header("100", 'L'))),
                                     write("b.txt", calibrationText(header("101", 'R'))) });
    EXPECT_EQ(a.productId.getText(), "100");
    EXPECT_EQ(a.rightQmx.getText(), "101");
    EXPECT_EQ(a.leftCalibrationButton.getTooltip(), "Left calibration: Loaded");
    EXPECT_EQ(a.rightCalibrationButton.getTooltip(), "Right calibration: Loaded");
}

// A newly loaded file may replace the ID in the tile as long as the tile still shows the ID of the
// file before it. The steps build on each other, so their order must stay.
TEST_F(QmxPageTest, SingleFilesFollowTheTileUnlessTheUserTypedAnId)
{
    open();
    auto a = access();
    const auto load = [&](const juce::File& file, bool right) {
        chosenFiles = { file };
        main->loadQmxCalibration(right);
    };
    // This file has no channel header. Loading it singly is allowed, where the pair import would
    // refuse it.
    load(write("first.cal", calibrationText("* Product ID: 0417\n")), false);
    EXPECT_EQ(fileRequests.back().title, "Load Left QMX calibration");
    EXPECT_EQ(a.productId.getText(), "0417");
    load(write("second.cal", calibrationText("* Product ID: 0418\n")), false);
    EXPECT_EQ(a.productId.getText(), "0418") << "the tile still showed the old file's ID";
    // 1234 differs from 0418, the ID of the loaded file, and so counts as typed by the user. The
    // next file's ID, 5678, is kept with the calibration but not shown in the tile.
    a.productId.setText("1234", false);
    load(write("third.cal", calibrationText("* Product ID: 5678\n")), false);
    EXPECT_EQ(a.productId.getText(), "1234") << "an ID the user typed stays";
    EXPECT_EQ(a.leftCalibration->productId, "5678");

    // A file of the other channel asks first; declining keeps the old file.
    answerYes = false;
    // There is no header at all, so the channel R can only come from the "_R" in the file name.
    load(write("qmx_R.txt", calibrationText("")), false);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions.back(), "Different channel: This file identifies channel R. Use it for L as a manual override?");
    EXPECT_EQ(a.leftCalibration->fileName, "third.cal");
    // With one mono QMX the channel is not questioned.
    a.qmxSetup.setSelectedId(3, juce::dontSendNotification);
    load(write("mono_R.txt", calibrationText("")), false);
    // The count is still one, so the second file with "_R" in its name was taken without a
    // question.
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(a.leftCalibration->fileName, "mono_R.txt");

    // A file that fails to parse gives a warning, and the calibration loaded before it stays.
    load(write("broken.cal", "1000, -3.2\n"), false);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings.back(), "Calibration not loaded: Calibration must contain two columns: increasing frequency and "
                               "finite microphone response in dB.");
    EXPECT_EQ(a.leftCalibration->fileName, "mono_R.txt");
}

// Goes through the states of the text in turn: nothing loaded, one file of two, one file serving
// both measurements, two files with an ID that disagrees, and takes measured without calibration.
// The calibrations are assigned directly, so nothing but the fields set here affects the wording.
TEST_F(QmxPageTest, StatusTextSaysWhatIsLoadedAndWhatDisagrees)
{
    open();
    auto a = access();
    const std::string notIncluded = ". You can measure without it, but results will not include QMX microphone correction.";
    const std::string removed = "Calibration loaded. QMX microphone response is removed from the displayed response and "
                                "correction input. Original measurement data is preserved.";
    EXPECT_EQ(main->calibrationStatus().toStdString(), "Calibration not loaded" + notIncluded);

    a.leftCalibration = core::MicrophoneCalibration::parse(calibrationText(header("0417", 'L')), "qmx_0417_L.txt");
    a.productId.setText("0417", false);
    // A normal pair needs both files, so one alone is reported as incomplete, yet its name and IDs
    // are already listed.
    EXPECT_EQ(main->calibrationStatus().toStdString(),
              "Calibration incomplete" + notIncluded + "\n\nLeft: qmx_0417_L.txt\nFile Product ID: 0417; selected ID: 0417");

    a.qmxSetup.setSelectedId(3, juce::dontSendNotification);
    // The same single file is complete once the setup has just one microphone.
    EXPECT_EQ(main->calibrationStatus().toStdString(),
              removed + "\n\nBoth measurements use this microphone: qmx_0417_L.txt\nFile Product ID: 0417; selected ID: 0417");

    a.qmxSetup.setSelectedId(2, juce::dontSendNotification);
    a.rightCalibration = core::MicrophoneCalibration::parse(calibrationText(header("5678", 'R')), "right.cal");
    a.rightQmx.setText("1234", false);
    // The Right file says 5678 and the field says 1234. The mismatch is pointed out but does not
    // stop the calibration from being used, so the headline still says it is loaded.
    EXPECT_EQ(main->calibrationStatus().toStdString(),
              removed
                  + "\n\nLeft: qmx_0417_L.txt\nFile Product ID: 0417; selected ID: 0417"
                    "\n\nRight: right.cal\nFile Product ID: 5678; selected ID: 1234\nID mismatch / manual override: "
                    "the original file identity is retained.");

    // Accepted takes measured without a calibration stay uncalibrated, and the headline says so.
    core::CalibrationSession session;
    session.left.state = session.right.state = 3;
    session.leftId = "left-attempt-1";
    session.rightId = "right-attempt-1";
    // Each accepted side refers to its take by id, so a capture with that id has to exist for
    // both.
    for (const auto& id : { session.leftId, session.rightId })
    {
        core::CaptureEvidence take;
        take.id = id;
        take.side = id == session.leftId ? core::ChannelSide::Left : core::ChannelSide::Right;
        // Provenance is present but left at its defaults, with no calibration bound to the take.
        take.provenance = core::CaptureProvenance {};
        session.captures.push_back(take);
    }
    a.workflow = core::CalibrationWorkflow(session);
    main->rebuildCalibratedView();
    // Both files are loaded, and still there is no calibrated view: they are not applied
    // afterwards to takes that were recorded without them.
    EXPECT_FALSE(a.calibratedSession.has_value());
    EXPECT_TRUE(main->calibrationStatus().startsWith("Calibration loaded. The accepted takes were measured without it "
                                                     "and stay uncalibrated. Original measurement data is preserved.\n\n"));
}

// The microphone's response is subtracted in dB from the measured response of its own ear, and the
// result is kept apart from the measurement.
TEST_F(QmxPageTest, TheCalibratedViewRemovesEachMicrophone)
{
    open();
    auto a = access();
    core::CalibrationSession session;
    // Both ears get a flat 10 dB at the same three frequencies the calibration files use, so the
    // expected values need no interpolation.
    for (auto* ear : { &session.measurement.left, &session.measurement.right })
        for (const double f : { 20.0, 1000.0, 20000.0 })
        {
            ear->response.frequency_hz.push_back(f);
            ear->response.magnitude_db.push_back(10.0);
        }
    a.workflow = core::CalibrationWorkflow(session);

    a.leftCalibration = core::MicrophoneCalibration::parse(calibrationText("", 2.0), "l.cal");
    main->calibrationChanged();
    EXPECT_FALSE(a.calibratedSession.has_value()) << "a normal pair needs both files";

    a.rightCalibration = core::MicrophoneCalibration::parse(calibrationText("", -3.0), "r.cal");
    // Read after the Right file is assigned but before the page is told, so the differences below
    // come from this one call.
    const auto generation = a.navigation.generation;
    const auto series = a.sessionId;
    main->calibrationChanged();
    ASSERT_TRUE(a.calibratedSession.has_value());
    // On the left 10 - 2 = 8. On the right 10 - (-3) = 13, which would come out as 7 if the sign
    // were handled wrongly.
    EXPECT_EQ(a.calibratedSession->left.response.magnitude_db, (std::vector<double> { 8.0, 8.0, 8.0 }));
    EXPECT_EQ(a.calibratedSession->right.response.magnitude_db, (std::vector<double> { 13.0, 13.0, 13.0 }));
    EXPECT_EQ(a.workflow.session().measurement.left.response.magnitude_db, (std::vector<double> { 10.0, 10.0, 10.0 }))
        << "measured data itself never changes";
    EXPECT_EQ(a.navigation.generation, generation + 1) << "old graph views no longer match";
    EXPECT_NE(a.sessionId, series) << "a new capture series begins";

    // One mono QMX: the Left file serves both ears.
    a.qmxSetup.setSelectedId(3, juce::sendNotificationSync);
    // The right ear now gives 10 - 2 = 8 instead of 13. The Right file is still loaded but no
    // longer used.
    EXPECT_EQ(a.calibratedSession->right.response.magnitude_db, (std::vector<double> { 8.0, 8.0, 8.0 }));
}

// Holds a calculation in the background, changes the setup while it waits, and then lets it
// finish. The late result belongs to microphones that are no longer selected, so it must vanish
// without a message and leave Update EQ usable.
TEST_F(QmxPageTest, ASetupChangeWhileAPreviewIsCalculatedDropsItAndFreesUpdateEq)
{
    open();
    auto a = access();
    core::CalibrationSession session;
    // A valid normalization and a target are supplied so that the request below is taken up; the
    // check on previewRunning confirms that it was.
    session.measurement.normalization.valid = true;
    a.workflow = core::CalibrationWorkflow(session);
    a.eqTarget = core::TargetDefinition {};
    std::promise<void> release;
    std::atomic<bool> calculated { false };
    // The job body is kept in a std::function, which must be copyable. A plain future is not, so
    // it is turned into a shared one.
    main->previewJobBody_ = [gate = release.get_future().share(), &calculated](const PreviewRequest& request) {
        // The job stops here until the test lets it go, which makes sure the setup change falls in
        // the middle of the calculation.
        gate.wait();
        calculated = true;
        PreviewResult result;
        result.revision = request.revision;
        // This text acts as a marker. If the dropped result were reported after all, it would turn
        // up in eqActivityText.
        result.error = "a result for the setup as it was";
        return result;
    };
    main->requestCorrectionPreview();
    ASSERT_TRUE(a.previewRunning);

    // The EQ is built for the microphones as they were: the running preview is dropped.
    a.qmxSetup.setSelectedId(2, juce::sendNotificationSync);
    // Released after the setup change has been handled in full, since the notification above is
    // synchronous.
    release.set_value();
    // Both conditions are needed. The first shows that the calculation really ran to its end, the
    // second that the window has collected the job and had its chance to report it.
    ASSERT_TRUE(waitUntil([&] { return calculated.load() && !a.previewJobOutstanding(); })) << "a tick collects the finished job";
    EXPECT_FALSE(a.previewRunning);
    EXPECT_NE(a.activityText, "Calculating EQ");
    EXPECT_TRUE(a.eqActivityText.empty()) << "the dropped result is not reported";
    EXPECT_TRUE(control("sheet-41").isEnabled()) << "Update EQ";
}

// A take can carry the calibration it was measured with, text and digest together. If the two
// disagree, the view is not built, and any load that would rebuild it is refused and undone.
TEST_F(QmxPageTest, ABoundCalibrationThatNoLongerMatchesItsDigestIsShownNotUsed)
{
    open();
    auto a = access();
    core::CalibrationSession session;
    session.left.state = 3;
    session.leftId = "left-attempt-1";
    core::CaptureEvidence take;
    take.id = session.leftId;
    take.provenance = core::CaptureProvenance {};
    take.provenance->calibration.calibrated = true;
    take.provenance->calibration.text = calibrationText("");
    // The digest is a proper one but belongs to another text, the same rows at 1 dB instead of 0.
    // So the comparison fails, not the format.
    take.provenance->calibration.sha256 = core::sha256(calibrationText("", 1.0));
    session.captures = { take };
    a.workflow = core::CalibrationWorkflow(session);
    a.rightCalibration = core::MicrophoneCalibration::parse(calibrationText(""), "r.cal");
    main->calibrationChanged();
    EXPECT_FALSE(a.calibratedSession.has_value());
    EXPECT_EQ(a.measurementMessage, "Capture calibration checksum mismatch");
    EXPECT_EQ(a.activityText, "Action needs attention");

    // Loading a file would rebuild that view: the load is refused and nothing is stored.
    chosenFiles = { write("left.cal", calibrationText("")) };
    // The file itself is valid. The error comes from rebuilding the view, so the window has to
    // give up a calibration it had already accepted.
    main->loadQmxCalibration(false);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings.back(), "Calibration not loaded: Capture calibration checksum mismatch");
    EXPECT_FALSE(a.leftCalibration.has_value());
    chosenFiles = { write("QMX-7_L.txt", calibrationText(header("7", 'L'))),
                    write("QMX-7_R.txt", calibrationText(header("7", 'R'))) };
    main->loadQmxCalibrationPair();
    ASSERT_EQ(warnings.size(), 2u);
    // The checksum message has no full stop of its own, so the fixed sentence follows it directly.
    EXPECT_EQ(warnings.back(), "Pair not loaded: Capture calibration checksum mismatch Both current calibrations are "
                               "unchanged.");
    // The pair would have replaced this file and filled the empty Left side. Both sides must be as
    // they were, the loaded one and the empty one.
    EXPECT_EQ(a.rightCalibration->fileName, "r.cal");
    EXPECT_FALSE(a.leftCalibration.has_value());
}

// Saves the page, opens a new window and loads the document there, then tries a folder that has
// none.
TEST_F(QmxPageTest, TheProjectDocumentBringsThePageBack)
{
    open();
    auto a = access();
    a.qmxSetup.setSelectedId(3, juce::dontSendNotification);
    a.productId.setText("0417", false);
    a.leftCalibration = core::MicrophoneCalibration::parse(calibrationText(header("0417", 'L')), "qmx_0417_L.txt");
    main->calibrationChanged();
    const auto folder = scratch.getChildFile("project");
    folder.createDirectory();
    main->saveQmxCalibration(folder);
    const std::string saved = state();
    const auto bytes = folder.getChildFile("qmx-calibration.json").loadFileAsString();
    // The saved text uses CR and LF as line ends. "right" is followed by no comma, so it is the
    // last entry, and an absent calibration is written as null instead of being left out.
    EXPECT_TRUE(bytes.contains("\"setup\": 3,\r\n")) << bytes;
    EXPECT_TRUE(bytes.contains("\"right\": null\r\n")) << bytes;

    open();
    auto b = access();
    main->loadQmxCalibrationProject(folder);
    // The session id is cut off at the last semicolon before comparing, because it is not part of
    // what the document restores.
    EXPECT_EQ(state().substr(0, state().rfind(';')), saved.substr(0, saved.rfind(';')));
    // The state holds the file's name and text but not the ID read from it, so that is checked
    // separately.
    EXPECT_EQ(b.leftCalibration->productId, "0417");

    // A folder without the document: no calibrations, a normal pair, and the
    // Product IDs the opened measurement recorded.
    core::CalibrationSession session;
    session.measurement.left_qmx_id = "0001";
    session.measurement.right_qmx_id = "0002";
    b.workflow = core::CalibrationWorkflow(session);
    // This folder was never created, which counts as a folder without the document and is not an
    // error. The calibration loaded a moment ago has to be cleared all the same.
    main->loadQmxCalibrationProject(scratch.getChildFile("empty"));
    EXPECT_EQ(b.qmxSetup.getSelectedId(), 1);
    EXPECT_EQ(b.productId.getText(), "0001");
    EXPECT_EQ(b.rightQmx.getText(), "0002");
    EXPECT_FALSE(b.leftCalibration || b.rightCalibration);
    EXPECT_EQ(b.leftCalibrationButton.getTooltip(), "Left calibration: Not loaded");
}

// The document is checked completely before anything on the page changes. A matching pair is
// loaded first, so that any part of a bad document that got through would show in state().
TEST_F(QmxPageTest, ADocumentThatFailsToLoadChangesNothing)
{
    open();
    main->importQmxCalibrationPair({ write("QMX-500_L.txt", calibrationText(header("500", 'L'))),
                                     write("QMX-500_R.txt", calibrationText(header("500", 'R'))) });
    const std::string before = state();

    const std::string text = calibrationText("");
    const std::string sha = core::sha256(text);
    // Line breaks are escaped, because a JSON string may not contain them as they are. The digest
    // is passed separately, so a row can give one that does not fit the text.
    const auto entry = [&](const std::string& t, const std::string& digest) {
        return "{\"name\": \"a.cal\", \"text\": \"" + juce::String(t).replace("\n", "\\n").toStdString()
               + "\", \"sha256\": \"" + digest + "\"}";
    };
    // The values are inserted as raw JSON, not as quoted strings, so a row can put a number, a
    // string or nested arrays where an entry is expected.
    const auto document = [](const std::string& version, const std::string& setup, const std::string& left) {
        return "{\"version\": " + version + ", \"setup\": " + setup + ", \"left_id\": \"9\", \"right_id\": \"\", "
               "\"left\": " + left + ", \"right\": null}";
    };
    struct Row
    {
        const char* name;
        std::string bytes;
        std::string message;
    };
    // The rows follow the checks from the outside in: the document, the entry, its digest, its
    // contents, then the setup. The digest comparison is exact, so capitals are refused. "20 0"
    // carries its correct digest in order to get past that check and fail in the parser.
    const std::vector<Row> rows {
        { "version 2", document("2", "1", entry(text, sha)), "Invalid QMX calibration attachment." },
        { "a top-level array", "[1, 2]", "Invalid QMX calibration attachment." },
        { "not JSON at all", "{\"version\": 1,", "Invalid QMX calibration attachment." },
        { "nested 300 deep", document("1", "1", std::string(300, '[') + std::string(300, ']')),
          "Invalid QMX calibration attachment." },
        { "an entry that is a string", document("1", "1", "\"a.cal\""), "Invalid calibration attachment." },
        { "a text edited by one character", document("1", "1", entry(text + "x", sha)),
          "Calibration attachment checksum mismatch." },
        { "a digest in capitals", document("1", "1", entry(text, juce::String(sha).toUpperCase().toStdString())),
          "Calibration attachment checksum mismatch." },
        { "a text that does not parse", document("1", "1", entry("20 0\n", core::sha256("20 0\n"))),
          "Calibration must cover 20 Hz to 20 kHz." },
        { "setup 4", document("1", "4", entry(text, sha)), "Invalid QMX setup." },
        { "a bad entry is reported before a bad setup", document("1", "0", "7"), "Invalid calibration attachment." },
    };
    const auto folder = scratch.getChildFile("project");
    folder.createDirectory();
    for (const auto& row : rows)
    {
        // Replaces the document of the row before, so all rows can share one folder.
        folder.getChildFile("qmx-calibration.json").replaceWithData(row.bytes.data(), row.bytes.size());
        // Stays as it is if nothing is thrown, and then matches no row.
        std::string message = "no error";
        try
        {
            main->loadQmxCalibrationProject(folder);
        }
        catch (const std::exception& error)
        {
            message = error.what();
        }
        EXPECT_EQ(message, row.message) << row.name;
        // The state ends with the session id, so this also shows that a failed load does not begin
        // a new capture series.
        EXPECT_EQ(state(), before) << row.name;
    }
}

} // namespace velmora::app::testing
