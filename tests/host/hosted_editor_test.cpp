// The editor of the built VST3, hosted through JUCE's own VST3 hosting in a
// real X window: opened, clicked with real pointer events, resized to its
// limits, photographed, and opened and closed a hundred times while audio
// runs. Needs an X server (the test script runs ctest under Xvfb) and the
// xdotool and ImageMagick programs; without them the test is skipped.
#include "AllocationCounter.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

namespace
{
// What a DAW does before it opens plug-in windows: make Xlib thread-safe
// (the plug-in's own message thread talks to the server too) and keep X
// protocol errors from ending the process. JUCE does both only for its own
// standalone applications. A bare Xvfb has no window manager, so some of
// the window-manager atoms JUCE asks about do not exist.
void prepareXlibLikeAHost()
{
    static const bool prepared = []
    {
        void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (x11 == nullptr)
            return false;
        if (auto initThreads = reinterpret_cast<int (*)()>(dlsym(x11, "XInitThreads")))
            initThreads();
        using ErrorHandler = int (*)(void*, void*);
        if (auto setHandler =
                reinterpret_cast<ErrorHandler (*)(ErrorHandler)>(dlsym(x11, "XSetErrorHandler")))
            setHandler([](void*, void*) { return 0; });
        return true;
    }();
    juce::ignoreUnused(prepared);
}

bool runs(const juce::StringArray& arguments)
{
    juce::ChildProcess process;
    return process.start(arguments, 0) && process.waitForProcessToFinish(20000) &&
           process.getExitCode() == 0;
}

void pumpMessages(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

juce::File screenshotFolder()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile)
        .getParentDirectory()
        .getChildFile("screenshots");
}

// The plug-in draws into its own X window, so only a grab of the X screen
// shows it; the host-side component snapshot would be blank.
juce::Image grabScreen(juce::Rectangle<int> area, const juce::String& saveAs)
{
    const auto full = screenshotFolder().getChildFile("screen.png");
    if (!runs({"import", "-silent", "-window", "root", full.getFullPathName()}))
        return {};
    const auto screen = juce::ImageFileFormat::loadFrom(full);
    full.deleteFile();
    if (!screen.isValid())
        return {};
    auto picture = screen.getClippedImage(area.getIntersection(screen.getBounds())).createCopy();
    const auto file = screenshotFolder().getChildFile(saveAs);
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream(picture, out);
    return picture;
}

void moveMouse(juce::Point<int> screenPosition)
{
    ASSERT_TRUE(runs({"xdotool", "mousemove", "--sync", juce::String(screenPosition.x),
                      juce::String(screenPosition.y)}));
    pumpMessages(150);
}

void click(juce::Point<int> screenPosition)
{
    ASSERT_TRUE(runs({"xdotool", "mousemove", "--sync", juce::String(screenPosition.x),
                      juce::String(screenPosition.y), "click", "1"}));
    pumpMessages(150);
}

// Pumps the message loop until the condition holds or the time is up; the
// plug-in answers clicks on its own schedule.
template <typename Condition> bool eventually(Condition condition, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        pumpMessages(20);
    }
    return true;
}

float meanBrightness(const juce::Image& image, juce::Rectangle<int> area)
{
    double sum = 0.0;
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); y += 2)
        for (int x = area.getX(); x < area.getRight(); x += 2)
        {
            sum += image.getPixelAt(x, y).getBrightness();
            ++count;
        }
    return count > 0 ? static_cast<float>(sum / count) : 0.0f;
}

int distinctColours(const juce::Image& image)
{
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
            colours.insert(image.getPixelAt(x, y).getARGB());
    return static_cast<int>(colours.size());
}

bool isMenuWhite(juce::Colour c)
{
    return c.getRed() >= 245 && c.getGreen() >= 245 && c.getBlue() >= 245;
}

bool isMenuBlue(juce::Colour c)
{
    return std::abs(c.getRed() - 0x00) < 12 && std::abs(c.getGreen() - 0x78) < 12 &&
           std::abs(c.getBlue() - 0xd7) < 12;
}

