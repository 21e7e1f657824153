/*
 * Shows a side rail of guidance: a painted header, step progress and kicker above read-only
 * editors for the headline, the body with the latest status, and the graph's status. Setters store
 * what changed, then call updateText() to compose the editors' texts and resized() to place them.
 * That order matters, because resized() measures the text the editors already hold. Path breaks
 * depend on the rail's width, so resized() first runs updateText() again when the width has
 * changed. A shared newView flag tells the next updateText() whether to start the texts at their
 * top or keep the reader's place.
 */
#include "app/widgets/GuideRail.h"

#include "app/widgets/PathBreaks.h"
#include "app/widgets/TextInPlace.h"
#include "core/files/FileReplacement.h"
#include "platform/UserDataFolder.h"

#include <algorithm>
#include <cmath>

namespace velmora::app
{
namespace
{

const juce::Colour railBackground(0xff12171d);
const juce::Colour divider(0xff28313a);
const juce::Colour velmoraBlue(0xff306ec1);
const juce::Colour mutedText(0xff68737e);
const juce::Colour bodyText(0xff929da8);
const juce::Colour headlineText(0xfff2f5f7);
const juce::Colour linkText(0xffc5cdd5);
const juce::Colour linkTextActive(0xff8fc6ff);
const char* const railTitle = "VELMORA GUIDE";

// One single-precision step above 15 and 30: the sizes the rail's texts use.
const float bodyFontHeight = std::nextafter(15.0f, 16.0f);
const float headlineFontHeight = std::nextafter(30.0f, 31.0f);

juce::String utf8(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), int(text.size()));
}

void styleReadOnlyText(juce::TextEditor& editor, float fontHeight, juce::Colour colour)
{
    editor.setMultiLine(true, true);
    editor.setReadOnly(true);
    editor.setScrollbarsShown(true);
    editor.setCaretVisible(false);
    editor.setPopupMenuEnabled(true);
    editor.setFont(juce::Font(fontHeight));
    editor.setColour(juce::TextEditor::textColourId, colour);
    // The editors draw no background or outline of their own, so the rail's fill shows through.
    editor.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    editor.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    editor.setIndents(0, 0);
}

// Sets an editor's text only when it changed. A text of the view the person
// is reading keeps their scroll position and selection; another view starts
// at its top.
void showText(juce::TextEditor& editor, const juce::String& text, bool newView)
{
    if (!newView)
    {
        replaceTextInPlace(editor, text);
        return;
    }
    if (editor.getText() == text)
        return;
    editor.setText(text, false);
    editor.moveCaretToTop(false);
}

// The height `text` takes when word-wrapped to `width`, rounded to the nearest pixel. The colour
// does not affect it. Callers add a few pixels, since an editor may need slightly more than this
// layout reports.
int layoutHeight(const juce::String& text, const juce::Font& font, juce::Colour colour, float width)
{
    juce::AttributedString attributed;
    attributed.setWordWrap(juce::AttributedString::byWord);
    attributed.append(text, font, colour);
    juce::TextLayout layout;
    layout.createLayout(attributed, width);
    return juce::roundToInt(layout.getHeight());
}

// The width the body and graph texts wrap to in a rail `railWidth` wide:
// its margins, and the editor's scroll bar.
float wrappedWidth(int railWidth)
{
    // A rail 300 wide gives 300 - 48 - 16 = 236. The floor of 17 keeps the result at 1 or more,
    // however narrow the rail is.
    return float(std::max(railWidth - (railWidth >= 290 ? 48 : 40), 17) - 16);
}

// The height of at most `room` at which an editor shows whole lines: one
// that scrolls never shows its last line cut in half.
int wholeLines(const juce::TextEditor& editor, int room)
{
    const int frame = editor.getBorder().getTopAndBottom() + editor.getTopIndent();
    const float line = editor.getFont().getHeight();
    const float lines = std::floor(float(std::max(room - frame, 0)) / line);
    return std::min(room, frame + int(std::ceil(lines * line)));
}

juce::String twoDigits(std::size_t n)
{
    return juce::String(juce::int64(n)).paddedLeft('0', 2);
}

} // namespace

