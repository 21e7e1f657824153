#include "core/evidence/Sha256.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <stdexcept>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace velmora::core {
namespace {

constexpr std::uint32_t kRound[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u};

// Written with plain arrays and macros so that even an unoptimised build hashes
// capture files at a usable speed.
#define VELMORA_ROTR(x, n) (((x) >> (n)) | ((x) << (32 - (n))))

void compressPortable(std::uint32_t* h, const unsigned char* block) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = (std::uint32_t(block[4 * i]) << 24) | (std::uint32_t(block[4 * i + 1]) << 16) |
               (std::uint32_t(block[4 * i + 2]) << 8) | std::uint32_t(block[4 * i + 3]);
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t x = w[i - 15];
        const std::uint32_t y = w[i - 2];
        w[i] = w[i - 16] + (VELMORA_ROTR(x, 7) ^ VELMORA_ROTR(x, 18) ^ (x >> 3)) + w[i - 7] +
               (VELMORA_ROTR(y, 17) ^ VELMORA_ROTR(y, 19) ^ (y >> 10));
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t t1 =
            k + (VELMORA_ROTR(e, 6) ^ VELMORA_ROTR(e, 11) ^ VELMORA_ROTR(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const std::uint32_t t2 = (VELMORA_ROTR(a, 2) ^ VELMORA_ROTR(a, 13) ^ VELMORA_ROTR(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += k;
}

#undef VELMORA_ROTR

#if defined(__x86_64__) || defined(__i386__)
#define VELMORA_SHA_EXTENSIONS 1
// The processor's SHA instructions: the same rounds, several times faster, which
// matters because every byte of a project is hashed more than once on review.
__attribute__((target("sha,sse4.1,ssse3"))) void compressShaExtensions(std::uint32_t* h,
                                                                       const unsigned char* data,
                                                                       std::size_t blocks) {
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xB1);
    __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i savedAbef = abef;
        const __m128i savedCdgh = cdgh;
        __m128i w[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            __m128i words;
            if (g < 4) {
                words = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), byteSwap);
            } else {
                // W[t] = W[t-16] + s0(W[t-15]) + W[t-7] + s1(W[t-2]), four words at a time.
                __m128i x = _mm_sha256msg1_epu32(w[g % 4], w[(g + 1) % 4]);
                x = _mm_add_epi32(x, _mm_alignr_epi8(w[(g + 3) % 4], w[(g + 2) % 4], 4));
                words = _mm_sha256msg2_epu32(x, w[(g + 3) % 4]);
            }
            w[g % 4] = words;
            __m128i message = _mm_add_epi32(words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * g)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            message = _mm_shuffle_epi32(message, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
        }
        abef = _mm_add_epi32(abef, savedAbef);
        cdgh = _mm_add_epi32(cdgh, savedCdgh);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

std::atomic<bool>& accelerationAllowed() {
    static std::atomic<bool> allowed{true};
    return allowed;
}

bool shaExtensionsPresent() {
#ifdef VELMORA_SHA_EXTENSIONS
    static const bool present = __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1") &&
                                __builtin_cpu_supports("ssse3");
    return present;
#else
    return false;
#endif
}

void compress(std::uint32_t* h, const unsigned char* data, std::size_t blocks) {
#ifdef VELMORA_SHA_EXTENSIONS
    if (shaExtensionsPresent() && accelerationAllowed().load(std::memory_order_relaxed)) {
        compressShaExtensions(h, data, blocks);
        return;
    }
#endif
    for (std::size_t i = 0; i < blocks; ++i) compressPortable(h, data + 64 * i);
}

}  // namespace

namespace detail {
bool setSha256Acceleration(bool allowed) {
    accelerationAllowed().store(allowed);
    return shaExtensionsPresent();
}
}  // namespace detail

namespace {

constexpr std::uint32_t kInitial[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                       0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};

std::string toHex(const std::uint32_t* h) {
    static const char* digits = "0123456789abcdef";
    std::string out(64, '0');
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) out[std::size_t(8 * i + j)] = digits[(h[i] >> (28 - 4 * j)) & 0xfu];
    return out;
}

// The tail: remaining bytes, the 0x80 marker, zeros and the 64-bit bit length.
void finish(std::uint32_t* h, const unsigned char* rest, std::size_t restSize, std::uint64_t totalSize) {
    unsigned char tail[128] = {};
    for (std::size_t i = 0; i < restSize; ++i) tail[i] = rest[i];
    tail[restSize] = 0x80;
    const std::size_t tailSize = restSize + 9 <= 64 ? 64 : 128;
    const std::uint64_t bits = totalSize * 8u;
    for (int i = 0; i < 8; ++i) tail[tailSize - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    compress(h, tail, tailSize / 64);
}

}  // namespace

std::string sha256(std::string_view bytes) {
    std::uint32_t h[8];
    std::copy(std::begin(kInitial), std::end(kInitial), h);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    const std::size_t whole = size - size % 64;
    compress(h, data, whole / 64);
    finish(h, data + whole, size - whole, size);
    return toHex(h);
}

Sha256Stream::Sha256Stream() { std::copy(std::begin(kInitial), std::end(kInitial), h_); }

void Sha256Stream::update(const void* data, std::size_t size) {
    if (finished_) throw std::logic_error("SHA-256 stream already finished");
    const auto* bytes = static_cast<const unsigned char*>(data);
    total_ += size;
    if (pendingSize_ > 0) {
        const std::size_t take = std::min(size, 64 - pendingSize_);
        std::copy(bytes, bytes + take, pending_ + pendingSize_);
        pendingSize_ += take;
        bytes += take;
        size -= take;
        if (pendingSize_ < 64) return;
        compress(h_, pending_, 1);
        pendingSize_ = 0;
    }
    const std::size_t whole = size - size % 64;
    compress(h_, bytes, whole / 64);
    std::copy(bytes + whole, bytes + size, pending_);
    pendingSize_ = size - whole;
}

std::string Sha256Stream::hexDigest() {
    if (finished_) throw std::logic_error("SHA-256 stream already finished");
    finished_ = true;
    finish(h_, pending_, pendingSize_, total_);
    return toHex(h_);
}

}  // namespace velmora::core
