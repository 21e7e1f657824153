#pragma once
// The calls that put a write on the disk, as this process makes them: every
// fsync, fdatasync and syncfs with the path its descriptor names, and every
// rename with both paths. The test binary defines those functions itself
// (FileSyncRecorder.cpp), passing each call on to the system's, so the
// project's own code is recorded as it runs.

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::app::testing
{

struct FileSyncCall
{
    enum class Kind { sync, syncFileSystem, rename };
    Kind kind = Kind::sync;
    std::filesystem::path path;  // synced, or renamed from
    std::filesystem::path to;    // renamed to
};

// Records while it lives; one at a time.
class FileSyncRecording
{
public:
    FileSyncRecording();
    ~FileSyncRecording();
    FileSyncRecording(const FileSyncRecording&) = delete;
    FileSyncRecording& operator=(const FileSyncRecording&) = delete;

    std::vector<FileSyncCall> calls() const;
};

// While it lives, an fsync of the folder `folder` fails with EIO, as a disk
// that fails under a rename does; one at a time.
class FolderSyncRefusal
{
public:
    explicit FolderSyncRefusal(std::filesystem::path folder);
    ~FolderSyncRefusal();
    FolderSyncRefusal(const FolderSyncRefusal&) = delete;
    FolderSyncRefusal& operator=(const FolderSyncRefusal&) = delete;
};

} // namespace velmora::app::testing
