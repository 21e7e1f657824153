#pragma once

// What a save tells the person once its archive stands at the name: "Project
// saved.", and each thing the new file could not keep of the old one or that
// still holds the old bytes, in a sentence of its own.

#include "core/files/FileReplacement.h"

#include <string>
#include <vector>

namespace velmora::app {

struct SavedText {
    std::string text;
    // Someone lost access the old file gave, or its attributes were dropped.
    bool needsAttention = false;
};

// `historyLeftOut`: kept earlier profile documents the save left out, by path
// in the project; `report`: what the replace could not keep.
SavedText savedText(const std::string& fileName, const std::vector<std::string>& historyLeftOut,
                    const core::ReplacementReport& report);

}  // namespace velmora::app
