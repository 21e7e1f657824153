// The QMX page: how the in-ear microphones are set up, loading their
// calibration files one by one or as a checked pair, the status text, and the
// calibrated copy of the measurement that the display and the correction read.
// Measured data itself is never changed.
#include "app/window/MainComponent.h"
#include "app/window/Utf8Text.h"

#include "app/qmx/CalibrationHeaders.h"
#include "core/dsp/RelativeLevelNormalizer.h"
#include "core/evidence/Sha256.h"
#include "core/profile/ProfileDomain.h"

#include <stdexcept>

namespace velmora::app
{

namespace
{

// These are the item IDs of the setup combo, and the same values the project document stores as
// its setup.
constexpr int normalPair = 1;
constexpr int twoMono = 2;
constexpr int oneMono = 3;

// Ends an import with a message meant for the user; loadQmxCalibrationPair catches it and shows it
// in the warning.
[[noreturn]] void refuse(const char* message)
{
    throw std::runtime_error(message);
}

// The calibration bound into a take's evidence: its own text, checked against
// its digest; none when the take was measured without one.
std::optional<core::MicrophoneCalibration> boundCalibration(const core::CaptureProvenance& provenance)
{
    const auto& bound = provenance.calibration;
    if (!bound.calibrated)
        return std::nullopt;
    // The digest is checked on every use, so changed evidence raises an error and never quietly
    // falls back to the loaded file.
    if (core::sha256(bound.text) != bound.sha256)
        throw std::runtime_error("Capture calibration checksum mismatch");
    return core::MicrophoneCalibration::parse(bound.text, bound.sourceName);
}

} // namespace

int MainComponent::qmxSetup() const
{
    return qmxSetupCombo_.getSelectedId();
}

// Only two mono QMXs have an ID of their own for the right ear; in the other setups both ears
// share the Product ID tile.
juce::String MainComponent::rightSelectedId() const
{
    return qmxSetup() == twoMono ? rightQmxTile_.getText() : productIdTile_.getText();
}

juce::String MainComponent::calibrationStatus() const
{
    const bool mono = qmxSetup() == oneMono;
    juce::String status;
    // With one mono QMX the left calibration alone is complete, as it serves both ears; a right
    // one loaded by itself still reads as incomplete.
    if (qmxCalibrationLeft_ && (mono || qmxCalibrationRight_))
    {
        bool takenWithout = false;
        const auto& session = workflow_.session();
        // Only an accepted take whose evidence says it was measured uncalibrated counts here. A
        // take without provenance does not, because resolveEarCalibration can give it the loaded
        // calibration.
        for (const auto* accepted : { &session.leftId, &session.rightId })
            for (const auto& take : session.captures)
                if (!accepted->empty() && take.id == *accepted && take.provenance && !take.provenance->calibration.calibrated)
                    takenWithout = true;
        status = takenWithout ? "Calibration loaded. The accepted takes were measured without it and stay "
                                "uncalibrated. Original measurement data is preserved."
                              : "Calibration loaded. QMX microphone response is removed from the displayed response "
                                "and correction input. Original measurement data is preserved.";
    }
    else
    {
        status = juce::String("Calibration ") + (qmxCalibrationLeft_ || qmxCalibrationRight_ ? "incomplete" : "not loaded")
                 + ". You can measure without it, but results will not include QMX microphone correction.";
    }
    // Gives an empty string for a side with nothing loaded, so the status can append it without a
    // check.
    const auto block = [](const std::optional<core::MicrophoneCalibration>& calibration, const juce::String& selected,
                          const juce::String& label) {
        if (!calibration)
            return juce::String();
        juce::String text = "\n\n" + label + ": " + fromUtf8(calibration->fileName) + "\nFile Product ID: "
                            + fromUtf8(calibration->productId) + "; selected ID: " + selected;
        if (calibration->mismatch(selected.toStdString()))
            text << "\nID mismatch / manual override: the original file identity is retained.";
        return text;
    };
    status << block(qmxCalibrationLeft_, productIdTile_.getText(),
                    mono ? "Both measurements use this microphone" : "Left");
    if (!mono)
        status << block(qmxCalibrationRight_, rightSelectedId(), "Right");
    return status;
}

// Loads one side's file chosen by the user. Cancelling either dialog changes nothing, and an
// exception from parsing or adopting ends in a warning here.
void MainComponent::loadQmxCalibration(bool right)
{
    const auto chosen = chooseFiles_({ right ? "Load Right QMX calibration" : "Load Left QMX calibration", juce::File(),
                                       "*.cal;*.txt",
                                       juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles });
    if (chosen.isEmpty())
        return;
    try
    {
        const juce::File& file = chosen.getReference(0);
        auto calibration = core::MicrophoneCalibration::parse(file.loadFileAsString().toStdString(),
                                                              file.getFileName().toStdString());
        const char ear = right ? 'R' : 'L';
        // The user is asked only when the file names the other ear. A file with neither 'L' nor
        // 'R' passes without a question, and with one mono QMX the channel does not matter.
        if ((calibration.channel == 'L' || calibration.channel == 'R') && calibration.channel != ear
            && qmxSetup() != oneMono)
        {
            const juce::String question = juce::String("This file identifies channel ") + calibration.channel
                                          + ". Use it for " + ear + " as a manual override?";
            if (!askQuestion_("Different channel", question, "Use file", "Cancel"))
                return;
        }
        adoptQmxCalibration(std::move(calibration), right);
    }
    catch (const std::exception& error)
    {
        showWarning_("Calibration not loaded", juce::String::fromUTF8(error.what()));
    }
}

// Puts one parsed calibration in place. The order matters: whether the tile follows is decided
// from the old slot, the trial view may throw while nothing has changed yet, and only then are the
// slot and tile replaced.
void MainComponent::adoptQmxCalibration(core::MicrophoneCalibration calibration, bool right)
{
    // In a normal pair a right file also writes to the Product ID tile, since both ears belong to
    // one QMX.
    auto& tile = right && qmxSetup() == twoMono ? rightQmxTile_ : productIdTile_;
    auto& slot = right ? qmxCalibrationRight_ : qmxCalibrationLeft_;
    // The tile follows the file unless the user typed an ID of their own.
    const juce::String shown = tile.getText();
    // For example, with "A1" in the tile and "A1" in the old calibration, loading a file for "B2"
    // changes the tile to "B2"; a typed "X9" stays and the status then reports the mismatch.
    const bool follows = shown.isEmpty() || (slot && shown == fromUtf8(slot->productId));
    // The calibrated view is built aside first: a failure changes nothing.
    calibratedView(right ? qmxCalibrationLeft_ : std::optional<core::MicrophoneCalibration>(calibration),
                   right ? std::optional<core::MicrophoneCalibration>(calibration) : qmxCalibrationRight_);
    slot = std::move(calibration);
    if (follows)
        tile.setText(fromUtf8(slot->productId), false);
    calibrationChanged();
}

void MainComponent::loadQmxCalibrationPair()
{
    const auto chosen = chooseFiles_({ "Select Left and Right QMX calibration files", juce::File(), "*.cal;*.txt",
                                       juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                           | juce::FileBrowserComponent::canSelectMultipleItems });
    if (chosen.isEmpty())
        return;
    try
    {
        // Both slots are assigned only after the last check in there, which is what lets the
        // warning below say that the current calibrations are unchanged.
        importQmxCalibrationPair(chosen);
    }
    catch (const std::exception& error)
    {
        showWarning_("Pair not loaded",
                     juce::String::fromUTF8(error.what()) + " Both current calibrations are unchanged.");
    }
}

// Checks two files as a pair and then replaces both sides together. Everything up to the trial
// view works on local copies, so a refusal at any point leaves the slots and tiles as they were.
void MainComponent::importQmxCalibrationPair(const juce::Array<juce::File>& files)
{
    const int setup = qmxSetup();
    if (setup == oneMono)
        refuse("Use Left calibration for a single microphone.");
    if (files.size() != 2 || files[0] == files[1])
        refuse("Select two different calibration files, one Left and one Right.");

    std::optional<core::MicrophoneCalibration> left;
    std::optional<core::MicrophoneCalibration> right;
    for (const auto& file : files)
    {
        if (!file.existsAsFile())
            refuse("A selected calibration file is missing.");
        const std::string text = file.loadFileAsString().toStdString();
        // Exactly one of each: with none the file cannot be assigned to an ear, and with two the
        // parser's choice between them would decide unnoticed.
        if (countHeaderKeys(text, "Product ID:") != 1 || countHeaderKeys(text, "Channel:") != 1)
            refuse("Each file needs one unambiguous Product ID and Channel header.");
        // Parsed once without a file name, so that the Product ID and channel checked below can
        // come only from the text, and once with it for the ID found in the name and for the
        // result that is kept.
        const auto headers = core::MicrophoneCalibration::parse(text, "");
        auto full = core::MicrophoneCalibration::parse(text, file.getFileName().toStdString());
        if (headers.productId.empty() || (headers.channel != 'L' && headers.channel != 'R'))
            refuse("Both files need Product ID and Channel metadata. Use individual loading for older files.");
        // A file name that yields no ID is accepted; one that does must agree with the header.
        if (!full.filenameId.empty() && full.filenameId != headers.productId)
            refuse("A filename and its Product ID disagree. Check the supplied files.");
        // The channel header picks the side, so the order of selection does not matter: an R file
        // chosen first still lands on the right. Two files for one channel meet an occupied slot
        // and are refused.
        auto& slot = headers.channel == 'L' ? left : right;
        if (slot)
            refuse("Both files identify the same channel. Select one Left and one Right file.");
        slot = std::move(full);
    }
    if (!left || !right)
        refuse("Select one Left and one Right calibration.");
    // A normal pair is one QMX with one Product ID for both ears; two mono microphones may differ.
    if (setup == normalPair && left->productId != right->productId)
        refuse("These files belong to different QMXs. Select a matching pair or choose separate mono QMXs.");

    // The same rule as in adoptQmxCalibration: a tile follows when it is empty or still shows the
    // ID of the calibration being replaced.
    const auto takesNewId = [](const SheetTextTile& tile, const std::optional<core::MicrophoneCalibration>& old) {
        return tile.getText().isEmpty() || (old && tile.getText() == fromUtf8(old->productId));
    };
    // The result is dropped; the call is made for the exception it throws if the new pair cannot
    // be applied.
    calibratedView(left, right);
    // Both answers are needed before the slots are overwritten, because they compare the tiles
    // with the old calibrations.
    const bool leftTileFollows = takesNewId(productIdTile_, qmxCalibrationLeft_);
    const bool rightTileFollows = takesNewId(rightQmxTile_, qmxCalibrationRight_);
    qmxCalibrationLeft_ = std::move(left);
    qmxCalibrationRight_ = std::move(right);
    if (leftTileFollows)
        productIdTile_.setText(fromUtf8(qmxCalibrationLeft_->productId), false);
    // Outside this setup the right tile is not the source of the right ear's ID, so its text is
    // left alone.
    if (setup == twoMono && rightTileFollows)
        rightQmxTile_.setText(fromUtf8(qmxCalibrationRight_->productId), false);
    calibrationChanged();
}

// Brings everything that depends on the calibrations in line after a slot has changed: first
// results made with the old ones are dropped, then the calibrated view is rebuilt, then
// navigation, preflight and display are refreshed.
void MainComponent::calibrationChanged()
{
    sessionId_ = juce::Uuid().toString().toStdString();
    actionResults_.workspaceChanged();

    // Accepted takes that carry their own bound calibration keep the EQ they made.
    auto& session = workflow_.session();
    // True only for an accepted take that has provenance; an empty ID means that no take is
    // accepted for that ear.
    const auto hasEvidence = [&session](const std::string& id) {
        if (id.empty())
            return false;
        for (const auto& take : session.captures)
            if (take.id == id && take.provenance)
                return true;
        return false;
    };
    // Both ears must carry evidence for the EQ to survive. If only the left does, the right ear
    // may now resolve to the new file, so a correction made from the two together no longer holds.
    if (!(hasEvidence(session.leftId) && hasEvidence(session.rightId)))
    {
        // A preview still being calculated is for the microphones as they
        // were: its result is dropped when it arrives, so nothing is running.
        invalidateRefinement();
        ++eqRevision_;
        autoPreviewPending_ = false;
        previewRunning_ = false;
        correction_.reset();
        fit_.reset();
        profile_.reset();
        projectSaved_ = false;
        session.correction.reset();
        session.fit.reset();
        // The target itself is kept: a workflow at one of these later stages has the same target
        // ID and version selected again after its correction and fit were cleared.
        const auto stage = workflow_.stage();
        if (eqTarget_ && (stage == core::WorkflowStage::CorrectionReady || stage == core::WorkflowStage::FiltersReady))
            workflow_.selectTarget(eqTarget_->id, eqTarget_->version);
    }
    setCalibrationValueTexts();
    try
    {
        rebuildCalibratedView();
    }
    catch (const std::exception& error)
    {
        // A bound calibration that no longer matches its digest: the raw
        // measurement is shown and the user is told why.
        measurementMessage_ = juce::String::fromUTF8(error.what());
    }
    navigation_.reset();
    invalidatePreflight();
    refreshUi();
}

void MainComponent::setCalibrationValueTexts()
{
    leftCalibrationButton_.setValueText(qmxCalibrationLeft_ ? "Loaded" : "Not loaded");
    rightCalibrationButton_.setValueText(qmxCalibrationRight_ ? "Loaded" : "Not loaded");
}

// Finds the calibration for one ear in a fixed order: the accepted take's evidence, then that of
// the profile's current accepted run, then the loaded file. The first evidence found decides even
// when it says "uncalibrated": the result is then empty and the loaded file is not used.
std::optional<core::MicrophoneCalibration> MainComponent::resolveEarCalibration(
    const std::string& acceptedId, const std::optional<core::MicrophoneCalibration>& loaded, bool right) const
{
    for (const auto& take : workflow_.session().captures)
        if (!acceptedId.empty() && take.id == acceptedId && take.provenance)
            return boundCalibration(*take.provenance);
    if (profile_ && profile_->schema_version > 2 && !profile_->current_accepted_run_id.empty())
    {
        const auto current = core::ProfileDomain::resolveCurrentAccepted(*profile_);
        // Left and right captures are recorded under separate IDs in the accepted run, so the ear
        // picks which one to look up.
        const auto& id = right ? current.run.accepted_right_capture_id : current.run.accepted_left_capture_id;
        for (const auto& record : profile_->captures)
            if (record.capture_id == id && record.provenance)
                return boundCalibration(*record.provenance);
    }
    return loaded;
}

void MainComponent::rebuildCalibratedView()
{
    // Cleared first, so that an exception from calibratedView leaves no view made with the
    // previous calibrations.
    calibratedSession_.reset();
    calibratedSession_ = calibratedView(qmxCalibrationLeft_, qmxCalibrationRight_);
}

// Builds the calibrated copy of the measurement without changing any member, which is why the
// import paths can call it with candidate calibrations before adopting them. Empty when either ear
// has no calibration; throws when bound evidence fails its checksum or does not parse.
std::optional<core::MeasurementSession> MainComponent::calibratedView(
    const std::optional<core::MicrophoneCalibration>& leftLoaded,
    const std::optional<core::MicrophoneCalibration>& rightLoaded) const
{
    const auto& session = workflow_.session();
    // While an average is shown, the calibrations passed in play no part.
    if (currentAverage_)
    {
        // An average is calibrated already; it only replaces the two responses.
        auto view = session.measurement;
        for (const bool left : { true, false })
        {
            auto& response = (left ? view.left : view.right).response;
            response.frequency_hz = currentAverage_->frequencies_hz;
            response.magnitude_db = (left ? currentAverage_->left : currentAverage_->right).mean_db;
            // The complex values copied from the measurement do not belong to the averaged
            // magnitudes, so they must not stay beside them.
            response.complex_response.clear();
        }
        view.normalization = currentAverage_->normalization;
        return view;
    }
    const auto left = resolveEarCalibration(session.leftId, leftLoaded, false);
    // With one mono QMX the right ear takes the left file, even if a right one is still loaded
    // from another setup.
    const auto right = resolveEarCalibration(session.rightId, qmxSetup() == oneMono ? leftLoaded : rightLoaded, true);
    // One calibrated ear beside an uncalibrated one would not be comparable, so it is both or
    // none.
    if (!left || !right)
        return std::nullopt;
    auto view = session.measurement;
    // Applied to the session's own responses and stored in the copy, so repeated rebuilds never
    // apply a calibration twice.
    view.left.response = left->apply(session.measurement.left.response);
    view.right.response = right->apply(session.measurement.right.response);
    // Calibration shifts the levels of the two ears separately, so their normalization is derived
    // again from the corrected curves. If either curve is empty, the copied normalization stays.
    if (!view.left.response.frequency_hz.empty() && !view.right.response.frequency_hz.empty())
        view.normalization = core::RelativeLevelNormalizer::derive(view.left.response, view.right.response,
                                                                   core::RelativeLevelConfig { 800.0, 1250.0 });
    return view;
}

} // namespace velmora::app
