/*
 * Exercises how the editor finds its resources: the embedded table looked up by plain file name,
 * image decoding and caching, the ordered list of disk locations, and the disk fallback for names
 * that are not embedded. The current working directory is process-wide state and is one of the
 * search roots. ScratchWorkingDirectory therefore swaps it for an empty temporary folder and
 * restores it on destruction, so files written by one test cannot leak into another.
 */
#include "EditorAssets.h"
#include "EditorTestSupport.h"

namespace
{
using Editor = ThornvelleAudioProcessorEditor;

juce::File sourceResource(const char* name)
{
    // QB_SOURCE_DIR points at the source tree, so embedded sizes can be compared with the original
    // files.
    return juce::File(QB_SOURCE_DIR).getChildFile("resources").getChildFile(name);
}

// A scratch folder that is also the working directory while it lives.
struct ScratchWorkingDirectory
{
    // Members initialise in declaration order, so the old directory is captured before the
    // constructor changes it, and root is read only after temp exists.
    juce::File previous = juce::File::getCurrentWorkingDirectory();
    juce::TemporaryFile temp;
    juce::File root = temp.getFile();

    ScratchWorkingDirectory()
    {
        root.createDirectory();
        root.setAsCurrentWorkingDirectory();
    }
    ~ScratchWorkingDirectory()
    {
        // The old directory is restored before the scratch folder is deleted, so the process never
        // keeps a deleted folder as its working directory.
        previous.setAsCurrentWorkingDirectory();
        root.deleteRecursively();
    }
};

void writePng(const juce::File& file, int width, int height)
{
    file.getParentDirectory().createDirectory();
    // The final true clears the image, so the PNG is fully transparent; only its dimensions matter
    // to the tests.
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::FileOutputStream out(file);
    // ASSERT_TRUE in a void helper returns only from the helper, so the calling test keeps running
    // after a failed open.
    ASSERT_TRUE(out.openedOk());
    juce::PNGImageFormat().writeImageToStream(image, out);
}
} // namespace

TEST(EditorAssets, EmbeddedResourcesAreFoundByFileNameOnly)
{
    for (const char* name :
         {"about.png", "orangeknob101.png", "Roboto-Regular.ttf", "barcadboldital.ttf"})
    {
        // Starting at -1 shows the lookup writes the size itself: the real byte count on a hit and
        // 0 on a miss.
        int size = -1;
        const void* data = Editor::findEmbeddedResource(name, size);
        ASSERT_NE(data, nullptr) << name;
        EXPECT_EQ(static_cast<juce::int64>(size), sourceResource(name).getSize()) << name;
    }
    // Resource names and unknown names are not file names.
    for (const char* name : {"about_png", "RobotoRegular_ttf", "nothing.png", ""})
    {
        int size = -1;
        EXPECT_EQ(Editor::findEmbeddedResource(name, size), nullptr) << name;
        EXPECT_EQ(size, 0) << name;
    }
}

TEST(EditorAssets, EveryImageLoadsAtItsTableSize)
{
    const struct
    {
        const char* name;
        int width, height;
    } images[] = {{"about.png", 635, 358},
                  {"background.png", 800, 634},
                  {"background_new.png", 1000, 800},
                  {"info.png", 23, 23},
                  {"info_clicked.png", 23, 23},
                  {"lefty.png", 59, 28},
                  {"lefty_clicked.png", 59, 28},
                  {"lefty_hover.png", 59, 28},
                  {"light.png", 396, 83},
                  {"orangeknob101.png", 128, 12928},
                  {"pedal_toggle.png", 132, 71},
                  {"righty.png", 59, 28},
                  {"righty_clicked.png", 59, 28},
                  {"righty_hover.png", 59, 28},
                  {"lightA.png", 194, 82},
                  {"lightB.png", 198, 83}};
    for (const auto& i : images)
    {
        // Every entry must decode with an alpha channel at exactly the listed size.
        const auto image = Editor::loadBinaryImage(i.name);
        ASSERT_TRUE(image.isValid()) << i.name;
        EXPECT_EQ(image.getWidth(), i.width) << i.name;
        EXPECT_EQ(image.getHeight(), i.height) << i.name;
        EXPECT_TRUE(image.hasAlphaChannel()) << i.name;
    }
    // Decoded once: the cache hands the same pixels out again.
    EXPECT_EQ(Editor::loadBinaryImage("about.png").getPixelData(),
              Editor::loadBinaryImage("about.png").getPixelData());
    // Only the sixteen image names are images, embedded or not.
    EXPECT_FALSE(Editor::loadBinaryImage("Roboto-Regular.ttf").isValid());

    for (const char* font :
         {"Roboto-Regular.ttf", "Michroma-Regular.ttf", "barcadboldital.ttf", "TG-BloodHound.ttf"})
        EXPECT_NE(Editor::loadTypefaceResource(font), nullptr) << font;
}

