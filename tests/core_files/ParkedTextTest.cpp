// A parked text is read-only under every name it is given, and what is read
// back or named again counts only while it is the text parked.

#include "core/files/ParkedText.h"

#include "core/evidence/Sha256.h"
#include "tests/core_evidence/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace velmora::core {
namespace {

namespace fs = std::filesystem;

// Each case parks the text in a fresh folder, names it, changes it through that name, then asks
// for a second name and for the bytes. Both requests must fail once the change is in, because the
// name and the parked object are the same file.
TEST(ParkedText, ItsNamesAreReadOnlyAndAChangedTextIsRefused) {
    const std::string text(300000, 'p');
    const struct {
        const char* what;
        std::function<void(const fs::path&)> change;  // through a name, as another program could
    } cases[] = {
        {"kept", [](const fs::path&) {}},
        {"changed within", [](const fs::path& name) { fs::permissions(name, fs::perms::owner_write, fs::perm_options::add);
                                                       // The length stays at 300000 bytes, so the size
                                                       // alone does not give this change away.
                                                       testing::writeBytes(name, std::string(300000, 'q')); }},
        {"cut short", [](const fs::path& name) { fs::permissions(name, fs::perms::owner_write, fs::perm_options::add);
                                                 fs::resize_file(name, 1000); }},
        {"grown", [](const fs::path& name) { fs::permissions(name, fs::perms::owner_write, fs::perm_options::add);
                                             // One byte past the 300000 parked, all of which stay
                                             // as they were, so a reader that stops at the
                                             // expected length would miss it.
                                             fs::resize_file(name, 300001); }},
    };
    for (const auto& c : cases) {
        testing::TempFolder folder;
        const auto parked = ParkedText::park(folder.path() / "parked", text, sha256(text));
        ASSERT_NE(parked, nullptr) << "this file system makes unnamed files that can be named";
        EXPECT_TRUE(fs::is_empty(folder.path() / "parked")) << "no name until one is given";
        const fs::path name = folder.path() / "named.json";
        ASSERT_TRUE(parked->linkTo(name));
        struct stat status {};
        ::lstat(name.c_str(), &status);
        // The mode is read before the change runs, since the changing cases add owner write to
        // this same file.
        EXPECT_EQ(status.st_mode & 07777, 0444u) << c.what;
        c.change(name);
        const bool kept = std::string(c.what) == "kept";
        EXPECT_EQ(parked->linkTo(folder.path() / "named again.json"), kept) << "a name only for the text parked";
        if (kept) EXPECT_EQ(parked->read(), text);
        else EXPECT_THROW(parked->read(), std::runtime_error) << c.what;
    }
}

}  // namespace
}  // namespace velmora::core
