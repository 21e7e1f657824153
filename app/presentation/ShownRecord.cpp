#include "app/presentation/ShownRecord.h"

namespace velmora::app {

void ShownRecord::show(const std::string& text, std::uint64_t nowMs)
{
    // A place starts blank: a blank before its first text shows nothing new.
    if (shown_.empty() ? text.empty() : shown_.back().text == text)
        return;
    shown_.push_back({text, nowMs});
    while (shown_.size() > capacity_)
        shown_.pop_front();
}

std::uint64_t ShownRecord::stoodMs(std::size_t index, std::uint64_t nowMs) const
{
    const std::uint64_t until = index + 1 < shown_.size() ? shown_[index + 1].sinceMs : nowMs;
    return until - shown_.at(index).sinceMs;
}

}  // namespace velmora::app