// Where an open profile menu lies in a grab: its first row of white
// background in the given column, searched downwards from a row; -1 if none.
int menuTopIn(const juce::Image& grab, int x, int fromY)
{
    for (int y = fromY; y < grab.getHeight(); ++y)
        if (isMenuWhite(grab.getPixelAt(x, y)))
            return y;
    return -1;
}

// Counts pixels of a band that pass a test.
template <typename Test> int countIn(const juce::Image& image, juce::Rectangle<int> band, Test test)
{
    int n = 0;
    for (int y = band.getY(); y < band.getBottom(); ++y)
        for (int x = band.getX(); x < band.getRight(); ++x)
            n += test(image.getPixelAt(x, y)) ? 1 : 0;
    return n;
}

int differingPixels(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return std::numeric_limits<int>::max();
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            n += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
    return n;
}

long residentKilobytes()
{
    long pages = 0, resident = 0;
    if (auto* f = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Audio running on its own thread through the hosted instance.
class AudioThread
{
public:
    explicit AudioThread(juce::AudioPluginInstance& p) : plugin(p)
    {
        thread = std::thread(
            [this]
            {
                juce::AudioBuffer<float> buffer(2, 512);
                juce::MidiBuffer midi;
                float phase = 0.0f;
                while (running.load())
                {
                    for (int i = 0; i < 512; ++i, phase += 0.0575f)
                        for (int ch = 0; ch < 2; ++ch)
                            buffer.setSample(ch, i, 0.3f * std::sin(phase));
                    plugin.processBlock(buffer, midi);
                    blocks.fetch_add(1);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
    }
    ~AudioThread()
    {
        running = false;
        thread.join();
    }
    int blockCount() const { return blocks.load(); }

private:
    juce::AudioPluginInstance& plugin;
    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};
    std::thread thread;
};

class HostedEditorTest : public ::testing::Test
{
protected:
    // JUCE's GUI side for this suite; reference-counted, so other suites'
    // initialisers can live alongside.
    static void SetUpTestSuite()
    {
        prepareXlibLikeAHost();
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    static void TearDownTestSuite() { gui.reset(); }
    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;

    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "no X display";
        if (!runs({"which", "xdotool"}) || !runs({"which", "import"}))
            GTEST_SKIP() << "xdotool or ImageMagick missing";
        screenshotFolder().createDirectory();

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile(types, QB_VST3_BUNDLE);
        ASSERT_FALSE(types.isEmpty()) << "no plug-in in " << QB_VST3_BUNDLE;
        juce::String error;
        plugin = format.createInstanceFromDescription(*types[0], 48000.0, 512, error);
        ASSERT_NE(plugin, nullptr) << error;
        plugin->setRateAndBufferSizeDetails(48000.0, 512);
        plugin->prepareToPlay(48000.0, 512);
    }

    void TearDown() override
    {
        closeEditor();
        if (plugin != nullptr)
            plugin->releaseResources();
        plugin.reset();
    }

    void openEditor(int settleMs = 300)
    {
        editor.reset(plugin->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        editor->setTopLeftPosition(0, 0);
        editor->addToDesktop(0);
        editor->setVisible(true);
        pumpMessages(settleMs);
    }

    void closeEditor()
    {
        if (editor != nullptr)
        {
            editor.reset();
            pumpMessages(20);
        }
    }

    void resizeTo(int width, int height)
    {
        editor->setSize(width, height);
        pumpMessages(1200);
    }

    // A point in the 1000 x 800 design space on the screen.
    juce::Point<int> onScreen(float x, float y) const
    {
        const float scale = static_cast<float>(editor->getWidth()) / 1000.0f;
        return editor->getScreenPosition() +
               juce::Point<int>(juce::roundToInt(x * scale), juce::roundToInt(y * scale));
    }

    juce::AudioProcessorParameter& parameterNamed(const juce::String& name)
    {
        for (auto* p : plugin->getParameters())
            if (p->getName(64) == name)
                return *p;
        ADD_FAILURE() << "no parameter " << name;
        return *plugin->getParameters()[0];
    }

    int profileIndex(const juce::String& name)
    {
        return juce::roundToInt(parameterNamed(name).getValue() * 19.0f);
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace

TEST_F(HostedEditorTest, WindowDrawsClicksAndResizesToItsLimits)
{
    AudioThread audio(*plugin);
    openEditor();
    resizeTo(1000, 800);
    ASSERT_EQ(editor->getWidth(), 1000);

    const auto designSize = grabScreen(editor->getScreenBounds(), "editor_1000x800.png");
    ASSERT_TRUE(designSize.isValid()) << "screen grab failed";
    EXPECT_GT(distinctColours(designSize), 2000) << "the plug-in window looks blank";

    // The arrows step the profile through the host, wrapping at both ends.
    ASSERT_EQ(profileIndex("Pedal A"), 0);
    click(onScreen(365, 566)); // next
    EXPECT_TRUE(eventually([&] { return profileIndex("Pedal A") == 1; }));
    click(onScreen(155, 565)); // previous
    EXPECT_TRUE(eventually([&] { return profileIndex("Pedal A") == 0; }));
    click(onScreen(155, 565));
    EXPECT_TRUE(eventually([&] { return profileIndex("Pedal A") == 19; }));
    click(onScreen(845, 566)); // Pedal B next: GREEN -> HAMRD
    EXPECT_TRUE(eventually([&] { return profileIndex("Pedal B") == 10; }));
    pumpMessages(300);
    grabScreen(editor->getScreenBounds(), "editor_profiles_stepped.png");

    // The info button darkens the window with the about panel, and a click
    // on the close mark takes it away again.
    const juce::Rectangle<int> outsidePanel(20, 20, 120, 120);
    const float before = meanBrightness(designSize, outsidePanel);
    // NaN for a failed grab, so neither check below can pass on it.
    auto brightnessOfGrab = [&](const char* name)
    {
        const auto shot = grabScreen(editor->getScreenBounds(), name);
        return shot.isValid() ? meanBrightness(shot, outsidePanel)
                              : std::numeric_limits<float>::quiet_NaN();
    };
    click(onScreen(160, 166));
    EXPECT_TRUE(
        eventually([&] { return brightnessOfGrab("editor_about.png") < before * 0.5f; }, 15000));
    click(onScreen(786, 307));
    EXPECT_TRUE(eventually(
        [&] { return std::abs(brightnessOfGrab("editor_about_closed.png") - before) < 0.05f; },
        15000));

    // The bypass switch of Pedal B turns it on, and its lamp follows.
    auto& bypassB = parameterNamed("B Bypass");
    ASSERT_GT(bypassB.getValue(), 0.5f);
    click(onScreen(736, 678));
    EXPECT_TRUE(eventually([&] { return bypassB.getValue() < 0.5f; }));

    for (const auto& [w, h] : {std::pair<int, int>{750, 600}, {2000, 1600}})
    {
        resizeTo(w, h);
        EXPECT_EQ(editor->getWidth(), w);
        EXPECT_EQ(editor->getHeight(), h);
        const auto shot = grabScreen(editor->getScreenBounds(),
                                     "editor_" + juce::String(w) + "x" + juce::String(h) + ".png");
        ASSERT_TRUE(shot.isValid());
        EXPECT_GT(distinctColours(shot), 2000) << w << " x " << h;
        // The next arrow still steps at this size.
        const int previous = profileIndex("Pedal A");
        click(onScreen(365, 566));
        EXPECT_TRUE(eventually([&] { return profileIndex("Pedal A") == (previous + 1) % 20; }))
            << w << " x " << h;
    }
    EXPECT_GT(audio.blockCount(), 0);
}

TEST_F(HostedEditorTest, PaintedNameOpensALightMenuAndHostChangesShowInThePanel)
{
    AudioThread audio(*plugin); // live meters in the screenshot
    openEditor();
    resizeTo(1000, 800);
    ASSERT_EQ(profileIndex("Pedal A"), 0);

    // A click on the painted name opens the menu right under the panel.
    const auto window = editor->getScreenBounds();
    click(onScreen(260, 565));
    const int column = onScreen(300, 0).x;
    const int panelBottom = onScreen(0, 604).y;
    juce::Image grab;
    int top = -1;
    EXPECT_TRUE(eventually(
        [&]
        {
            grab = grabScreen({0, 0, 2200, 1700}, "menu.png");
            top = grab.isValid() ? menuTopIn(grab, column, panelBottom - 4) : -1;
            return top >= 0;
        },
        10000))
        << "no white menu under the profile panel";
    ASSERT_GE(top, 0);

    // Items 18 pixels high below a one-pixel edge and a one-pixel gap; the
    // profile in use is highlighted when the menu opens.
    const int menuLeft = onScreen(192, 0).x; // the menu opens at the box's left edge
    auto item = [&](int index)
    {
        return juce::Rectangle<int>(menuLeft + 4, top + 1 + 18 * index + 2, column + 40 - menuLeft,
                                    14);
    };
    auto rowOf = [&](int index) { return item(index).getCentreY(); };
    EXPECT_GT(countIn(grab, item(0), isMenuBlue), 200) << "BOOST is not highlighted in blue";
    EXPECT_GT(countIn(grab, item(1), isMenuWhite), 600) << "items are not on white";
    EXPECT_GT(countIn(grab, item(1), [](juce::Colour c) { return c.getBrightness() < 0.3f; }), 10)
        << "item text is not black";

    // The item under the mouse turns blue; choosing it sets the parameter.
    moveMouse({column, rowOf(7)});
    EXPECT_TRUE(eventually(
        [&]
        {
            grab = grabScreen(window.getUnion({window.getX(), top, 10, 18 * 20 + 4}),
                              "editor_menu_open.png");
            return grab.isValid() &&
                   countIn(grab, item(7) - window.getPosition(), isMenuBlue) > 200;
        },
        10000))
        << "GNAR not highlighted under the mouse";
    click({column, rowOf(7)});
    EXPECT_TRUE(eventually([&] { return profileIndex("Pedal A") == 7; }))
        << "choosing GNAR left Pedal A at " << profileIndex("Pedal A");

    // A profile set by the host shows in Pedal B's panel, and setting the
    // old one back restores the panel as it was.
    pumpMessages(300);
    const juce::Rectangle<int> panelB(onScreen(656, 526), onScreen(812, 604));
    const auto greenPanel = grabScreen(panelB, "panel_b_green.png");
    ASSERT_TRUE(greenPanel.isValid());
    auto& pedalB = parameterNamed("Pedal B");
    pedalB.setValueNotifyingHost(13.0f / 19.0f); // LOVE
    EXPECT_TRUE(eventually(
        [&]
        {
            const auto now = grabScreen(panelB, "panel_b_love.png");
            return now.isValid() && differingPixels(now, greenPanel) > 500;
        },
        10000))
        << "the panel did not change with the host's profile";
    pedalB.setValueNotifyingHost(9.0f / 19.0f); // GREEN again
    EXPECT_TRUE(eventually(
        [&]
        {
            const auto now = grabScreen(panelB, "panel_b_green_again.png");
            return now.isValid() && differingPixels(now, greenPanel) < 50;
        },
        10000))
        << "the panel did not return to GREEN";
}

TEST_F(HostedEditorTest, HundredOpenCloseCyclesWhileAudioRunsLeakNothing)
{
    AudioThread audio(*plugin);
    long residentAfterWarmUp = 0;
    int blocksBefore = 0;
    for (int cycle = 0; cycle < 100; ++cycle)
    {
        openEditor(30);
        closeEditor();
        if (cycle == 9)
        {
            residentAfterWarmUp = residentKilobytes();
            blocksBefore = audio.blockCount();
        }
    }
    const long growth = residentKilobytes() - residentAfterWarmUp;
    std::printf("hosted editor: resident memory grew %ld kB over 90 open/close cycles\n", growth);
    // AddressSanitizer holds freed memory in its quarantine, so resident size
    // only means something in a plain build; there LeakSanitizer reports any
    // leak at exit instead.
    if (testing_support::allocationCountingAvailable())
    {
        EXPECT_LT(growth, 4096) << "kB";
    }
    // Audio kept flowing while the editors came and went.
    EXPECT_GT(audio.blockCount(), blocksBefore);
}