void GuideRail::InlineAction::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const int w = getWidth(), h = getHeight();
    g.setColour((highlighted || down) ? linkTextActive : linkText);
    g.setFont(juce::Font(14.4f));
    // The 14 pixels trimmed on the right keep the text clear of the small downward triangle drawn
    // there.
    g.drawText(getButtonText(), getLocalBounds().withTrimmedRight(14), juce::Justification::centredLeft, true);
    juce::Path triangle;
    triangle.addTriangle(float(w - 11), float(h) / 2 - 2, float(w - 5), float(h) / 2 - 2, float(w - 8),
                         float(h) / 2 + 2);
    g.fillPath(triangle);
    if (hasKeyboardFocus(true))
        g.fillRect(0, h - 2, w, 1);
}

GuideRail::GuideRail()
{
    styleReadOnlyText(bodyEditor, bodyFontHeight, bodyText);
    styleReadOnlyText(graphEditor, bodyFontHeight, bodyText);
    styleReadOnlyText(headlineEditor, headlineFontHeight, headlineText);
    // resized() measures the headline at the full content width and gives it all the height it
    // needs, so no scroll bar or border may take part of that width.
    headlineEditor.setScrollbarsShown(false);
    headlineEditor.setBorder(juce::BorderSize<int>(0));

    markerFile = juce::File(juce::String::fromUTF8(
        (platform::userAppDataFolder() / "hide-graph-help").string().c_str()));
    // The marker file's existence alone is the remembered choice; its content is not read here.
    dontShowAgain.setToggleState(markerFile.existsAsFile(), juce::dontSendNotification);

    detailsButton.onClick = [this] {
        detailsExpanded = !detailsExpanded;
        // Expanding or collapsing counts as a new view, so the changed text is shown from its top.
        newView = true;
        updateText();
        resized();
    };
    dontShowAgain.onClick = [this] { dontShowAgainClicked(); };

    addAndMakeVisible(headlineEditor);
    addAndMakeVisible(bodyEditor);
    addAndMakeVisible(graphEditor);
    // Added hidden: resized() decides when these two buttons are visible.
    addChildComponent(detailsButton);
    addChildComponent(dontShowAgain);
    headlineEditor.setComponentID("guideHeadline");
    bodyEditor.setComponentID("guideBody");
    graphEditor.setComponentID("guideGraphStatus");
    detailsButton.setComponentID("guideDetails");
    dontShowAgain.setComponentID("guideDontShowAgain");
}

GuideRail::~GuideRail() = default;

void GuideRail::setPresentation(guidepresentation::GuidePresentation newPresentation)
{
    // The owner passes the presentation on every refresh; the same one would
    // lay out and paint the same texts again.
    if (newPresentation == presentation)
        return;
    // Only a new kicker or headline makes a new view. A change of body, details or step alone
    // keeps the details open and the reader's place. The comparison has to come before the move
    // below overwrites the old presentation.
    if (newPresentation.kicker != presentation.kicker || newPresentation.headline != presentation.headline)
    {
        detailsExpanded = false;
        newView = true;
    }
    presentation = std::move(newPresentation);
    updateText();
    resized();
    repaint();
}

void GuideRail::setGraphVisible(bool isGraphShown, bool isTargetEditing)
{
    if (isGraphShown == graphShown && isTargetEditing == targetEditing)
        return;
    // Zoom help belongs to the graph state it was opened in, and its wording differs for target
    // editing, so a change of either closes it.
    zoomHelpShown = false;
    graphShown = isGraphShown;
    targetEditing = isTargetEditing;
    updateText();
    resized();
}

// `force` overrides a ticked "don't show again" box, but not a hidden graph.
void GuideRail::showZoomHelp(bool force)
{
    if (!graphShown || (!force && dontShowAgain.getToggleState()))
        return;
    zoomHelpShown = true;
    updateText();
    resized();
}

void GuideRail::setGraphStatus(const juce::String& status)
{
    replaceText(graphStatus, status);
}

void GuideRail::setLatestStatus(const juce::String& status)
{
    replaceText(latestStatus, status);
}

void GuideRail::setNotice(const juce::String& text)
{
    replaceText(notice, text);
}

