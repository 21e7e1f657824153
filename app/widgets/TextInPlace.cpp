#include "app/widgets/TextInPlace.h"

#include <algorithm>
#include <string>

namespace velmora::app
{
namespace
{

// The editor's positions count characters, not bytes.
std::u32string charactersOf(const juce::String& text)
{
    std::u32string characters;
    characters.reserve(static_cast<std::size_t>(text.length()));
    for (auto p = text.getCharPointer(); !p.isEmpty();)
        characters.push_back(static_cast<char32_t>(p.getAndAdvance()));
    return characters;
}

// Where a position of the old text lies in the new one: what comes before
// the changed stretch stays, what comes after moves with it.
class TextChange
{
public:
    TextChange(const juce::String& before, const juce::String& after)
    {
        const auto a = charactersOf(before), b = charactersOf(after);
        const std::size_t shorter = std::min(a.size(), b.size());
        std::size_t start = 0;
        while (start < shorter && a[start] == b[start])
            ++start;
        std::size_t end = 0;
        while (end < shorter - start && a[a.size() - 1 - end] == b[b.size() - 1 - end])
            ++end;
        changedFrom_ = static_cast<int>(start);
        oldChangedTo_ = static_cast<int>(a.size() - end);
        newChangedTo_ = static_cast<int>(b.size() - end);
    }

    int moved(int position) const
    {
        if (position <= changedFrom_)
            return position;
        if (position >= oldChangedTo_)
            return position + newChangedTo_ - oldChangedTo_;
        return std::min(position, newChangedTo_);
    }

private:
    int changedFrom_ = 0;
    int oldChangedTo_ = 0;
    int newChangedTo_ = 0;
};

juce::Viewport* viewportOf(juce::TextEditor& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* viewport = dynamic_cast<juce::Viewport*>(child))
            return viewport;
    return nullptr;
}

} // namespace

void replaceTextInPlace(juce::TextEditor& editor, const juce::String& text)
{
    const auto before = editor.getText();
    if (before == text)
        return;
    const auto selection = editor.getHighlightedRegion();
    const int caret = editor.getCaretPosition();
    // The end the caret is not on: where a drag that goes on started.
    const int anchor = caret == selection.getStart() ? selection.getEnd() : selection.getStart();
    auto* viewport = viewportOf(editor);
    const auto view = viewport != nullptr ? viewport->getViewPosition() : juce::Point<int>();

    const TextChange change(before, text);
    editor.setText(text, false);
    editor.setCaretPosition(change.moved(anchor));
    editor.setHighlightedRegion(juce::Range<int>::between(change.moved(anchor), change.moved(caret)));
    // Setting the text and the caret scrolled to the caret; the person's view goes back.
    if (viewport != nullptr)
        viewport->setViewPosition(view);
}

} // namespace velmora::app
