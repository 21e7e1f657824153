#pragma once

// One part of an archive entry, deflated and waiting for the container to
// take it: its stream in memory blocks within a budget that all waiting
// parts share, else in an unnamed file beside the archive; with it what the
// part read, which the container joins and proves for the whole entry.

#include "core/files/UniqueFd.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velmora::app {

// The compressed bytes that may wait in memory, over all parts together.
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t bytes) : left_(bytes) {}
    bool take(std::uint64_t bytes);
    void give(std::uint64_t bytes) { left_ += bytes; }

private:
    std::atomic<std::uint64_t> left_;
};

class DeflatedPart {
public:
    std::uint64_t size = 0;  // bytes read
    std::uint64_t compressedSize = 0;
    std::uint32_t crc = 0;            // of the bytes read
    std::uint32_t dictionaryCrc = 0;  // of the 32 KiB before them, primed as the dictionary
    std::uint32_t tailCrc = 0;        // of their last 32 KiB, the next part's dictionary
    std::string sha256;               // of the bytes read, by a part that hashes
    const char* failure = nullptr;

    // Keeps compressed bytes: in memory while the budget allows, else in an
    // unnamed file of `folder`; false when they could not be kept.
    bool append(const unsigned char* data, std::size_t bytes, MemoryBudget& budget, const std::filesystem::path& folder);
    // Hands the stream over block by block, giving memory back as it goes.
    bool drain(const std::function<bool(const unsigned char*, std::size_t)>& write, MemoryBudget& budget);
    // Gives back what the part still holds.
    void release(MemoryBudget& budget);

private:
    bool spill(MemoryBudget& budget, const std::filesystem::path& folder);

    std::vector<std::vector<unsigned char>> blocks_;
    core::UniqueFd spill_;
};

}  // namespace velmora::app
