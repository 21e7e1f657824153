#include "core/files/FileReplacement.h"

#include "core/evidence/CheckedFile.h"
#include "core/files/DiskSync.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::core {
namespace {

std::string randomHex() {
    std::random_device random;
    std::string hex;
    char digits[9];
    for (int i = 0; i < 4; ++i) {
        std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(random()));
        hex += digits;
    }
    return hex;
}

}  // namespace

FileReplacement::FileReplacement(std::filesystem::path target) : target_(std::move(target)) {
    partial_ = target_.parent_path() / ("." + target_.filename().string() + ".partial-" + randomHex());
}

FileReplacement::~FileReplacement() {
    if (!committed_) ::unlink(partial_.c_str());
}

bool FileReplacement::commit() noexcept {
    if (committed_ || !syncFile(partial_)) return false;
    // Checked at the last moment: a device or folder is never replaced by a file.
    if (!isReplaceableFile(target_) || ::rename(partial_.c_str(), target_.c_str()) != 0) return false;
    committed_ = true;
    const std::filesystem::path folder = target_.parent_path().empty() ? "." : target_.parent_path();
    return syncFolder(folder);
}

bool replaceFileDurably(const std::filesystem::path& target, std::string_view bytes) noexcept {
    try {
        if (!isReplaceableFile(target)) return false;
        FileReplacement replacement(target);
        writeNewFileChecked(replacement.path(), bytes, "");
        return replacement.commit();
    } catch (...) {  // the new file could not be made, or no memory for its name
        return false;
    }
}

bool isReplaceableFile(const std::filesystem::path& path) noexcept {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return errno == ENOENT;
    return S_ISREG(info.st_mode);
}

}  // namespace velmora::core
