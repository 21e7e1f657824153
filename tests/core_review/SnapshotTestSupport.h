#pragma once

#include "core/model/Review.h"
#include "core/review/ReviewSnapshots.h"

#include "tests/core_evidence/TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace velmora::core::testing {

// A request for the given folder with the given files, all required.
inline ReviewRequest requestFor(const std::filesystem::path& folder, std::vector<std::string> paths = {}) {
    ReviewRequest r;
    r.root = std::filesystem::canonical(folder);
    r.requestId = "request-1";
    for (std::string& p : paths) r.evidence.push_back({std::move(p), false, ""});
    return r;
}

// Open descriptors of this process, to show that every way out closes its own.
inline int openDescriptors() {
    int count = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return -1;
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++count;
    ::closedir(d);
    return count;
}

// Permission checks do not apply to root, which CI runs as.
inline bool runningAsRoot() { return ::geteuid() == 0; }

}  // namespace velmora::core::testing
