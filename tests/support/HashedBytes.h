#pragma once
// How many bytes SHA-256 took in while a call ran, on any thread.

#include "core/evidence/Sha256.h"

#include <cstdint>

namespace velmora::test
{

template <typename Call>
std::uint64_t bytesHashedBy(Call&& call)
{
    core::detail::resetHashWork();
    core::detail::countHashWork(true);
    call();
    core::detail::countHashWork(false);
    return core::detail::hashWork().bytes;
}

} // namespace velmora::test
