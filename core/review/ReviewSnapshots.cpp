#include "core/review/ReviewSnapshots.h"

#include <stdexcept>

namespace velmora::core {

const std::string& ReviewSnapshot::bytes(const std::string& path) const {
    const auto found = contents.find(path);
    if (found == contents.end()) throw std::runtime_error("Evidence absent or not captured: " + path);
    return found->second;
}

}  // namespace velmora::core
