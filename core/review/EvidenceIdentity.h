#pragma once

#include "core/evidence/Sha256.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::core {

// A SHA-256 over length-prefixed items: each item is its decimal byte length, a
// colon and its bytes, with nothing in between, so no two item lists share a
// digest. The first item names the format.
class EvidenceIdentity {
public:
    explicit EvidenceIdentity(std::string_view format) { item(format); }

    void item(std::string_view bytes) {
        const std::string length = std::to_string(bytes.size());
        hash_.update(length);
        hash_.update(":", 1);
        hash_.update(bytes);
    }
    void number(std::uint64_t value) { item(std::to_string(value)); }
    void signedNumber(std::int64_t value) { item(std::to_string(value)); }

    std::string finish() { return hash_.hexDigest(); }

private:
    Sha256Stream hash_;
};

}  // namespace velmora::core
