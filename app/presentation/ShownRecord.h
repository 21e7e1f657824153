#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace velmora::app {

// What one place of the window showed, in order: each text with the moment it
// appeared, kept for the latest `capacity` changes. It is the window's own
// account of what a person could read there and for how long, which a later
// step replacing the text cannot erase.
class ShownRecord {
public:
    struct Shown {
        std::string text;
        std::uint64_t sinceMs = 0;
    };

    explicit ShownRecord(std::size_t capacity = 256) : capacity_(capacity) {}

    // Notes `text` as shown from `nowMs`, unless it is the text shown already
    // (before the first text, the place is blank).
    void show(const std::string& text, std::uint64_t nowMs);

    const std::deque<Shown>& shown() const { return shown_; }
    // How long the text at `index` stood: until the next one came, or until `nowMs` for the last.
    std::uint64_t stoodMs(std::size_t index, std::uint64_t nowMs) const;

private:
    std::size_t capacity_;
    std::deque<Shown> shown_;
};

}  // namespace velmora::app
