// The Export menu: the measured response as CSV, and the Ready EQ as an
// Equalizer APO configuration.
#include "app/window/MainComponent.h"
#include "app/window/Utf8Text.h"

#include "app/project/FilePaths.h"
#include "app/project/MeasurementCsvFile.h"
#include "app/project/ProjectLocations.h"
#include "core/export/EapoExport.h"
#include "core/profile/ProfileDomain.h"

#include <stdexcept>

namespace velmora::app
{

namespace
{

using guidepresentation::GuideOperation;

// The numbers start at 1 because a juce::PopupMenu reports 0 when it is dismissed.
enum ExportItem
{
    measurementItem = 1,
    eqItem = 2,
};

bool hasPoints(const core::MeasurementSession& measurement)
{
    // One measured side is enough for an export.
    return !measurement.left.response.frequency_hz.empty() || !measurement.right.response.frequency_hz.empty();
}

MainComponent::FileRequest saveRequest(const juce::String& title, const juce::String& fileName, const juce::String& pattern)
{
    return { title, documentsFolder().getChildFile(fileName), pattern,
             juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                 | juce::FileBrowserComponent::warnAboutOverwriting };
}

} // namespace

// The calibrated copy wins while it exists; recalibrateView drops it when calibration fails, and
// the raw session is then exported. The menu and the CSV writer both ask here, so the entry is
// enabled by the same rule that picks the data. The reference lasts only as long as the session it
// points into.
const core::MeasurementSession& MainComponent::exportedMeasurement() const
{
    return calibratedSession_ ? *calibratedSession_ : workflow_.session().measurement;
}

juce::PopupMenu MainComponent::exportMenu()
{
    // Read once, so that the label and the enabled state agree.
    const bool ready = eqReady();
    juce::PopupMenu menu;
    menu.addItem(measurementItem, "Measurement...", hasPoints(exportedMeasurement()));
    menu.addItem(eqItem, ready ? juce::String("EQ...") : juce::String::fromUTF8("EQ \xe2\x80\x94 available when Ready"), ready);
    return menu;
}

void MainComponent::exportCalibration()
{
    // The dock never shows its Export tile, so the menu opens at the control
    // that asked for it, or at the pointer.
    auto options = juce::PopupMenu::Options();
    options = exportButton_.isShowing() ? options.withTargetComponent(&exportButton_) : options.withMousePosition();
    // The menu returns at once and the choice arrives later, when the window may be gone; the safe
    // pointer is then null and the choice is dropped.
    const juce::Component::SafePointer<MainComponent> window(this);
    exportMenu().showMenuAsync(options, [window](int result) {
        if (auto* self = window.getComponent())
            self->chooseExportItem(result);
    });
}

void MainComponent::chooseExportItem(int result)
{
    // A dismissed menu gives 0, which matches neither entry.
    if (result == measurementItem)
        exportMeasurement();
    else if (result == eqItem)
        exportEq();
}

void MainComponent::exportMeasurement()
{
    const auto chosen = chooseFiles_(saveRequest("Export measured response (unsmoothed dB)", "Tavuno-measurement.csv", "*.csv"));
    // A cancelled dialog reports no outcome and leaves the guide alone; success and failure both
    // reach the refresh at the end.
    if (chosen.isEmpty())
        return;
    try
    {
        exportMeasurementTo(chosen.getFirst());
        showOutcome(GuideOperation::exportFiles, false,
                    "Measurement exported. Levels are unsmoothed; available QMX calibration is included.");
    }
    catch (const std::exception& failure)
    {
        showOutcome(GuideOperation::exportFiles, true, std::string("Measurement export failed: ") + failure.what());
    }
    refreshGuide();
}

void MainComponent::exportMeasurementTo(const juce::File& file)
{
    // A failure to write is not handled here: an exception goes on to exportMeasurement, which
    // shows it.
    writeMeasuredResponseCsv(file, exportedMeasurement());
}

void MainComponent::exportEq()
{
    // Asked again because the EQ may have changed while the menu stood open.
    if (!eqReady())
        return;
    const auto chosen = chooseFiles_(saveRequest("Export Velmora calibration", "Velmora-calibration.txt", "*.txt"));
    if (chosen.isEmpty())
        return;
    try
    {
        // The readiness is tested once more inside, after the dialog, and a refusal there arrives
        // as an exception shown like a failed write.
        exportCalibrationTo(chosen.getFirst());
        const std::string done = "EQ exported as an Equalizer APO configuration. Tavuno playback is unchanged.";
        showOutcome(GuideOperation::exportFiles, false, done);
    }
    catch (const std::exception& failure)
    {
        showOutcome(GuideOperation::exportFiles, true,
                    std::string("Export failed: ") + failure.what()
                        + ". Choose a destination and try again; files may be partially written.");
    }
    refreshGuide();
}

void MainComponent::exportCalibrationTo(const juce::File& file)
{
    // Throws rather than returns, so that a caller cannot take a skipped export for a finished
    // one. It stands before the session is stamped and the profile is read.
    if (!eqReady())
        throw std::logic_error("Wait until the current EQ is Ready before exporting.");
    // One time serves both the session and the metadata in the file, so the two agree.
    const auto now = utcNow();
    workflow_.session().exportedUtc = now;
    const auto metadata = core::EapoExport::metadataFor(*profile_, now);
    // What is saved is the accepted render resolved from the current profile, not a preview held
    // by the window.
    const auto accepted = core::ProfileDomain::resolveCurrentAccepted(*profile_);
    core::EapoExport::save(pathOf(file), accepted.render, metadata);
}

} // namespace velmora::app
