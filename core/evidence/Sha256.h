#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace velmora::core {

// Lower-case hexadecimal SHA-256 (64 characters) of any byte string, zero bytes included.
// The one digest of capture evidence, artifact files, profile snapshots and saved averages.
// Computed by libcrypto, which picks the processor's fastest rounds at run time (SHA
// instructions, AVX2 or AVX-512, the ARMv8 crypto extensions), so evidence is proven at
// the speed of the disk on every processor.
std::string sha256(std::string_view bytes);

// The same digest fed in pieces, for files hashed block by block while they are read.
// update() may be called any number of times; hexDigest() ends the stream (further
// calls to either are a programming error and throw std::logic_error).
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream& other);
    Sha256Stream& operator=(const Sha256Stream& other);
    Sha256Stream(Sha256Stream&& other) noexcept;
    Sha256Stream& operator=(Sha256Stream&& other) noexcept;

    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    std::string hexDigest();
    std::uint64_t bytesHashed() const noexcept { return total_; }

private:
    evp_md_ctx_st* context_ = nullptr;
    std::uint64_t total_ = 0;
    bool finished_ = false;
};

namespace detail {
// For benchmarks: while counting is on, every digest adds the bytes it hashed and the
// thread CPU time it spent hashing them to process-wide totals (off by default: reading
// the thread clock costs more than hashing a short item).
struct HashWork {
    std::uint64_t bytes = 0;
    std::uint64_t cpuNanoseconds = 0;
};
void countHashWork(bool on);
HashWork hashWork();
void resetHashWork();
}  // namespace detail

}  // namespace velmora::core
