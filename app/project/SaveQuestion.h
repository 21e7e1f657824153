#pragma once

// Whether a save may replace what stands at the name it will write, or asks
// the person first. It asks exactly when the file there holds bytes this
// window neither read nor wrote: another project, or a newer copy of its own.
// A change of metadata alone (a mode, an owner, an extended attribute, a hard
// link a backup added, the same bytes put back at the name) is no newer copy.
//
// What the window knows of the bytes is the archive it read or wrote last
// (SourceArchive): the file's identity, which costs one lstat to compare and
// settles the common case, and the digest of its bytes, which is compared
// only when the identity moved and the size did not.

#include "app/project/SourceArchive.h"
#include "core/files/FileReplacement.h"

#include <filesystem>
#include <optional>
#include <string>

namespace velmora::app {

struct SaveQuestion {
    enum class Kind {
        none,         // nothing there, or the bytes the window read or wrote: replaced without a word
        changedCopy,  // the window's own archive, holding other bytes now
        otherFile,    // another file, holding bytes the window never read
    };
    Kind kind = Kind::none;
    // What the save may replace, once the person agreed or nothing was asked;
    // whatever else reaches the name before the rename is kept.
    core::SeenAtName seen;
};

// The question before a save writes `written` (the archive's name with its
// extension; through a link, the file the link names), for a window whose
// archive read or written last is `source`.
SaveQuestion saveQuestionAt(const std::filesystem::path& written, const std::optional<SourceArchive>& source);

// The sentence that asks it, of the file named `fileName`; empty for none.
std::string questionText(SaveQuestion::Kind kind, const std::string& fileName);

}  // namespace velmora::app
