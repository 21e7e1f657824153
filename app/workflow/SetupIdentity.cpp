/*
 * Writes everything a setup check depends on into one text, so that two setups can be compared as
 * strings. Fields come in a fixed order, and texts and lists carry their lengths so that
 * neighbouring values cannot run together.
 */
#include "app/workflow/SetupIdentity.h"

#include "core/evidence/Sha256.h"

#include <iomanip>
#include <locale>
#include <sstream>

namespace velmora::app
{
namespace
{

// The length in front keeps separators inside a name harmless: "ab", "c" gives "2:ab;1:c;" and
// "a", "bc" gives "1:a;2:bc;".
void prefixed(std::ostream& out, const std::string& text)
{
    out << text.size() << ':' << text << ';';
}

// A leading 0 or 1 tells a missing calibration from an empty one. The digest stands for the
// calibration text, so a change in its content changes the identity without making it long.
void calibration(std::ostream& out, const std::optional<core::MicrophoneCalibration>& c)
{
    out << (c ? 1 : 0) << '|';
    if (!c)
        return;
    prefixed(out, c->productId);
    prefixed(out, c->filenameId);
    out << c->channel << '|';
    prefixed(out, core::sha256(c->text));
}

} // namespace

std::string setupCheckIdentity(const core::AudioDeviceCapabilities& capabilities,
                               const core::ProductionAcquisitionMapping& mapping, int qmxSetupChoice,
                               const std::optional<core::MicrophoneCalibration>& leftCalibration,
                               const std::optional<core::MicrophoneCalibration>& rightCalibration)
{
    std::ostringstream out;
    // Keeps numbers free of the digit grouping and decimal comma that a global locale could bring
    // in.
    out.imbue(std::locale::classic());
    // Enough digits to tell any two different doubles apart.
    out << std::setprecision(17);
    out << capabilities.open << '|' << capabilities.physical << '|' << capabilities.synchronised << '|'
        << capabilities.sampleRate << '|';
    prefixed(out, capabilities.inputDevice);
    prefixed(out, capabilities.outputDevice);

    // The count marks where the inputs end, so a name moved from inputs to outputs changes the
    // text.
    out << capabilities.inputChannelNames.size() << '|';
    for (const auto& name : capabilities.inputChannelNames)
        prefixed(out, name);
    out << capabilities.outputChannelNames.size() << '|';
    for (const auto& name : capabilities.outputChannelNames)
        prefixed(out, name);

    out << capabilities.activeInputs.size() << '|';
    for (const auto index : capabilities.activeInputs)
        out << index << ',';
    out << capabilities.activeOutputs.size() << '|';
    for (const auto index : capabilities.activeOutputs)
        out << index << ',';

    for (const auto* channel : { &mapping.leftInput, &mapping.rightInput, &mapping.leftOutput, &mapping.rightOutput })
    {
        out << channel->index << '|';
        prefixed(out, channel->name);
    }

    out << qmxSetupChoice << '|' << static_cast<int>(mapping.topology) << '|' << static_cast<int>(mapping.powering) << '|';
    prefixed(out, mapping.leftQmxId);
    prefixed(out, mapping.rightQmxId);

    calibration(out, leftCalibration);
    // With choice 3 the left calibration is written for both sides, so a change to the right one
    // does not alter the identity.
    calibration(out, qmxSetupChoice == 3 ? leftCalibration : rightCalibration);
    return out.str();
}

} // namespace velmora::app
