#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::core {

// Lower-case hexadecimal SHA-256 (64 characters) of any byte string, zero bytes included.
// The one digest of capture evidence, artifact files, profile snapshots and saved averages.
std::string sha256(std::string_view bytes);

// The same digest fed in pieces, for files hashed block by block while they are read.
// update() may be called any number of times; hexDigest() ends the stream (further
// calls to either are a programming error and throw std::logic_error).
class Sha256Stream {
public:
    Sha256Stream();
    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    std::string hexDigest();
    std::uint64_t bytesHashed() const noexcept { return total_; }

private:
    std::uint32_t h_[8];
    unsigned char pending_[64];
    std::size_t pendingSize_ = 0;
    std::uint64_t total_ = 0;
    bool finished_ = false;
};

namespace detail {
// For tests: allows or forbids the processor's SHA instructions (allowed by
// default) and says whether this processor has them.
bool setSha256Acceleration(bool allowed);
}  // namespace detail

}  // namespace velmora::core
