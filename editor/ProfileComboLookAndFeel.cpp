#include "ThornvelleAudioProcessorEditor.h"

ThornvelleAudioProcessorEditor::ProfileComboLookAndFeel::ProfileComboLookAndFeel()
{
    // A plain light menu: white, black text, the system blue for the item
    // under the mouse (and the profile in use when the menu opens).
    setColour(juce::PopupMenu::backgroundColourId, menuBackground());
    setColour(juce::PopupMenu::textColourId, menuText());
    setColour(juce::PopupMenu::highlightedBackgroundColourId, menuHighlight());
    setColour(juce::PopupMenu::highlightedTextColourId, menuHighlightedText());
}

juce::Font ThornvelleAudioProcessorEditor::ProfileComboLookAndFeel::getPopupMenuFont()
{
    return juce::Font(13.0f, juce::Font::plain);
}

void ThornvelleAudioProcessorEditor::ProfileComboLookAndFeel::getIdealPopupMenuItemSize(
    const juce::String& text, bool isSeparator, int standardMenuItemHeight, int& idealWidth,
    int& idealHeight)
{
    juce::LookAndFeel_V4::getIdealPopupMenuItemSize(text, isSeparator, standardMenuItemHeight,
                                                    idealWidth, idealHeight);
    idealWidth = juce::jmax(idealWidth, 96);
    idealHeight = isSeparator ? 4 : 18;
}

bool ThornvelleAudioProcessorEditor::ProfileComboLookAndFeel::
    shouldPopupMenuScaleWithTargetComponent(const juce::PopupMenu::Options&)
{
    // A menu the size of the editor's scale would be huge at 2x and tiny at
    // 0.75x; twenty short names read best at the system size.
    return false;
}

void ThornvelleAudioProcessorEditor::ProfileComboLookAndFeel::drawComboBox(juce::Graphics&, int,
                                                                           int, bool, int, int, int,
                                                                           int, juce::ComboBox&)
{
    // The editor paints the chosen profile's name itself.
}

juce::Font ThornvelleAudioProcessorEditor::ProfileComboLookAndFeel::getComboBoxFont(juce::ComboBox&)
{
    return juce::Font(1.0f, juce::Font::plain);
}