// `shown` refers to one of the rail's own text members, so assigning it is what updateText() then
// picks up. An unchanged text returns early and costs no layout.
void GuideRail::replaceText(juce::String& shown, const juce::String& text)
{
    if (text == shown)
        return;
    shown = text;
    updateText();
    resized();
    repaint();
}

void GuideRail::dontShowAgainClicked()
{
    markerFile.getParentDirectory().createDirectory();
    if (dontShowAgain.getToggleState())
    {
        // Not remembered when it fails: the help shows again next time.
        core::replaceFileIfPossible(markerFile.getFullPathName().toStdString(), "1");
        // This hides the box along with the help, since resized() shows them together. Unticking
        // leaves the help open.
        zoomHelpShown = false;
    }
    else
        markerFile.deleteFile();
    updateText();
    resized();
}

void GuideRail::updateText()
{
    // A notice covers the latest status without erasing it; setting an empty notice brings the
    // status back.
    const auto& shownStatus = notice.isNotEmpty() ? notice : latestStatus;
    const auto status = guidepresentation::shortenLatestStatus(shownStatus.toStdString());
    // Details are offered when the status had to be shortened or the presentation brings some of
    // its own.
    hasDetails = status.shortText != status.full || !presentation.details.empty();
    const auto now = juce::Time::getMillisecondCounter();
    statusRecord_.show(status.shortText, now);
    headlineRecord_.show(presentation.headline, now);

    auto body = utf8(presentation.body);
    // A status that merely repeats the body is left out, so the same sentence does not appear
    // twice.
    if (!status.shortText.empty() && status.shortText != presentation.body)
        body += "\n\n" + utf8(detailsExpanded ? status.full : status.shortText);
    if (detailsExpanded && !presentation.details.empty())
        body += "\n\n" + utf8(presentation.details);
    detailsButton.setButtonText(detailsExpanded ? "Hide details" : "Details");

    auto graphText = graphStatus;
    if (zoomHelpShown)
        graphText += juce::String("\n\nZOOM & PAN\nScroll or pinch to zoom. Shift-drag to pan. Double-click to restore ")
                   + (targetEditing ? "the target-centred view.\nDrag the target curve to edit it. Reset target "
                                      "changes the curve, not your zoom."
                                    : "the full view.");

    // Recorded for resized(), which rebuilds the texts only when the width differs from this one.
    textsBrokenFor = getWidth();
    const float width = wrappedWidth(textsBrokenFor);
    showText(headlineEditor, utf8(presentation.headline), newView);
    showText(bodyEditor, breakPathsAtSeparators(body, bodyEditor.getFont(), width), newView);
    showText(graphEditor, breakPathsAtSeparators(graphText, graphEditor.getFont(), width), newView);
    // Cleared only after all three editors have used it, so later refreshes keep the reader's
    // place.
    newView = false;
}

void GuideRail::resized()
{
    if (getWidth() != textsBrokenFor)
        updateText();
    const int W = getWidth(), H = getHeight();
    const bool wide = W >= 290;
    const int x = wide ? 24 : 20;
    const int margin = wide ? 48 : 40;
    const int contentW = std::max(W - margin, 1);

    const int headlineH = layoutHeight(headlineEditor.getText(), headlineEditor.getFont(), headlineText, float(contentW));
    headlineEditor.setBounds(x, 96, contentW, headlineH + 8);

    // The graph text starts at 52% of the height, but at least 100 pixels below the body's top at
    // headlineH + 122. With H = 500 and headlineH = 70, 260 gives way to 292.
    const int splitY = std::max(H * 52 / 100, headlineH + 222);
    const bool graphBoxShown = graphShown && !(detailsExpanded && presentation.kicker == "ENGINEERING");
    const int bottom = graphBoxShown ? splitY : H - 12;

    // 134 is the body's offset of 122 plus a gap of 12, and 34 makes room for the details button.
    // With bottom = 416 and headlineH = 70, the room is 212, or 178 with the button: the body then
    // ends by 370 and the button spans 376 to 402.
    const int bodyMax = wholeLines(bodyEditor, std::max(0, bottom - headlineH - (hasDetails ? 34 : 0) - 134));
    const int bodyH = std::min(layoutHeight(bodyEditor.getText(), bodyEditor.getFont(), bodyText, wrappedWidth(W))
                                   + 12,
                               bodyMax);
    bodyEditor.setBounds(x, headlineH + 122, contentW, bodyH);

    detailsButton.setVisible(hasDetails);
    detailsButton.setBounds(x, headlineH + bodyH + 128, 100, 26);

    graphEditor.setVisible(graphBoxShown);
    dontShowAgain.setVisible(graphBoxShown && zoomHelpShown);
    if (graphBoxShown)
    {
        // The 30 pixels held back while zoom help shows leave a gap of at least 6 above the box,
        // which starts at H - 36.
        graphEditor.setBounds(x, splitY, contentW,
                              wholeLines(graphEditor, std::max(0, H - splitY - 12 - (zoomHelpShown ? 30 : 0))));
        dontShowAgain.setBounds(x, H - 36, contentW, 26);
    }
}

