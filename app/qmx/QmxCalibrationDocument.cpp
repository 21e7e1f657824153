/*
 * Turns the QMX page's state into a JSON document and back. On saving, the text of a loaded
 * calibration goes in beside its digest, and the finished document is measured before the file is
 * created. On reading, checks run from the outside in: the file and its version, then the digest
 * and parse of the two sides, then the setup and IDs. A failed check leaves by exception, so no
 * partial result reaches the caller.
 */
#include "app/qmx/QmxCalibrationDocument.h"

#include "app/project/BoundedDocument.h"
#include "app/project/FilePaths.h"
#include "app/project/JsonText.h"
#include "app/project/JsonTextReader.h"
#include "core/evidence/Sha256.h"
#include "core/files/CheckedFile.h"

#include <stdexcept>

namespace velmora::app {

namespace {

[[noreturn]] void invalidDocument()
{
    throw std::runtime_error("Invalid QMX calibration attachment.");
}

juce::var entryFor(const std::optional<core::MicrophoneCalibration>& calibration)
{
    // A side without calibration becomes a void var, written as JSON null; calibrationFrom reads
    // null and a missing key alike as no calibration.
    if (!calibration)
        return {};
    auto* entry = new juce::DynamicObject();
    entry->setProperty("name", juce::String::fromUTF8(calibration->fileName.c_str()));
    entry->setProperty("text", juce::String::fromUTF8(calibration->text.data(), static_cast<int>(calibration->text.size())));
    entry->setProperty("sha256", juce::String(core::sha256(calibration->text)));
    return juce::var(entry);
}

std::optional<core::MicrophoneCalibration> calibrationFrom(const juce::var& document, const char* side)
{
    // Not checked for null here: read() has already made sure that the document is an object.
    const auto* object = document.getDynamicObject();
    if (!object->hasProperty(side))
        return std::nullopt;
    const juce::var entry = object->getProperty(side);
    if (entry.isVoid())
        return std::nullopt;
    if (!isJsonObject(entry))
        throw std::runtime_error("Invalid calibration attachment.");
    // The digest is compared before parsing, so an altered text is reported as a checksum mismatch
    // and not as a parse error.
    const std::string text = jsonText(entry["text"]);
    if (core::sha256(text) != jsonText(entry["sha256"]))
        throw std::runtime_error("Calibration attachment checksum mismatch.");
    return core::MicrophoneCalibration::parse(text, jsonText(entry["name"]));
}

} // namespace

juce::String QmxCalibrationDocument::toJson() const
{
    auto* root = new juce::DynamicObject();
    root->setProperty("version", 1);
    root->setProperty("setup", setup);
    root->setProperty("left_id", leftId);
    root->setProperty("right_id", rightId);
    root->setProperty("left", entryFor(left));
    root->setProperty("right", entryFor(right));
    return juce::JSON::toString(juce::var(root), false, 15);
}

void QmxCalibrationDocument::save(const juce::File& folder) const
{
    // Nothing in it may give way, so a document its reader would refuse is not written.
    const juce::String text = toJson();
    // Counted in UTF-8 bytes, the form toStdString() gives the file, not in characters.
    if (text.getNumBytesAsUTF8() > maximumDocumentBytes)
        throw std::runtime_error("Could not save QMX calibration attachments. They are larger than 8 MiB.");
    // The framework's JSON text ends its lines with CR LF already. A new file
    // of a folder being saved or snapshotted, published whole with it.
    try
    {
        core::writeNewFileChecked(pathOf(folder.getChildFile(fileName)), text.toStdString());
    }
    catch (const core::FileError&)
    {
        throw std::runtime_error("Could not save QMX calibration attachments.");
    }
}

std::optional<QmxCalibrationDocument> QmxCalibrationDocument::read(const juce::File& folder)
{
    // Never through a link, never a FIFO or device, never more than 8 MiB.
    const JsonFileRead read = readJsonFile(folder.getChildFile(fileName));
    if (read.kind == JsonFileRead::Kind::absent)
        return std::nullopt;
    const juce::var& document = read.value;
    // A missing version gives an empty optional, which also differs from 1 and is refused.
    if (read.kind != JsonFileRead::Kind::read || !isJsonObject(document) || jsonInt(document["version"]) != 1)
        invalidDocument();

    QmxCalibrationDocument result;
    result.left = calibrationFrom(document, "left");
    result.right = calibrationFrom(document, "right");
    // A missing setup becomes 0, which the range check below refuses.
    result.setup = jsonInt(document["setup"]).value_or(0);
    if (result.setup < 1 || result.setup > 3)
        throw std::runtime_error("Invalid QMX setup.");
    result.leftId = utf8(jsonText(document["left_id"]));
    result.rightId = utf8(jsonText(document["right_id"]));
    return result;
}

} // namespace velmora::app
