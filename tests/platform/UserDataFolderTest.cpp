/*
 * Checks which data folder results from different settings of XDG_DATA_HOME and HOME. Each table
 * row is applied through scoped guards that put the earlier environment back before the next row.
 */
#include "platform/UserDataFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        // Copied at once, because a later setenv may invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    // Empty means the variable was unset, which differs from set to an empty string; the
    // destructor restores either state.
    std::optional<std::string> old_;
};

TEST(UserDataFolder, FollowsAbsoluteXdgDataHomeElseHome)
{
    struct Case
    {
        const char* xdg;
        const char* home;
        const char* expected;
    };
    // A null entry unsets the variable; relative, empty and unset values all fall back to HOME.
    const Case cases[] = {
        {"/data/x", "/home/a", "/data/x/Velmora Tavuno"},
        {"relative/x", "/home/a", "/home/a/.local/share/Velmora Tavuno"},
        {"", "/home/a", "/home/a/.local/share/Velmora Tavuno"},
        {nullptr, "/home/b", "/home/b/.local/share/Velmora Tavuno"},
    };
    for (const auto& c : cases)
    {
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(velmora::platform::userAppDataFolder().string(), c.expected) << (c.xdg ? c.xdg : "(unset)");
    }
}

} // namespace
