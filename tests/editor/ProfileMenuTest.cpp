#include "EditorTestSupport.h"

#include <dlfcn.h>

namespace
{
// A bare X server has no window manager, so some atoms JUCE sets on a new
// window do not exist; a host keeps such protocol errors from ending the
// process, and so does this test before the menu window opens.
void ignoreXErrorsLikeAHost()
{
    static const bool done = []
    {
        void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (x11 == nullptr)
            return false;
        using ErrorHandler = int (*)(void*, void*);
        if (auto setHandler =
                reinterpret_cast<ErrorHandler (*)(ErrorHandler)>(dlsym(x11, "XSetErrorHandler")))
            setHandler([](void*, void*) { return 0; });
        return true;
    }();
    juce::ignoreUnused(done);
}

using Lnf = ThornvelleAudioProcessorEditor::ProfileComboLookAndFeel;

// The popup window JUCE puts on the desktop for a menu.
juce::Component* openMenuWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = desktop.getComponent(i); c != nullptr && c->getName() == "menu")
            return c;
    return nullptr;
}

bool near(juce::Colour a, juce::Colour b, int tolerance = 6)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance &&
           std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

// The darkest and the lightest pixel of a row band, by brightness.
std::pair<juce::Colour, juce::Colour> extremes(const juce::Image& image, juce::Rectangle<int> band)
{
    juce::Colour darkest = juce::Colours::white, lightest = juce::Colours::black;
    for (int y = band.getY(); y < band.getBottom(); ++y)
        for (int x = band.getX(); x < band.getRight(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            if (c.getBrightness() < darkest.getBrightness())
                darkest = c;
            if (c.getBrightness() > lightest.getBrightness())
                lightest = c;
        }
    return {darkest, lightest};
}
} // namespace

using ProfileMenuTest = EditorFixture;

// The menu is a window of its own and draws with the look-and-feel it was
// given, so its colours must come from there, whatever the box says.
TEST_F(ProfileMenuTest, MenuIsWhiteWithBlackTextAndTheCurrentProfileInBlue)
{
    if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no X display";
    ignoreXErrorsLikeAHost();
    parameter("pedalAProfile").setValueNotifyingHost(3.0f / 19.0f); // DUEL
    auto& box = EditorTestAccess::profileBox(*editor, 0);
    ASSERT_EQ(box.getSelectedId(), 4);

    // The window opens at once; it is photographed before the message loop
    // runs, since without a window of this process in front the menu
    // closes itself on its first tick.
    box.showPopup();
    auto* menu = openMenuWindow();
    ASSERT_NE(menu, nullptr) << "the profile menu did not open";
    const auto shot = menu->createComponentSnapshot(menu->getLocalBounds());

    // Items are 18 high under a border; the one in use (index 3) is
    // highlighted when the menu opens.
    const int border = box.getLookAndFeel().getPopupMenuBorderSizeWithOptions({});
    auto itemBand = [&](int index)
    {
        return juce::Rectangle<int>(border + 2, border + index * 18 + 1,
                                    shot.getWidth() - 2 * border - 4, 16);
    };
    EXPECT_TRUE(
        near(shot.getPixelAt(shot.getWidth() - border - 2, border + 9), Lnf::menuBackground()))
        << shot.getPixelAt(shot.getWidth() - border - 2, border + 9).toDisplayString(true);

    const struct
    {
        int index;
        juce::Colour background, text;
    } items[] = {{0, Lnf::menuBackground(), Lnf::menuText()},
                 {3, Lnf::menuHighlight(), Lnf::menuHighlightedText()},
                 {7, Lnf::menuBackground(), Lnf::menuText()}};
    for (const auto& item : items)
    {
        SCOPED_TRACE("item " + std::to_string(item.index));
        const auto band = itemBand(item.index);
        // The right end of an item is plain background; its text is the
        // colour furthest from it.
        const auto background = shot.getPixelAt(band.getRight() - 2, band.getCentreY());
        EXPECT_TRUE(near(background, item.background)) << background.toDisplayString(true);
        const auto [darkest, lightest] = extremes(shot, band);
        const auto text = item.text == juce::Colours::white ? lightest : darkest;
        EXPECT_TRUE(near(text, item.text, 40)) << text.toDisplayString(true);
    }

    juce::PopupMenu::dismissAllActiveMenus();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    EXPECT_EQ(openMenuWindow(), nullptr);
}
