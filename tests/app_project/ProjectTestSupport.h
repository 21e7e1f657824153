#pragma once

#include "app/project/FileStreams.h"
#include "core/evidence/Sha256.h"

#include "tests/core_evidence/TestSupport.h"

#include <juce_core/juce_core.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace velmora::app::testing {

namespace fs = std::filesystem;
using core::testing::readBytes;
using core::testing::refusal;
using core::testing::TempFolder;
using core::testing::writeBytes;

inline juce::File fileAt(const fs::path& path) { return fileOf(path); }

// Bytes that deflate cannot shrink: the writer stores them as they are.
inline std::string noiseBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(random() & 0xff);
    return out;
}

// Every regular file below a folder by relative path, with its bytes.
inline std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = readBytes(entry.path());
    return files;
}

// The names in a folder that begin with a prefix.
inline std::vector<std::string> namesStartingWith(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> names;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().starts_with(prefix)) names.push_back(entry.path().filename().string());
    return names;
}

// A ZIP written with the framework's own builder, independently of the
// project writer: named entries with their bytes, in order, level 6.
inline void writeZip(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& entries) {
    juce::ZipFile::Builder builder;
    for (const auto& [name, bytes] : entries)
        builder.addEntry(new juce::MemoryInputStream(bytes.data(), bytes.size(), true), 6, juce::String(name),
                         juce::Time::getCurrentTime());
    fs::remove(file);
    juce::FileOutputStream out(fileAt(file));
    builder.writeToStream(out, nullptr);
}

// The bytes of every entry of an archive, in entry order.
inline std::vector<std::pair<std::string, std::string>> zipEntries(const fs::path& file) {
    juce::ZipFile zip(fileAt(file));
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < zip.getNumEntries(); ++i) {
        std::unique_ptr<juce::InputStream> in(zip.createStreamForEntry(i));
        juce::MemoryBlock block;
        in->readIntoMemoryBlock(block);
        entries.emplace_back(zip.getEntry(i)->filename.toStdString(),
                             std::string(static_cast<const char*>(block.getData()), block.getSize()));
    }
    return entries;
}

// While alive, no file of this process may grow past `bytes`: a write beyond
// fails as on a full disk (the signal it would raise is ignored).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

}  // namespace velmora::app::testing
