#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::core {

inline constexpr const char* unlistedAttributes = "(the attributes could not be listed)";

// What the new file could not take of the file it replaced, and what still
// holds the old bytes.
struct ReplacementReport {
    // The replaced file's uid, when the new file has another (no set-user-id then).
    std::optional<std::uint32_t> ownerNotKept;
    // Its gid, when the new file has another (no group bits and no set-group-id then).
    std::optional<std::uint32_t> groupNotKept;
    std::uint32_t newOwner = 0, newGroup = 0;  // the new file's uid and gid
    // Names of extended attributes that could not be copied; unlistedAttributes
    // alone when the replaced file's could not even be listed.
    std::vector<std::string> attributesNotKept;
    std::uint64_t otherLinks = 0;  // other names of the replaced file: they keep its earlier bytes
    bool removedMeanwhile = false;  // the file seen was gone at the rename; the new one took the free name
};

}  // namespace velmora::core
