/*
 * Wraps an evidence reader and adds to a pair of counters after each successful read or digest;
 * the other calls are passed on uncounted.
 */
#include "app/review/VerificationReadMetrics.h"

#include <atomic>

namespace velmora::app {

CountedEvidenceReader::CountedEvidenceReader(const core::EvidenceReader& inner, std::uint64_t* counters)
    : inner_(inner), counters_(counters) {}

// Takes of a project are read on several threads at once.
void CountedEvidenceReader::count(std::uint64_t bytes) const {
    // Without counters the wrapper only forwards.
    if (!counters_) return;
    // The counters are plain integers, so atomic_ref makes the concurrent additions whole. Relaxed
    // order is enough because no other data depends on them.
    std::atomic_ref<std::uint64_t>(counters_[0]).fetch_add(1, std::memory_order_relaxed);
    std::atomic_ref<std::uint64_t>(counters_[1]).fetch_add(bytes, std::memory_order_relaxed);
}

CountedEvidenceReader::~CountedEvidenceReader() = default;

std::string CountedEvidenceReader::read(const std::string& path) const {
    std::string bytes = inner_.read(path);
    count(bytes.size());
    return bytes;
}

core::EvidenceDigest CountedEvidenceReader::digest(const std::string& path) const {
    core::EvidenceDigest digest = inner_.digest(path);
    count(digest.size);
    return digest;
}

// Not counted, since the bytes were already read by the caller.
std::string CountedEvidenceReader::digestOfRead(const std::string& path, std::string_view bytes) const {
    return inner_.digestOfRead(path, bytes);
}

bool CountedEvidenceReader::exists(const std::string& path) const { return inner_.exists(path); }
void CountedEvidenceReader::checkpoint() const { inner_.checkpoint(); }
void CountedEvidenceReader::fitCheckpoint() const { inner_.fitCheckpoint(); }
bool CountedEvidenceReader::strict() const { return inner_.strict(); }

}  // namespace velmora::app
