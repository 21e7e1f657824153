#pragma once
// Every value a status took, in order, for statuses that a later step of the
// application replaces by itself (the EQ's "Ready. Refinement complete." gives
// way to "This EQ is playing." one tick later). A test records the status at
// every step that can change it, waits on state that stays true, then checks
// the sequence instead of polling the status at one instant.
//
//     History<std::string> statuses;
//     waitFor([&] { statuses.note(eqStatus()); return eqReady(); });
//     EXPECT_TRUE(statuses.inOrder({ "Ready. Refinement complete.", "This EQ is playing." })) << statuses;

#include <algorithm>
#include <initializer_list>
#include <ostream>
#include <vector>

namespace velmora::test
{

template <typename T>
class History
{
public:
    // Records `value` when it differs from the last one recorded.
    void note(const T& value)
    {
        if (values_.empty() || !(values_.back() == value))
            values_.push_back(value);
    }

    void clear() { values_.clear(); }
    const std::vector<T>& values() const { return values_; }
    bool empty() const { return values_.empty(); }
    const T& last() const { return values_.back(); }

    bool contains(const T& value) const { return std::find(values_.begin(), values_.end(), value) != values_.end(); }

    // Whether some recorded value satisfies `test`.
    template <typename Test>
    bool any(Test test) const
    {
        return std::any_of(values_.begin(), values_.end(), test);
    }

    // Whether `expected` were recorded in this order, others possibly between them.
    bool inOrder(std::initializer_list<T> expected) const
    {
        auto at = values_.begin();
        for (const auto& value : expected)
        {
            at = std::find(at, values_.end(), value);
            if (at == values_.end())
                return false;
            ++at;
        }
        return true;
    }

    friend std::ostream& operator<<(std::ostream& out, const History& history)
    {
        out << "recorded:";
        for (const auto& value : history.values_)
            out << "\n  \"" << value << "\"";
        return out;
    }

private:
    std::vector<T> values_;
};

} // namespace velmora::test
