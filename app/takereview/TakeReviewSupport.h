#pragma once
// Small helpers shared by the take review's source files.

#include "app/widgets/TextInPlace.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

namespace velmora::app::takereviewsupport
{

// Texts are kept as UTF-8 standard strings, as the roster model and the text
// builders use them; widgets take JUCE texts.
inline juce::String text(const std::string& utf8)
{
    return juce::String::fromUTF8(utf8.data(), static_cast<int>(utf8.size()));
}

inline std::string utf8(const juce::String& s)
{
    return s.toStdString();
}

// Sets a label only when its text changes, so a refresh on every tick does
// not repaint it needlessly.
inline void setLabel(juce::Label& label, const std::string& utf8Text)
{
    const auto t = text(utf8Text);
    if (label.getText() != t)
        label.setText(t, juce::dontSendNotification);
}

// An editor's changed text keeps the reader's scroll position and selection.
inline void setEditor(juce::TextEditor& editor, const std::string& utf8Text)
{
    replaceTextInPlace(editor, text(utf8Text));
}

// The folder of saved averages inside a project.
inline constexpr const char* averagesFolder = "derived/capture-aggregates-v1";

} // namespace velmora::app::takereviewsupport
