/*
 * Runs one reusable raw deflate stream, whose output passes through a fixed buffer to the caller's
 * sink.
 */
#include "app/project/Deflater.h"

namespace velmora::app {

Deflater::Deflater() { ready_ = deflateInit2(&z_, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK; }

Deflater::~Deflater() {
    if (ready_) deflateEnd(&z_);
}

bool Deflater::reset() { return ready_ && deflateReset(&z_) == Z_OK; }

// Call this before the first feed() of a stream, after construction or reset().
bool Deflater::prime(const unsigned char* dictionary, std::size_t size) {
    return deflateSetDictionary(&z_, dictionary, static_cast<uInt>(size)) == Z_OK;
}

bool Deflater::feed(const unsigned char* data, std::size_t size, int flush,
                    const std::function<bool(const unsigned char*, std::size_t)>& sink) {
    z_.next_in = const_cast<unsigned char*>(data);
    z_.avail_in = static_cast<uInt>(size);
    for (;;) {
        z_.next_out = out_.data();
        z_.avail_out = static_cast<uInt>(out_.size());
        const int result = deflate(&z_, flush);
        if (result == Z_STREAM_ERROR) return false;
        const std::size_t produced = out_.size() - z_.avail_out;
        if (produced > 0 && !sink(out_.data(), produced)) return false;
        // A full output buffer may hide pending output, so deflate runs again with the same flush
        // until space is left over; Z_FINISH instead needs Z_STREAM_END.
        if (flush == Z_FINISH ? result == Z_STREAM_END : z_.avail_out != 0) return true;
    }
}

}  // namespace velmora::app
