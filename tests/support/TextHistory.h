#pragma once
// Every text a label or text editor showed, in order, recorded the moment it
// is set: the component's text value is pointed at a source that keeps each
// new text (the framework writes every setText through that value). A test
// attaches it before acting, waits on state that stays true, then checks the
// texts the person was shown, even ones a later step replaced.
//
//     auto headlines = TextHistory::of(guideHeadline);
//     ... act, wait ...
//     EXPECT_TRUE(headlines.inOrder({ "Measuring Left", "Measuring Right" })) << headlines;

#include "tests/support/History.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::test
{

class TextHistory
{
public:
    static TextHistory of(juce::Label& label) { return TextHistory(label.getTextValue(), label.getText()); }
    static TextHistory of(juce::TextEditor& editor) { return TextHistory(editor.getTextValue(), editor.getText()); }

    const History<juce::String>& texts() const { return source_->texts; }
    bool contains(const juce::String& text) const { return texts().contains(text); }
    bool inOrder(std::initializer_list<juce::String> expected) const { return texts().inOrder(expected); }

    friend std::ostream& operator<<(std::ostream& out, const TextHistory& history) { return out << history.texts(); }

private:
    // Holds the component's text; the component keeps it alive as long as it lives.
    struct RecordingSource : juce::Value::ValueSource
    {
        explicit RecordingSource(const juce::String& text) : value(text) { texts.note(text); }

        juce::var getValue() const override { return value; }
        void setValue(const juce::var& newValue) override
        {
            if (newValue.equalsWithSameType(value))
                return;
            value = newValue;
            texts.note(newValue.toString());
            sendChangeMessage(false);
        }

        juce::var value;
        History<juce::String> texts;
    };

    TextHistory(juce::Value& text, const juce::String& current) : source_(new RecordingSource(current))
    {
        text.referTo(juce::Value(source_.get()));
    }

    juce::ReferenceCountedObjectPtr<RecordingSource> source_;
};

} // namespace velmora::test
