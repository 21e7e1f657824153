/*
 * Turns bytes into a 64-character lower-case hex digest through libcrypto, either in one call or
 * piece by piece through a stream. Both ways share one fetched method and one hex routine, and a
 * libcrypto call that reports failure ends in an exception. A stream owns its context: it takes
 * updates until its digest is taken, and then refuses further use. Timing objects around the
 * hashing feed process-wide totals while counting is on.
 */
#include "core/evidence/Sha256.h"

#include <openssl/evp.h>

#include <atomic>
#include <ctime>
#include <new>
#include <stdexcept>
#include <utility>

namespace velmora::core {
namespace {

// Fetched once: an implicit fetch on every digest costs more than hashing a short item.
const EVP_MD* sha256Method() {
    // Initialisation of a static local runs once even when threads race here. If the fetch throws,
    // the static stays unset and the next call tries again.
    static EVP_MD* const method = [] {
        EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        if (fetched == nullptr) throw std::runtime_error("SHA-256 is not available from libcrypto");
        return fetched;
    }();
    return method;
}

[[noreturn]] void failed(const char* what) { throw std::runtime_error(std::string("SHA-256 failed: ") + what); }

std::string toHex(const unsigned char* digest) {
    static const char* digits = "0123456789abcdef";
    std::string out(64, '0');
    for (std::size_t i = 0; i < 32; ++i) {
        // High half first: byte 0xa3 gives 'a' (0xa3 >> 4 is 10), then '3'.
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 0xfu];
    }
    return out;
}

struct Accounting {
    std::atomic<bool> on{false};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> cpuNanoseconds{0};
};

Accounting& accounting() {
    static Accounting totals;
    return totals;
}

std::uint64_t threadCpuNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::uint64_t(now.tv_sec) * 1000000000u + std::uint64_t(now.tv_nsec);
}

// Adds one piece of hashing work to the totals when counting is on.
class CountedWork {
public:
    // Whether to count is decided once, here, so switching counting on midway cannot subtract a
    // start time of 0. counting_ must stay declared before start_, whose initialiser reads it.
    explicit CountedWork(std::size_t bytes)
        : bytes_(bytes), counting_(accounting().on.load(std::memory_order_relaxed)),
          start_(counting_ ? threadCpuNanoseconds() : 0) {}
    ~CountedWork() {
        if (!counting_) return;
        accounting().cpuNanoseconds.fetch_add(threadCpuNanoseconds() - start_, std::memory_order_relaxed);
        accounting().bytes.fetch_add(bytes_, std::memory_order_relaxed);
    }
    CountedWork(const CountedWork&) = delete;
    CountedWork& operator=(const CountedWork&) = delete;

private:
    std::size_t bytes_;
    bool counting_;
    std::uint64_t start_;
};

EVP_MD_CTX* newContext() {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) throw std::bad_alloc();
    if (EVP_DigestInit_ex(context, sha256Method(), nullptr) != 1) {
        // The caller has no handle yet, so the context must be freed before throwing.
        EVP_MD_CTX_free(context);
        failed("init");
    }
    return context;
}

}  // namespace

std::string sha256(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    {
        CountedWork work(bytes.size());
        // toHex reads exactly 32 bytes, hence the size check.
        if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, sha256Method(), nullptr) != 1 || size != 32)
            failed("digest");
    }
    return toHex(digest);
}

Sha256Stream::Sha256Stream() : context_(newContext()) {}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(context_); }

Sha256Stream::Sha256Stream(const Sha256Stream& other)
    : context_(EVP_MD_CTX_new()), total_(other.total_), finished_(other.finished_) {
    if (context_ == nullptr) throw std::bad_alloc();
    if (other.context_ != nullptr && EVP_MD_CTX_copy_ex(context_, other.context_) != 1) {
        // A constructor that throws gets no destructor call, so the new context is released by
        // hand.
        EVP_MD_CTX_free(context_);
        failed("copy");
    }
}

Sha256Stream& Sha256Stream::operator=(const Sha256Stream& other) {
    if (this != &other) {
        // Copying first means a failed copy throws while this stream is still untouched.
        Sha256Stream copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Sha256Stream::Sha256Stream(Sha256Stream&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)), total_(other.total_), finished_(other.finished_) {
    other.finished_ = true;  // a moved-from stream has nothing left to finish
}

Sha256Stream& Sha256Stream::operator=(Sha256Stream&& other) noexcept {
    if (this != &other) {
        EVP_MD_CTX_free(context_);
        context_ = std::exchange(other.context_, nullptr);
        total_ = other.total_;
        finished_ = std::exchange(other.finished_, true);
    }
    return *this;
}

void Sha256Stream::update(const void* data, std::size_t size) {
    if (finished_ || context_ == nullptr) throw std::logic_error("SHA-256 stream already finished");
    CountedWork work(size);
    // An empty piece skips libcrypto, so a null pointer with size 0 is accepted. The total grows
    // only after the bytes were taken.
    if (size > 0 && EVP_DigestUpdate(context_, data, size) != 1) failed("update");
    total_ += size;
}

std::string Sha256Stream::hexDigest() {
    if (finished_ || context_ == nullptr) throw std::logic_error("SHA-256 stream already finished");
    // Set before finalising, so a failed attempt also ends the stream.
    finished_ = true;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    {
        // Zero bytes, because update() has already counted them; only the time is added.
        CountedWork work(0);
        if (EVP_DigestFinal_ex(context_, digest, &size) != 1 || size != 32) failed("final");
    }
    return toHex(digest);
}

namespace detail {
void countHashWork(bool on) { accounting().on.store(on); }

// The two totals are loaded separately, so a reading taken while other threads hash may pair bytes
// and time from different moments.
HashWork hashWork() {
    return {accounting().bytes.load(), accounting().cpuNanoseconds.load()};
}

void resetHashWork() {
    accounting().bytes.store(0);
    accounting().cpuNanoseconds.store(0);
}
}  // namespace detail

}  // namespace velmora::core
