/*
 * Collects streamed text in fixed-size blocks and hashes them in writing order while later blocks
 * are being filled. Sealing a block publishes a view of it in a mutex-guarded list, which the
 * hasher walks by index. finish() seals the last partial block, joins the text, waits for the
 * hasher and only then takes the digest. The views point into the blocks, so the blocks must
 * outlive all hashing.
 */
#include "core/profile/DigestingText.h"

#include "core/parallel/OwnThread.h"

#include <algorithm>
#include <cstring>

namespace velmora::core {

DigestingTextBuffer::DigestingTextBuffer(std::size_t blockBytes)
    : blockBytes_(std::max<std::size_t>(blockBytes, 1)) {
    startBlock();
    // Started in the constructor body, when the mutex, the list and the digest it uses already
    // exist.
    hasher_ = startOnOwnThread([this] { hashSealed(); });
}

// The hasher works on this object's members, so it must have ended before they are destroyed.
DigestingTextBuffer::~DigestingTextBuffer() { end(); }

void DigestingTextBuffer::startBlock() {
    blocks_.push_back(std::make_unique<char[]>(blockBytes_));
    setp(blocks_.back().get(), blocks_.back().get() + blockBytes_);
}

void DigestingTextBuffer::sealBlock() {
    const auto size = static_cast<std::size_t>(pptr() - pbase());
    if (size == 0) return;
    total_ += size;
    const std::string_view part(pbase(), size);
    setp(pptr(), pptr());  // nothing more goes into a sealed block
    {
        const std::lock_guard lock(mutex_);
        sealed_.push_back(part);
    }
    if (hasher_.valid()) sealedMore_.notify_one();
    else hash(part);
}

void DigestingTextBuffer::end() {
    {
        const std::lock_guard lock(mutex_);
        ended_ = true;
    }
    sealedMore_.notify_one();
    if (hasher_.valid()) hasher_.wait();
}

void DigestingTextBuffer::hashSealed() noexcept {
    std::size_t next = 0;
    for (;;) {
        std::string_view part;
        {
            std::unique_lock lock(mutex_);
            sealedMore_.wait(lock, [&] { return next < sealed_.size() || ended_; });
            // An end request alone does not stop the loop: blocks still waiting are hashed first.
            if (next == sealed_.size()) return;
            // The view is copied under the lock because a push_back by the writer may move the
            // list's storage.
            part = sealed_[next++];
            if (failure_) return;
        }
        hash(part);
    }
}

void DigestingTextBuffer::hash(std::string_view part) noexcept {
    try {
        digest_.update(part);
    } catch (...) {
        const std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
    }
}

DigestingTextBuffer::int_type DigestingTextBuffer::overflow(int_type c) {
    sealBlock();
    startBlock();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

// With 4-byte blocks, writing 10 bytes copies 4, 4 and 2. A full block is sealed when the next
// byte needs room, so the last 2 stay open.
std::streamsize DigestingTextBuffer::xsputn(const char* s, std::streamsize n) {
    std::streamsize done = 0;
    while (done < n) {
        if (pptr() == epptr()) {
            sealBlock();
            startBlock();
        }
        const auto room = static_cast<std::streamsize>(epptr() - pptr());
        const std::streamsize part = std::min(room, n - done);
        std::memcpy(pptr(), s + done, static_cast<std::size_t>(part));
        pbump(static_cast<int>(part));
        done += part;
    }
    return n;
}

DigestedText DigestingTextBuffer::finish() {
    sealBlock();
    std::vector<std::string_view> parts;
    {
        const std::lock_guard lock(mutex_);
        parts = sealed_;
    }
    // Sealed blocks are only read from now on: the text is joined while the
    // hasher is still on its last blocks.
    DigestedText result;
    result.text.reserve(total_);
    for (const std::string_view part : parts) result.text.append(part);
    end();
    // The wait in end() makes the hasher's last writes visible here, so failure_ and digest_ are
    // read without the lock.
    if (failure_) std::rethrow_exception(failure_);
    result.sha256 = digest_.hexDigest();
    blocks_.clear();
    sealed_.clear();
    return result;
}

}  // namespace velmora::core
