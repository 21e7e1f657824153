#pragma once
// Components found by their component id, as the tests drive them.

#include <juce_gui_basics/juce_gui_basics.h>

#include <stdexcept>
#include <string>

namespace velmora::test
{

// The component under `root` (or `root` itself) with this id, as a `T`;
// throws when there is none.
template <typename T = juce::Component>
T& child(juce::Component& root, const juce::String& id)
{
    const auto find = [&id](auto& self, juce::Component& c) -> juce::Component* {
        if (c.getComponentID() == id)
            return &c;
        for (auto* inner : c.getChildren())
            if (auto* found = self(self, *inner))
                return found;
        return nullptr;
    };
    auto* found = dynamic_cast<T*>(find(find, root));
    if (found == nullptr)
        throw std::runtime_error("No component " + id.toStdString());
    return *found;
}

} // namespace velmora::test