void GuideRail::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&)
{
    // The rail does not scroll, and the wheel stops here rather than moving
    // the page behind it.
    repaint();
}

void GuideRail::paint(juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    const bool wide = W >= 290;
    const int x = wide ? 24 : 20;
    const int contentW = std::max(W - (wide ? 48 : 40), 0);

    g.fillAll(railBackground);
    g.setColour(divider.withAlpha(0.75f));
    g.fillRect(0, 0, 1, H);

    const juce::Rectangle<int> header(x, 22, contentW, 16);
    g.setColour(velmoraBlue.brighter(0.35f));
    g.setFont(juce::Font(12.6f, juce::Font::bold));
    g.drawText(railTitle, header, juce::Justification::centredLeft, false);

    // Both numbers count from one, and n is at least 1, so the division and the unsigned n - 1
    // below are sound even without steps.
    const std::size_t n = stepCount();
    const std::size_t current = currentStepNumber();
    if (presentation.showStepProgress)
    {
        g.setColour(mutedText);
        g.setFont(juce::Font(12.6f));
        g.drawText(stepCounter(), header, juce::Justification::centredRight, false);

        // Segments share the width left after gaps of 5: for a content width of 252 and 5 steps,
        // (252 - 20) / 5 = 46.4. Many steps in a narrow rail stop shrinking at 2 pixels each.
        const float segment = std::max((float(contentW) - 5.0f * float(n - 1)) / float(n), 2.0f);
        for (std::size_t i = 1; i <= n; ++i)
        {
            const float height = i == current ? 4.0f : 2.0f;
            if (i == current)
                g.setColour(velmoraBlue);
            else if (i < current)
                g.setColour(velmoraBlue.withAlpha(0.52f));
            else
                g.setColour(divider.withAlpha(0.65f));
            g.fillRoundedRectangle(float(x) + float(i - 1) * (segment + 5.0f), 51.0f, segment, height, height / 2);
        }
    }

    g.setColour(mutedText);
    g.setFont(juce::Font(12.6f, juce::Font::bold));
    g.drawText(kickerText(), x, 67, contentW, 16, juce::Justification::centredLeft, true);
}

std::size_t GuideRail::stepCount() const
{
    return std::max<std::size_t>(presentation.steps.size(), 1);
}

// Capped at the step count, so an index past the end shows as the last step: index 7 of 5 steps
// gives 5.
std::size_t GuideRail::currentStepNumber() const
{
    return std::min(presentation.currentStep + 1, stepCount());
}

juce::String GuideRail::stepCounter() const
{
    return twoDigits(currentStepNumber()) + " / " + twoDigits(stepCount());
}

juce::String GuideRail::kickerText() const
{
    if (!presentation.showStepProgress)
        return utf8(presentation.kicker);
    // Returning here also keeps size() - 1 below from wrapping round on an empty list.
    if (presentation.steps.empty())
        return {};
    return utf8(presentation.steps[std::min(presentation.steps.size() - 1, presentation.currentStep)].label)
        .toUpperCase();
}

// The strings paint() draws itself, outside the child editors and buttons. Its conditions have to
// follow those in paint(), or the list no longer matches the picture.
juce::StringArray GuideRail::paintedTexts() const
{
    juce::StringArray texts { railTitle };
    if (presentation.showStepProgress)
        texts.add(stepCounter());
    texts.add(kickerText());
    return texts;
}

} // namespace velmora::app
