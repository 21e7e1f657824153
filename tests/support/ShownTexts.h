#pragma once
// A place's own record of what it showed (app/presentation/ShownRecord.h), read
// as the texts in order with how long each stood. A test that checks an order
// of texts reads this instead of polling the place: a text that stood for less
// than a poll is still in the record, and so is a blank between two texts.
//
//     const auto from = rail.statusRecord().shown().size();
//     ... act, wait ...
//     const ShownTexts said(rail.statusRecord(), from);
//     EXPECT_TRUE(said.texts().inOrder({ "Ready. Refinement complete.", "This EQ is ready." })) << said;

#include "app/presentation/ShownRecord.h"
#include "tests/support/History.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::test
{

class ShownTexts
{
public:
    // The texts shown from the record's entry `from` on.
    explicit ShownTexts(const app::ShownRecord& record, std::size_t from = 0)
    {
        const auto now = juce::Time::getMillisecondCounter();
        for (std::size_t i = from; i < record.shown().size(); ++i)
        {
            texts_.note(record.shown()[i].text);
            stood_.push_back(record.stoodMs(i, now));
        }
    }

    const History<std::string>& texts() const { return texts_; }

    // The shortest time `text` stood whenever it was shown; 0 when it never was.
    std::uint64_t shortestStand(const std::string& text) const
    {
        std::uint64_t shortest = 0;
        bool seen = false;
        for (std::size_t i = 0; i < texts_.values().size(); ++i)
            if (texts_.values()[i] == text && (!seen || stood_[i] < shortest))
            {
                shortest = stood_[i];
                seen = true;
            }
        return shortest;
    }

    // Whether the place went blank between its first text and its last.
    bool blankBetweenTexts() const
    {
        const auto& values = texts_.values();
        for (std::size_t i = 1; i + 1 < values.size(); ++i)
            if (values[i].empty())
                return true;
        return false;
    }

    friend std::ostream& operator<<(std::ostream& out, const ShownTexts& shown)
    {
        out << "shown:";
        for (std::size_t i = 0; i < shown.texts_.values().size(); ++i)
            out << "\n  \"" << shown.texts_.values()[i] << "\" for " << shown.stood_[i] << " ms";
        return out;
    }

private:
    History<std::string> texts_;
    std::vector<std::uint64_t> stood_;
};

} // namespace velmora::test
