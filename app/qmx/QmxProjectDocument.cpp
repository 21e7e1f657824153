// The QMX page's state in a project: written as "qmx-calibration.json",
// read back in two steps so that a failed read changes nothing.
#include "app/window/MainComponent.h"
#include "app/window/Utf8Text.h"

namespace velmora::app
{

QmxCalibrationDocument MainComponent::qmxCalibrationDocument() const
{
    QmxCalibrationDocument document;
    document.setup = qmxSetupCombo_.getSelectedId();
    document.leftId = productIdTile_.getText();
    document.rightId = rightQmxTile_.getText();
    document.left = qmxCalibrationLeft_;
    document.right = qmxCalibrationRight_;
    return document;
}

void MainComponent::saveQmxCalibration(const juce::File& folder) const
{
    qmxCalibrationDocument().save(folder);
}

std::optional<QmxCalibrationDocument> MainComponent::readQmxCalibrationProject(const juce::File& folder)
{
    return QmxCalibrationDocument::read(folder);
}

void MainComponent::commitQmxCalibrationProject(std::optional<QmxCalibrationDocument> document)
{
    if (!document)
    {
        // A project without the document: no calibrations, a normal pair, and
        // the Product IDs its measurement recorded.
        const auto& measurement = workflow_.session().measurement;
        qmxCalibrationLeft_.reset();
        qmxCalibrationRight_.reset();
        qmxSetupCombo_.setSelectedId(1, juce::dontSendNotification);
        productIdTile_.setText(fromUtf8(measurement.left_qmx_id), false);
        rightQmxTile_.setText(fromUtf8(measurement.right_qmx_id), false);
    }
    else
    {
        qmxCalibrationLeft_ = std::move(document->left);
        qmxCalibrationRight_ = std::move(document->right);
        qmxSetupCombo_.setSelectedId(document->setup, juce::dontSendNotification);
        productIdTile_.setText(document->leftId, false);
        rightQmxTile_.setText(document->rightId, false);
    }
    setCalibrationValueTexts();
}

void MainComponent::loadQmxCalibrationProject(const juce::File& folder)
{
    commitQmxCalibrationProject(readQmxCalibrationProject(folder));
}

} // namespace velmora::app
