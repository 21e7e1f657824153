/*
 * Keeps compressed output until a consumer takes it, in 256 KiB blocks while a shared budget lasts
 * and in an unnamed file after that. append() changes a part from memory to file the first time
 * take() refuses a block, and spill() writes the earlier blocks first, so the stream stays in
 * order. drain() and release() return each block's share to the budget.
 */
#include "app/project/DeflatedPart.h"

#include "app/project/Deflater.h"
#include "core/files/RetriedCalls.h"
#include "core/files/UnnamedFile.h"

#include <algorithm>

namespace velmora::app {
namespace {

constexpr std::size_t blockBytes = deflateBlockBytes;

}  // namespace

bool MemoryBudget::take(std::uint64_t bytes) {
    std::uint64_t left = left_.load();
    // A failed exchange reloads left, so the test runs again on the current value. With 600 KiB
    // left, two blocks of 256 KiB are granted (344, then 88) and a third is refused.
    while (left >= bytes)
        if (left_.compare_exchange_weak(left, left - bytes)) return true;
    return false;
}

bool DeflatedPart::append(const unsigned char* data, std::size_t bytes, MemoryBudget& budget,
                          const std::filesystem::path& folder) {
    compressedSize += bytes;
    while (bytes > 0) {
        if (spill_) return core::writeAll(spill_.get(), data, bytes);
        if (blocks_.empty() || blocks_.back().size() == blockBytes) {
            if (!budget.take(blockBytes)) {
                if (!spill(budget, folder)) return false;
                continue;
            }
            blocks_.emplace_back().reserve(blockBytes);
        }
        std::vector<unsigned char>& block = blocks_.back();
        const std::size_t take = std::min(bytes, blockBytes - block.size());
        block.insert(block.end(), data, data + take);
        data += take;
        bytes -= take;
    }
    return true;
}

bool DeflatedPart::drain(const std::function<bool(const unsigned char*, std::size_t)>& write, MemoryBudget& budget) {
    for (std::vector<unsigned char>& block : blocks_) {
        const bool written = write(block.data(), block.size());
        // The swap frees the storage at once and leaves capacity 0, which release() tests if a
        // failed write ends this loop early.
        std::vector<unsigned char>().swap(block);
        budget.give(blockBytes);
        if (!written) return false;
    }
    blocks_.clear();
    if (!spill_) return true;
    std::vector<unsigned char> block(blockBytes);
    for (std::uint64_t offset = 0; offset < compressedSize;) {
        const ssize_t n = core::readSomeAt(spill_.get(), block.data(), block.size(), offset);
        // compressedSize counts every byte appended, so a file that ends before it is a failure.
        if (n <= 0 || !write(block.data(), static_cast<std::size_t>(n))) return false;
        offset += static_cast<std::uint64_t>(n);
    }
    spill_ = core::UniqueFd();
    return true;
}

void DeflatedPart::release(MemoryBudget& budget) {
    for (const std::vector<unsigned char>& block : blocks_)
        if (block.capacity() > 0) budget.give(blockBytes);  // a block already handed over gave its share back
    blocks_.clear();
    spill_ = core::UniqueFd();
}

bool DeflatedPart::spill(MemoryBudget& budget, const std::filesystem::path& folder) {
    spill_ = core::unnamedFileIn(folder);
    if (!spill_) return false;
    // On failure the blocks stay and their shares remain taken, for release() to give back.
    for (const std::vector<unsigned char>& block : blocks_)
        if (!core::writeAll(spill_.get(), block.data(), block.size())) return false;
    budget.give(blocks_.size() * blockBytes);
    blocks_.clear();
    return true;
}

}  // namespace velmora::app
