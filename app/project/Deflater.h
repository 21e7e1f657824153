#pragma once

// A zlib deflate stream at level 6 with the parameters of the framework's
// ZIP writer, so an entry of one part has the bytes it wrote; a large
// entry's parts are primed with the bytes before them and joined into one
// stream.

#include <zlib.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace velmora::app {

// The blocks a save reads, deflates and keeps waiting in memory.
inline constexpr std::size_t deflateBlockBytes = 256 * 1024;

class Deflater {
public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    bool reset();
    // The bytes before the first ones fed, which matches may reach back into.
    bool prime(const unsigned char* dictionary, std::size_t size);

    // Compresses the bytes, handing the output to sink. Z_SYNC_FLUSH ends the
    // output on a byte boundary with no final block, so the next part's stream
    // can follow it; Z_FINISH ends the stream.
    bool feed(const unsigned char* data, std::size_t size, int flush,
              const std::function<bool(const unsigned char*, std::size_t)>& sink);

private:
    z_stream z_{};
    bool ready_ = false;
    std::vector<unsigned char> out_ = std::vector<unsigned char>(deflateBlockBytes);
};

}  // namespace velmora::app
