// Projects that launches ask for while a question or dialog shows: none is
// handled inside another, the newest waiting one replaces older ones, and it
// is handled once the dialog has closed.
#include <gtest/gtest.h>

#include "app/window/LaunchQueue.h"
#include "tests/support/Deadlines.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace velmora::app
{
namespace
{

juce::File project(const char* name)
{
    return juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(name);
}

TEST(LaunchQueue, RequestsWaitForTheDialogAndTheNewestReplacesOlderOnes)
{
    const juce::ScopedJuceInitialiser_GUI framework; // the queue looks again on a timer
    bool dialog = false;
    int depth = 0, deepest = 0;
    std::vector<juce::String> opened;
    std::unique_ptr<LaunchQueue> queue;
    queue = std::make_unique<LaunchQueue>(
        [&](const juce::File& file) {
            deepest = std::max(deepest, ++depth);
            opened.push_back(file.getFileName());
            if (file.getFileName() == "asks.vltavuno")
            {
                // What the modal loop of its question dispatches before the answer.
                dialog = true;
                for (int i = 0; i < 1500; ++i)
                    queue->request(project("older.vltavuno"));
                queue->request(project("newest.vltavuno"));
                dialog = false;
            }
            --depth;
        },
        [&] { return dialog; });

    queue->request(project("asks.vltavuno"));
    EXPECT_EQ(opened, (std::vector<juce::String> { "asks.vltavuno", "newest.vltavuno" }));
    EXPECT_EQ(deepest, 1) << "no request is handled inside another";
    EXPECT_FALSE(queue->waiting().has_value());

    // A dialog of the window's own keeps requests waiting until it closes.
    dialog = true;
    queue->request(project("first.vltavuno"));
    queue->request(project("second.vltavuno"));
    EXPECT_EQ(opened.size(), 2u);
    ASSERT_TRUE(queue->waiting().has_value());
    EXPECT_EQ(queue->waiting()->getFileName(), "second.vltavuno");
    dialog = false;
    EXPECT_TRUE(velmora::test::waitUntil([&] { return opened.size() >= 3; }, std::chrono::seconds(10),
                                         [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(10); }));
    EXPECT_EQ(opened.back(), "second.vltavuno");
    EXPECT_EQ(opened.size(), 3u);
    EXPECT_FALSE(queue->waiting().has_value());
}

} // namespace
} // namespace velmora::app
