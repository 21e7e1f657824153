/*
 * Builds targets from CSV text, either a fixed two-point curve or the content of a user's file.
 * Both go through the same loader with the same plane, sensor and normalization texts. File text
 * first has its line ends unified and its header split, because the loader is told the value
 * column by its name.
 */
#include "app/workflow/TargetSources.h"

#include "core/profile/TargetLoader.h"

#include <stdexcept>
#include <vector>

namespace velmora::app::targetsources
{
namespace
{

constexpr const char* plane = "blocked-ear-plug";
constexpr const char* sensor = "plug-blocked-entrance";
constexpr const char* normalization = "0 dB at 1 kHz";

// Only a carriage return directly before a line feed is dropped; a lone one stays in the text.
std::string withLineFeeds(std::string text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        result.push_back(text[i]);
    }
    return result;
}

// Trailing blanks are cut from the whole line only, so "Hz, dB" keeps the space in its second
// field. "Hz,dB," gives three fields, the last one empty, and loadedTarget refuses it.
std::vector<std::string> headerFields(const std::string& text)
{
    std::string header = text.substr(0, text.find('\n'));
    while (!header.empty() && (header.back() == ' ' || (header.back() >= '\t' && header.back() <= '\r')))
        header.pop_back();
    std::vector<std::string> fields;
    if (header.empty())
        return fields;
    std::size_t start = 0;
    for (;;)
    {
        const auto comma = header.find(',', start);
        fields.push_back(header.substr(start, comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return fields;
}

// Only the last extension goes: "room.v2.csv" becomes "room.v2".
std::string stem(const std::string& fileName)
{
    const auto dot = fileName.rfind('.');
    return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

} // namespace

core::TargetDefinition flatTarget()
{
    return core::TargetLoader::loadCsvText("Hz,dB\n20,0\n20000,0\n", "dB", flatKey, "Flat", "1", plane, sensor,
                                           "built-in", normalization);
}

core::TargetDefinition loadedTarget(std::string text, const std::string& fileName, const std::string& uuid)
{
    text = withLineFeeds(std::move(text));
    const auto fields = headerFields(text);
    if (fields.size() != 2)
        throw std::runtime_error("Use a two-column CSV with a header: frequency Hz, target dB.");
    auto target = core::TargetLoader::loadCsvText(text, fields[1], "loaded-target-" + uuid, stem(fileName), "1", plane,
                                                  sensor, fileName, normalization);
    // Plane and sensor come from the target itself and the other context fields keep their
    // defaults, so the check judges the curve and not its fit to a recording.
    core::TargetCaptureContext context;
    context.referencePlane = target.referencePlane;
    context.sensorMode = target.sensorMode;
    const auto verdict = core::TargetLoader::validateForContext(target, context);
    if (!verdict.compatible)
        throw std::runtime_error(verdict.message);
    return target;
}

} // namespace velmora::app::targetsources
