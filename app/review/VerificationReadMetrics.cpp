#include "app/review/VerificationReadMetrics.h"

namespace velmora::app {

CountedEvidenceReader::CountedEvidenceReader(const core::EvidenceReader& inner, std::uint64_t* counters)
    : inner_(inner), counters_(counters) {}

CountedEvidenceReader::~CountedEvidenceReader() = default;

std::string CountedEvidenceReader::read(const std::string& path) const {
    std::string bytes = inner_.read(path);
    if (counters_) {
        counters_[0] += 1;
        counters_[1] += bytes.size();
    }
    return bytes;
}

bool CountedEvidenceReader::exists(const std::string& path) const { return inner_.exists(path); }
void CountedEvidenceReader::checkpoint() const { inner_.checkpoint(); }
void CountedEvidenceReader::fitCheckpoint() const { inner_.fitCheckpoint(); }
bool CountedEvidenceReader::strict() const { return inner_.strict(); }

}  // namespace velmora::app
