// Image and font loading: the embedded resource table first, then files
// of the same name in the plug-in's "Resources" folders on disk, so an
// installation can carry replacement art without a rebuild.
#include "EditorAssets.h"
#include "ThornvelleAudioProcessorEditor.h"

#include <BinaryData.h>

#include <atomic>
#include <cstring>

namespace
{
// While non-null, this lookup replaces the resource table for the whole process; being atomic,
// each swap and each read happens in one step.
std::atomic<editor_assets::EmbeddedSource> embeddedSourceOverride{nullptr};

// The sixteen images of the resource table; only these names are looked up
// in the embedded data.
const char* const embeddedImageNames[] = {
    "background.png",     "background_new.png", "orangeknob101.png", "light.png",
    "lightA.png",         "lightB.png",         "pedal_toggle.png",  "lefty.png",
    "lefty_hover.png",    "lefty_clicked.png",  "righty.png",        "righty_hover.png",
    "righty_clicked.png", "info.png",           "info_clicked.png",  "about.png"};

// Only these names may be decoded as embedded images, so loadBinaryImage turns away any other
// name, a font included, before reaching the table.
bool isEmbeddedImageName(const juce::String& fileName)
{
    for (const auto* name : embeddedImageNames)
        if (fileName == name)
            return true;
    return false;
}
} // namespace

namespace editor_assets
{
juce::Array<juce::File> resourceFileCandidates(const juce::String& fileName,
                                               const juce::File& moduleFile,
                                               const juce::File& workingDirectory)
{
    // An empty name gives no candidates, so firstExistingFile returns an empty File and nothing is
    // found.
    juce::Array<juce::File> candidates;
    if (fileName.isEmpty())
        return candidates;
    // The search starts in the module's own folder; its parent folder is the second place tried.
    const auto moduleFolder = moduleFile.getParentDirectory();
    candidates.add(moduleFolder.getChildFile("Resources").getChildFile(fileName));
    candidates.add(
        moduleFolder.getParentDirectory().getChildFile("Resources").getChildFile(fileName));
    candidates.add(workingDirectory.getChildFile("Resources").getChildFile(fileName));
    candidates.add(workingDirectory.getChildFile("QUILLBROOKE_JUCE")
                       .getChildFile("Resources")
                       .getChildFile(fileName));
    return candidates;
}

// Returns on the first hit, so an earlier folder wins when several hold the same name; a default
// File means none exists.
juce::File firstExistingFile(const juce::Array<juce::File>& candidates)
{
    for (const auto& file : candidates)
        if (file.getFullPathName().isNotEmpty() && file.existsAsFile())
            return file;
    return {};
}

const void* findInResourceTable(const char* fileName, int& size)
{
    // Cleared first, so a null name or a miss leaves size at 0 for callers that test it.
    size = 0;
    if (fileName == nullptr)
        return nullptr;
    // A linear scan by the name each resource was made from; index i pairs originalFilenames with
    // namedResourceList, and getNamedResource fills size.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if (std::strcmp(fileName, BinaryData::originalFilenames[i]) == 0)
            return BinaryData::getNamedResource(BinaryData::namedResourceList[i], size);
    }
    return nullptr;
}

EmbeddedSource setEmbeddedSourceForTesting(EmbeddedSource source)
{
    // exchange swaps in the new lookup and returns the old one in one atomic step, so a test can
    // put it back afterwards.
    return embeddedSourceOverride.exchange(source);
}
} // namespace editor_assets

//==============================================================================
const void* ThornvelleAudioProcessorEditor::findEmbeddedResource(const juce::String& fileName,
                                                                 int& size)
{
    size = 0;
    const auto source = embeddedSourceOverride.load();
    // An override replaces the table completely: a name it misses is not looked up in the table as
    // well.
    return (source != nullptr ? source : editor_assets::findInResourceTable)(fileName.toRawUTF8(),
                                                                             size);
}

juce::File ThornvelleAudioProcessorEditor::findResourceFile(const juce::String& fileName)
{
    // Inside a plug-in this is the module (the .so), not the host program.
    const auto module = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    return editor_assets::firstExistingFile(editor_assets::resourceFileCandidates(
        fileName, module, juce::File::getCurrentWorkingDirectory()));
}

juce::Image ThornvelleAudioProcessorEditor::loadBinaryImage(const juce::String& fileName)
{
    // Names outside the embedded list give an invalid image here, and loadImageResource then tries
    // the disk.
    if (!isEmbeddedImageName(fileName))
        return {};
    int size = 0;
    const void* data = findEmbeddedResource(fileName, size);
    // A zero or negative size counts as absent, just as a null pointer does.
    if (data == nullptr || size <= 0)
        return {};
    // The process-wide cache hands reopened editors the decoded image.
    return juce::ImageCache::getFromMemory(data, size);
}

juce::Image ThornvelleAudioProcessorEditor::loadImageResource(const juce::String& fileName)
{
    // Embedded data wins; disk files are tried only when the embedded image is missing or fails to
    // decode.
    auto image = loadBinaryImage(fileName);
    if (image.isValid())
        return image;
    const auto file = findResourceFile(fileName);
    // No candidate exists, so an invalid image is returned; the painting code checks images with
    // isValid before drawing them.
    if (file == juce::File())
        return {};
    return juce::ImageFileFormat::loadFrom(file);
}

juce::Typeface::Ptr
ThornvelleAudioProcessorEditor::loadTypefaceResource(const juce::String& fileName)
{
    int size = 0;
    // Fonts skip the image name filter: any embedded resource with this name is used, provided it
    // is not empty.
    if (const void* data = findEmbeddedResource(fileName, size); data != nullptr && size > 0)
        return juce::Typeface::createSystemTypefaceFor(data, static_cast<size_t>(size));

    const auto file = findResourceFile(fileName);
    if (file == juce::File() || !file.existsAsFile())
        return nullptr;
    juce::MemoryBlock bytes;
    // A failed read or an empty file gives a null typeface instead of one built from no bytes.
    if (!file.loadFileAsData(bytes) || bytes.getSize() == 0)
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor(bytes.getData(), bytes.getSize());
}

void ThornvelleAudioProcessorEditor::loadImages()
{
    // Each load can fail on its own and leave its member as an invalid image; background.png is on
    // the embedded list but is not loaded here.
    backgroundImage = loadImageResource("background_new.png");
    knobFilmStrip = loadImageResource("orangeknob101.png");
    pedalToggleImage = loadImageResource("pedal_toggle.png");
    lightImage = loadImageResource("light.png");
    lightAImage = loadImageResource("lightA.png");
    lightBImage = loadImageResource("lightB.png");
    leftArrowImage = loadImageResource("lefty.png");
    leftArrowHoverImage = loadImageResource("lefty_hover.png");
    leftArrowClickedImage = loadImageResource("lefty_clicked.png");
    rightArrowImage = loadImageResource("righty.png");
    rightArrowHoverImage = loadImageResource("righty_hover.png");
    rightArrowClickedImage = loadImageResource("righty_clicked.png");
    infoImage = loadImageResource("info.png");
    infoClickedImage = loadImageResource("info_clicked.png");
    aboutImage = loadImageResource("about.png");
}

void ThornvelleAudioProcessorEditor::loadFonts()
{
    // Any of these stays null when neither the table nor the disk has the file.
    uiTypeface = loadTypefaceResource("Roboto-Regular.ttf");
    secondaryTypeface = loadTypefaceResource("Michroma-Regular.ttf");
    profileTypeface = loadTypefaceResource("barcadboldital.ttf");
}
