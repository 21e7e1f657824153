/*
 * Maps filter types to text; the default branch catches integers cast to FilterType that match no
 * enumerator.
 */
#include "core/model/PeqRecords.h"

namespace velmora::core {

std::string toString(FilterType value) {
    switch (value) {
        case FilterType::Peaking: return "peaking";
        case FilterType::LowShelf: return "low_shelf";
        case FilterType::HighShelf: return "high_shelf";
        default: return "unknown";
    }
}

}  // namespace velmora::core
