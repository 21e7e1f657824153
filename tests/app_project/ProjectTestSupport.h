#pragma once

#include "app/project/FilePaths.h"
#include "core/evidence/Sha256.h"

#include "tests/core_evidence/TestSupport.h"
#include "tests/support/FileSizeLimit.h"

#include <juce_core/juce_core.h>
#include <minizip/unzip.h>

#include <charconv>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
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
// project writer: named entries with their bytes, in order, level 6 (or another).
inline void writeZip(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& entries, int level = 6) {
    juce::ZipFile::Builder builder;
    for (const auto& [name, bytes] : entries)
        builder.addEntry(new juce::MemoryInputStream(bytes.data(), bytes.size(), true), level, juce::String(name),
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

// The stored (still deflated) bytes of every entry, in entry order, as
// minizip reads them raw: what a writer produced, byte for byte.
inline std::vector<std::pair<std::string, std::string>> rawZipEntries(const fs::path& file) {
    std::vector<std::pair<std::string, std::string>> entries;
    unzFile zip = unzOpen64(file.c_str());
    if (!zip) return entries;
    for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
        char name[256] = {};
        unz_file_info64 info{};
        int method = 0;
        unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        std::string raw(info.compressed_size, '\0');
        if (unzOpenCurrentFile2(zip, &method, nullptr, 1) == UNZ_OK) {
            const int n = unzReadCurrentFile(zip, raw.data(), static_cast<unsigned>(raw.size()));
            raw.resize(static_cast<std::size_t>(std::max(n, 0)));
            unzCloseCurrentFile(zip);
        }
        entries.emplace_back(name, raw);
    }
    unzClose(zip);
    return entries;
}

// Runs a command line; its exit status and what it printed.
inline std::pair<int, std::string> runTool(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char block[4096];
        for (std::size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) output.append(block, n);
        const int status = ::pclose(pipe);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
    }
    return {-1, output};
}

// What this process writes and how much memory it takes while alive: bytes
// handed to write() (files, pipes and all) and the peak resident size above
// the size at the start (the kernel's peak is reset at the start).
class ResourceWatch {
public:
    ResourceWatch() {
        std::ofstream("/proc/self/clear_refs") << "5";
        startWritten_ = field("/proc/self/io", "wchar:");
        startResident_ = field("/proc/self/status", "VmRSS:") * 1024;
    }
    std::uint64_t bytesWritten() const { return field("/proc/self/io", "wchar:") - startWritten_; }
    std::uint64_t peakGrowth() const {
        const std::uint64_t peak = field("/proc/self/status", "VmHWM:") * 1024;
        return peak > startResident_ ? peak - startResident_ : 0;
    }

private:
    static std::uint64_t field(const char* file, const std::string& name) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(name)) {
                const std::size_t digits = line.find_first_of("0123456789");
                std::uint64_t value = 0;
                if (digits != std::string::npos) std::from_chars(line.data() + digits, line.data() + line.size(), value);
                return value;
            }
        return 0;
    }
    std::uint64_t startWritten_ = 0;
    std::uint64_t startResident_ = 0;
};

using test::FileSizeLimit;

}  // namespace velmora::app::testing
