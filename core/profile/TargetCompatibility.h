#pragma once

#include <string>

namespace velmora::core {

// Verdict of a target check: incompatibility is a result, not an error, and the
// message is a sentence for the user in both outcomes.
struct TargetCompatibility {
    bool compatible = false;
    std::string message;
};

}  // namespace velmora::core
