#pragma once

// minizip's file access over a stream the caller opened itself, so the
// archive read or written is exactly the file the caller checked (minizip's
// own would open the path again, following links).

#include <minizip/ioapi.h>

#include <cstdio>

namespace velmora::app {

// File functions for zipOpen2_64 and unzOpen2_64, to which the FILE* is then
// given in place of a path; the stream is closed with the archive. While
// *syncOnClose is true (when given), the file's bytes reach the disk before
// the close reports success; an archive being abandoned needs no sync.
zlib_filefunc64_def zipFileFunctions(const bool* syncOnClose = nullptr);

}  // namespace velmora::app
