#pragma once

#include "core/review/EvidenceReader.h"

#include <cstdint>
#include <string>

namespace velmora::app {

// How much evidence verification work really read. Work adds to the counters
// and never resets them; a caller reads them after the job has finished.
// Counters 1-2 and 3-4 are pairs (reads, then bytes) for a CountedEvidenceReader.
struct VerificationReadMetrics {
    std::uint64_t inventoryReads = 0;
    std::uint64_t inventoryBytes = 0;
    std::uint64_t countedReads = 0;
    std::uint64_t countedBytes = 0;
    std::uint64_t recoveries = 0;
    std::uint64_t savedAverageReads = 0;
    std::uint64_t receiptMatches = 0;
    std::uint64_t receiptReplays = 0;
};

// Counts the reads of another reader into a pair of counters (reads, then
// bytes); everything else, strictness included, is the inner reader's. It may
// be used from several threads at once.
class CountedEvidenceReader : public core::EvidenceReader {
public:
    // counters: the first of a pair, e.g. &metrics.inventoryReads; may be null.
    // The inner reader must outlive this one.
    CountedEvidenceReader(const core::EvidenceReader& inner, std::uint64_t* counters);
    ~CountedEvidenceReader() override;

    // A read that throws counts nothing.
    std::string read(const std::string& path) const override;
    // A digest stands for a read of the file's bytes and counts as one.
    core::EvidenceDigest digest(const std::string& path) const override;
    std::string digestOfRead(const std::string& path, std::string_view bytes) const override;
    bool exists(const std::string& path) const override;
    void checkpoint() const override;
    void fitCheckpoint() const override;
    bool strict() const override;

private:
    void count(std::uint64_t bytes) const;

    const core::EvidenceReader& inner_;
    std::uint64_t* counters_;
};

}  // namespace velmora::app
