#pragma once

// Pieces shared by sealing, loading and qualifying a native inventory. Internal
// to the review library.

#include "app/review/SealedNativeInventory.h"
#include "core/model/CaptureUsability.h"
#include "core/review/EvidenceReader.h"

#include <memory>
#include <string>

namespace velmora::app {

// Presents another reader as a non-strict one: a check that fails comes back as
// a result carrying its code instead of an exception. Every read still comes
// from the wrapped reader; cancellation and evidence errors still propagate.
class QualificationReader : public core::EvidenceReader {
public:
    explicit QualificationReader(const core::EvidenceReader& inner) : inner_(inner) {}
    std::string read(const std::string& path) const override { return inner_.read(path); }
    core::EvidenceDigest digest(const std::string& path) const override { return inner_.digest(path); }
    std::string digestOfRead(const std::string& path, std::string_view bytes) const override {
        return inner_.digestOfRead(path, bytes);
    }
    bool exists(const std::string& path) const override { return inner_.exists(path); }
    void checkpoint() const override { inner_.checkpoint(); }

private:
    const core::EvidenceReader& inner_;
};

// Whether a stored id stands for the id its own evidence carries: the two are
// equal, or the stored id ends with "-" followed by it.
inline bool sameOrPrefixedId(const std::string& id, const std::string& tail) {
    return id == tail || (id.size() > tail.size() && id.ends_with(tail) && id[id.size() - tail.size() - 1] == '-');
}

}  // namespace velmora::app
