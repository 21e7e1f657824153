#pragma once

#include <cstddef>
#include <string>

namespace velmora::app {

// "1 take", "2 takes": how many takes a curve stands for, as its label says it.
inline std::string takeCountText(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " take" : " takes");
}

}  // namespace velmora::app
