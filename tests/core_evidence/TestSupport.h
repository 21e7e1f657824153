#pragma once

#include "core/review/EvidenceReader.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>
#include <unistd.h>

namespace velmora::core::testing {

// A fresh folder under the system temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("velmora-evidence-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The message an action fails with, or empty when it does not fail.
inline std::string refusal(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Read in large blocks into a string sized once: tests read documents of tens of megabytes.
inline std::string readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text;
    std::error_code unknownSize;
    const auto size = std::filesystem::file_size(file, unknownSize);
    if (!unknownSize) text.reserve(size);
    std::vector<char> block(std::size_t{1} << 20);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
        text.append(block.data(), static_cast<std::size_t>(in.gcount()));
    return text;
}

// An in-memory evidence reader, strict or not, counting its checkpoints.
class MemoryReader : public EvidenceReader {
public:
    explicit MemoryReader(bool strictReader = true) : strict_(strictReader) {}
    std::map<std::string, std::string> files;
    mutable int checkpoints = 0;
    mutable int cancelAfter = -1;  // throw ReviewCancelled at this checkpoint count

    std::string read(const std::string& path) const override {
        auto found = files.find(path);
        if (found == files.end()) throw EvidenceDependencyError("Unlisted snapshot dependency: " + path);
        return found->second;
    }
    bool exists(const std::string& path) const override { return files.count(path) != 0; }
    void checkpoint() const override {
        if (cancelAfter >= 0 && checkpoints >= cancelAfter) throw ReviewCancelled();
        ++checkpoints;
    }
    bool strict() const override { return strict_; }

private:
    bool strict_;
};

}  // namespace velmora::core::testing
