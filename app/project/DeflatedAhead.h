#pragma once

// A file's deflate stream made from the bytes a save writes it from, while
// it writes them, so that the packer need not read and deflate the file
// again. The save's largest file ("profile.json") is then compressed beside
// the rest of the folder's writing instead of after it.

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace velmora::app {

struct DeflatedBytes {
    std::string stream;       // one raw deflate stream, as the packer makes it
    std::uint64_t size = 0;   // of the bytes it holds
    std::uint32_t crc32 = 0;  // of the bytes it holds
};

// Empty when the bytes could not be deflated (out of memory).
using DeflatingAhead = std::shared_future<std::optional<DeflatedBytes>>;

// Starts deflating the bytes in parts on one thread per core, as the
// archive writer deflates an entry of them (ArchiveWriter.cpp); not valid()
// when no thread could be had.
DeflatingAhead deflateAhead(std::shared_ptr<const std::string> bytes);

}  // namespace velmora::app
