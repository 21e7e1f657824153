/*
 * Settles whether a save must ask through early returns, cheapest test first: no regular file, an
 * unmoved identity, then equal bytes. What falls through is classed as the window's own copy or
 * another file, and questionText words that class. Every return past the first records the file
 * found there in seen.
 */
#include "app/project/SaveQuestion.h"

#include "core/files/FileContent.h"

namespace velmora::app {

SaveQuestion saveQuestionAt(const std::filesystem::path& written, const std::optional<SourceArchive>& source) {
    const std::optional<core::FileIdentity> now = core::regularFileAt(written);
    if (!now) return {};  // nothing to lose there; anything but a file is refused by the save itself
    const std::optional<std::string> digest = source ? source->digest.value() : std::nullopt;
    if (source && core::untouched(*now, source->file)) return {.seen = {now, digest}};
    std::optional<core::FileContent> content;
    // Unequal sizes rule out equal bytes, so the file is not read: 1000 bytes known and 1001 found
    // go straight to the question, with content left empty.
    if (digest && now->size == source->file.size) {
        content = core::contentAt(written);
        if (content && content->digest == *digest) return {.seen = {content->file, content->digest}};
    }
    // Either test is enough: a newer copy renamed over the path has another inode, while an
    // archive moved to a new name keeps its own.
    const bool own = source && (source->path == written || core::sameInode(*now, source->file));
    // Replaced on the person's word: what they were asked about, by its bytes where they were read.
    const core::SeenAtName asked = content ? core::SeenAtName{content->file, content->digest} : core::SeenAtName{now};
    return {.kind = own ? SaveQuestion::Kind::changedCopy : SaveQuestion::Kind::otherFile, .seen = asked};
}

std::string questionText(SaveQuestion::Kind kind, const std::string& fileName) {
    const std::string quoted = "\"" + fileName + "\"";
    const std::string choice = " Replace it with this workspace, or keep it and save under another name?";
    switch (kind) {
    case SaveQuestion::Kind::none:
        return {};
    case SaveQuestion::Kind::changedCopy:
        return quoted + " has changed since this window last opened or saved it: another program or computer may "
                        "have saved a newer copy." + choice;
    case SaveQuestion::Kind::otherFile:
        return quoted + " already exists and holds work this window has not opened." + choice;
    }
    return {};
}

}  // namespace velmora::app