TEST(EditorAssets, DiskCandidatesComeInSearchOrderAndDirectoriesAreSkipped)
{
    juce::TemporaryFile temp;
    const auto root = temp.getFile();
    const auto module = root.getChildFile("plugin/Contents/x86_64-linux/Module.so");
    const auto cwd = root.getChildFile("cwd");

    // Candidates are derived from the module path and the given working directory. Only the paths
    // are computed, so nothing needs to exist yet.
    const auto candidates = editor_assets::resourceFileCandidates("art.png", module, cwd);
    ASSERT_EQ(candidates.size(), 4);
    EXPECT_EQ(candidates[0], root.getChildFile("plugin/Contents/x86_64-linux/Resources/art.png"));
    EXPECT_EQ(candidates[1], root.getChildFile("plugin/Contents/Resources/art.png"));
    EXPECT_EQ(candidates[2], root.getChildFile("cwd/Resources/art.png"));
    EXPECT_EQ(candidates[3], root.getChildFile("cwd/QUILLBROOKE_JUCE/Resources/art.png"));

    // With no candidate on disk the result is a default juce::File.
    EXPECT_EQ(editor_assets::firstExistingFile(candidates), juce::File());
    // Fill from the back: each earlier file wins over the later ones, and a
    // directory by the name never counts.
    for (int i = 3; i >= 0; --i)
    {
        candidates[i].getParentDirectory().createDirectory();
        if (i == 1)
            candidates[i].createDirectory();
        else
            candidates[i].replaceWithText("x");
        // Traced from the back: adding 3 gives 3 and adding 2 gives 2. Index 1 is a directory, so
        // the result stays 2. Adding 0 then makes 0 the winner.
        const int expected = i == 1 ? 2 : i;
        EXPECT_EQ(editor_assets::firstExistingFile(candidates), candidates[expected])
            << "after adding " << i;
    }
    // The parent directories created above are removed explicitly along with the rest of the tree.
    root.deleteRecursively();
}

TEST(EditorAssets, FilesOnDiskStandInForWhatIsNotEmbedded)
{
    ScratchWorkingDirectory scratch;
    // The file goes in the last search location, so it is only found if the earlier locations are
    // passed over.
    const auto fallback = scratch.root.getChildFile("QUILLBROOKE_JUCE/Resources/extra_art.png");
    writePng(fallback, 7, 5);
    // A directory of the same name in an earlier folder is passed over.
    scratch.root.getChildFile("Resources/extra_art.png").createDirectory();

    EXPECT_EQ(Editor::findResourceFile("extra_art.png"), fallback);
    const auto image = Editor::loadImageResource("extra_art.png");
    EXPECT_EQ(image.getWidth(), 7);
    EXPECT_EQ(image.getHeight(), 5);

    // An embedded name is never replaced from disk.
    writePng(scratch.root.getChildFile("Resources/about.png"), 3, 3);
    // The 3 x 3 disk copy is ignored and the embedded 635-wide picture is loaded.
    EXPECT_EQ(Editor::loadImageResource("about.png").getWidth(), 635);

    // Fonts: the disk copy is read when the name is not embedded.
    sourceResource("Roboto-Regular.ttf")
        .copyFileTo(scratch.root.getChildFile("Resources/Other-Font.ttf"));
    // A font file on disk under a name absent from the table still loads as a typeface.
    EXPECT_NE(Editor::loadTypefaceResource("Other-Font.ttf"), nullptr);
    EXPECT_EQ(Editor::loadTypefaceResource("Missing-Font.ttf"), nullptr);
    EXPECT_FALSE(Editor::loadImageResource("missing.png").isValid());
}
