#pragma once

// Takes and their resolutions are addressed by int index, as the take combo's
// item ids are; these keep the conversion to the containers' unsigned sizes in one place.

#include <cstddef>
#include <span>

namespace velmora::app::takereview {

template <typename T>
bool inRange(std::span<const T> items, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < items.size();
}

template <typename T>
const T& at(std::span<const T> items, int index) {
    return items[static_cast<std::size_t>(index)];
}

}  // namespace velmora::app::takereview
