#pragma once
// The files of a folder that anything opens from now on. The watches are on
// the files themselves, so an open through another name of the same file (a
// hard link in a save's folder or a snapshot) counts too; linking, listing
// and examining a file open nothing.

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <sys/inotify.h>
#include <unistd.h>

namespace velmora::test
{

class FileOpens
{
public:
    explicit FileOpens(const std::filesystem::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (fd_ >= 0 && entry.is_regular_file())
            {
                const int watch = ::inotify_add_watch(fd_, entry.path().c_str(), IN_OPEN);
                if (watch < 0)
                    unwatched_ = true;
                names_[watch] = entry.path().lexically_relative(folder).string();
            }
    }
    ~FileOpens()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileOpens(const FileOpens&) = delete;
    FileOpens& operator=(const FileOpens&) = delete;

    // False when a file could not be watched: then an empty answer proves nothing.
    bool watching() const { return fd_ >= 0 && !unwatched_ && !names_.empty(); }

    // The files opened so far, by their paths inside the folder.
    std::set<std::string> opened()
    {
        alignas(inotify_event) char buffer[16 * 1024];
        for (ssize_t length; (length = ::read(fd_, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < length;)
            {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_OPEN) != 0 && names_.contains(event->wd))
                    opened_.insert(names_.at(event->wd));
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return opened_;
    }

private:
    int fd_ = -1;
    bool unwatched_ = false;
    std::map<int, std::string> names_;
    std::set<std::string> opened_;
};

} // namespace velmora::test
