#pragma once
// A document's text and its SHA-256, made in one pass: the text is written
// into blocks, and each full block is hashed on a thread of its own while the
// writer goes on, so a large document is hashed in about the time it takes
// to write it instead of after it. Without a thread to be had, the writer
// hashes each block as it seals it.

#include "core/evidence/Sha256.h"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::core {

struct DigestedText {
    std::string text;
    std::string sha256;
};

class DigestingTextBuffer final : public std::streambuf {
public:
    explicit DigestingTextBuffer(std::size_t blockBytes = std::size_t{1} << 20);
    ~DigestingTextBuffer() override;
    DigestingTextBuffer(const DigestingTextBuffer&) = delete;
    DigestingTextBuffer& operator=(const DigestingTextBuffer&) = delete;

    // Everything written, as one text, and its digest; the buffer is done then.
    DigestedText finish();

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    void startBlock();
    void sealBlock();
    void end();
    void hashSealed() noexcept;
    void hash(std::string_view part) noexcept;

    const std::size_t blockBytes_;
    std::vector<std::unique_ptr<char[]>> blocks_;  // the writer's alone
    std::size_t total_ = 0;

    std::mutex mutex_;
    std::condition_variable sealedMore_;
    std::vector<std::string_view> sealed_;  // shared with the hasher
    bool ended_ = false;
    std::exception_ptr failure_;

    Sha256Stream digest_;  // the hasher's until it ends, the writer's without one
    std::future<void> hasher_;  // not valid() when no thread could be started
};

}  // namespace velmora::core
