/*
 * Tests that save and restore the processor's parameters as a byte block. Each block is a 4-byte
 * magic, a 4-byte little-endian length and single-line XML text. The tests cover the exact byte
 * layout, a bit-exact round trip, and blocks that must be refused with no change. They also cover
 * clamping and defaults for bad values, a fuzz run over random and damaged blocks, and the
 * pre-parse screen that decides whether the XML reader may see a text at all. Profiles restored
 * before `prepareToPlay` are only recorded as requested until that first prepare loads them.
 */
#include "ProcessorTestSupport.h"
#include "StateText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>

using namespace engine_test;

namespace
{
// Returns whatever `getStateInformation` writes, so two results can be compared byte for byte.
juce::MemoryBlock stateOf(ThornvelleAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

// Builds a block in the saved layout without the trailing zero the processor writes. The `length`
// field is written as given, so a test can make it disagree with the text that follows.
juce::MemoryBlock blockWithHeader(const char* magic, juce::uint32 length, const juce::String& text)
{
    juce::MemoryBlock block;
    block.append(magic, 4);
    // The field is little-endian on every platform; on a big-endian host the bytes are swapped
    // before appending.
    const auto le = juce::ByteOrder::swapIfBigEndian(length);
    block.append(&le, 4);
    block.append(text.toRawUTF8(), text.getNumBytesAsUTF8());
    return block;
}

// XML with a single `input` entry under any root tag, so the other parameters are left out and
// must fall back to their defaults.
juce::String paramsXml(const juce::String& root, float input)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + root + "><PARAM id=\"input\" value=\"" +
           juce::String(input) + "\"/></" + root + ">";
}

// Holds each parameter's `getValue()` in the order `getParameters()` lists them, so two processors
// compare in one vector equality.
std::vector<float> allValues(ThornvelleAudioProcessor& p)
{
    std::vector<float> values;
    for (auto* parameter : p.getParameters())
        values.push_back(parameter->getValue());
    return values;
}
} // namespace

// The length counts only the XML text: for example, a 500-byte block holds 8 header bytes, 491
// bytes of text and one zero, so the field reads 491.
TEST(State, ByteLayoutIsMagicLengthXmlAndZero)
{
    ThornvelleAudioProcessor processor;
    const auto block = stateOf(processor);
    const auto* bytes = static_cast<const unsigned char*>(block.getData());
    // More than 9 bytes means the header plus trailing zero leave at least one byte of text.
    ASSERT_GT(block.getSize(), 9u);

    EXPECT_EQ(std::memcmp(bytes, "VC2!", 4), 0);
    const auto length = juce::ByteOrder::littleEndianInt(bytes + 4);
    EXPECT_EQ(length, block.getSize() - 9);
    EXPECT_EQ(bytes[block.getSize() - 1], 0);

    // The text starts at offset 8 and runs exactly `length` bytes, stopping before the trailing
    // zero.
    const juce::String text = juce::String::fromUTF8((const char*)bytes + 8, (int)length);
    EXPECT_TRUE(text.startsWith("<?xml"));
    EXPECT_FALSE(text.containsChar('\n')); // single-line format
    const auto xml = juce::parseXML(text);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "PARAMS");
    // Each of the 14 parameters is written as a `PARAM` child with an `id` and a `value`, and
    // nothing else appears under the root.
    EXPECT_EQ(xml->getNumChildElements(), 14);
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ(child->getTagName(), "PARAM");
        EXPECT_TRUE(child->hasAttribute("id"));
        EXPECT_TRUE(child->hasAttribute("value"));
    }
    // These two defaults are checked because they are values a fresh processor writes without any
    // parameter having been set.
    EXPECT_EQ(xml->getChildByAttribute("id", "pedalBProfile")->getDoubleAttribute("value"), 9.0);
    EXPECT_EQ(xml->getChildByAttribute("id", "gateThreshold")->getDoubleAttribute("value"), -70.0);
}

TEST(State, RoundTripRestoresEveryParameter)
{
    ThornvelleAudioProcessor source;
    setParameter(source, ParameterIds::input, 7.25f);
    setParameter(source, ParameterIds::pedalAProfile, 17.0f);
    setParameter(source, ParameterIds::pedalBBypass, 0.0f);
    setParameter(source, ParameterIds::gateThreshold, -42.5f);
    setParameter(source, ParameterIds::tight, 0.3f);
    setParameter(source, ParameterIds::tone, -55.5f);
    setParameter(source, ParameterIds::shape, 2.5f);
    const auto block = stateOf(source);

    ThornvelleAudioProcessor restored;
    restored.setStateInformation(block.getData(), (int)block.getSize());
    // The comparison uses normalised values, so every parameter must come back exactly, not just
    // the seven that were set.
    EXPECT_EQ(allValues(restored), allValues(source));
    EXPECT_FLOAT_EQ(parameterValue(restored, ParameterIds::tone), -55.5f);
    EXPECT_EQ(Access::requestedProfileA(restored), 17);
    // Profile B was never set, so the request carries its default of 9.
    EXPECT_EQ(Access::requestedProfileB(restored), 9);
    // Saving the restored processor must reproduce the source's bytes exactly.
    EXPECT_EQ(stateOf(restored), block);
}

// Each case fails a different check before any value is applied; the state bytes stay identical
// and no profile request is made (-1).
TEST(State, RefusedBlocksChangeNothing)
{
    const auto valid = paramsXml("PARAMS", 12.0f);
    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };
    // An eight-byte block has a header whose length says 5 but has no text after it.
    const juce::MemoryBlock exactlyEight = []
    {
        juce::MemoryBlock b;
        b.append("VC2!\x05\x00\x00\x00", 8);
        return b;
    }();
    const Case cases[] = {
        {"empty", {}},
        {"exactly eight bytes", exactlyEight},
        {"wrong magic", blockWithHeader("VC3!", (juce::uint32)valid.getNumBytesAsUTF8(), valid)},
        {"length zero", blockWithHeader("VC2!", 0, valid)},
        {"top bit set", blockWithHeader("VC2!", 0x80000000u | 200u, valid)},
        {"unparsable text", blockWithHeader("VC2!", 40, "<PARAMS><PARAM id=\"input\" value=")},
        {"not XML at all", blockWithHeader("VC2!", 16, "hello, world!!!!")},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ThornvelleAudioProcessor processor;
        setParameter(processor, ParameterIds::input, -3.0f);
        const auto before = stateOf(processor);
        processor.setStateInformation(c.block.getData(), (int)c.block.getSize());
        EXPECT_EQ(stateOf(processor), before);
        // A refused block must not record a profile request either, not even for the default
        // profile.
        EXPECT_EQ(Access::requestedProfileA(processor), -1);
    }
}

// A length larger than the bytes present is not refused; the text is read only up to the end of
// the block.
TEST(State, LengthBeyondTheDataUsesTheBytesPresent)
{
    ThornvelleAudioProcessor processor;
    const auto text = paramsXml("PARAMS", 12.0f);
    // 100000 has its top bit clear, unlike the refused case above, so it counts as a length that
    // runs past the data.
    const auto block = blockWithHeader("VC2!", 100000, text); // no trailing zero either
    processor.setStateInformation(block.getData(), (int)block.getSize());
    EXPECT_FLOAT_EQ(parameterValue(processor, ParameterIds::input), 12.0f);
}

// The root tag is not checked: any root replaces the tree and is kept when the state is saved
// again.
TEST(State, ForeignRootReplacesTheTreeAndMissingParametersTakeTheirDefaults)
{
    ThornvelleAudioProcessor processor;
    setParameter(processor, ParameterIds::output, 5.0f);
    const auto text = paramsXml("SOMETHING", 6.5f);
    const auto block = blockWithHeader("VC2!", (juce::uint32)text.getNumBytesAsUTF8(), text);
    processor.setStateInformation(block.getData(), (int)block.getSize());

    EXPECT_EQ(processor.apvts.state.getType().toString(), "SOMETHING");
    EXPECT_FLOAT_EQ(parameterValue(processor, ParameterIds::input), 6.5f);
    // Output was set to 5 before the restore, but the new text leaves it out, so it returns to its
    // default of 0.
    EXPECT_FLOAT_EQ(parameterValue(processor, ParameterIds::output), 0.0f);
    // The tree gets all 14 parameters back even though the text named only one.
    EXPECT_EQ(processor.apvts.state.getNumChildren(), 14);

    // Saved again, the foreign root comes back and restores the same values.
    ThornvelleAudioProcessor copy;
    juce::MemoryBlock saved;
    processor.getStateInformation(saved);
    copy.setStateInformation(saved.getData(), (int)saved.getSize());
    EXPECT_FLOAT_EQ(parameterValue(copy, ParameterIds::input), 6.5f);
}

// Finite values outside a range are clamped to the nearer end, so 1000 gives the input's top of 24
// and 99 gives profile 19. NaN and inf give the parameter's default.
TEST(State, OutOfRangeValuesAreClampedAndNonFiniteOnesTakeTheDefault)
{
    ThornvelleAudioProcessor processor;
    setParameter(processor, ParameterIds::tight, 0.2f);
    const juce::String text =
        "<PARAMS><PARAM id=\"input\" value=\"1000\"/><PARAM id=\"pedalAMix\" value=\"-5\"/>"
        "<PARAM id=\"pedalBProfile\" value=\"99\"/><PARAM id=\"tight\" value=\"nan\"/>"
        "<PARAM id=\"output\" value=\"inf\"/></PARAMS>";
    const auto block = blockWithHeader("VC2!", (juce::uint32)text.getNumBytesAsUTF8(), text);
    processor.setStateInformation(block.getData(), (int)block.getSize());

    EXPECT_FLOAT_EQ(parameterValue(processor, ParameterIds::input), 24.0f);
    EXPECT_FLOAT_EQ(parameterValue(processor, ParameterIds::pedalAMix), 0.0f);
    EXPECT_FLOAT_EQ(parameterValue(processor, ParameterIds::pedalBProfile), 19.0f);
    // Tight was set to 0.2 first, so reading 0 shows NaN reset it to its default rather than
    // leaving it unchanged.
    EXPECT_FLOAT_EQ(parameterValue(processor, ParameterIds::tight), 0.0f);
    EXPECT_FLOAT_EQ(parameterValue(processor, ParameterIds::output), 0.0f);
    EXPECT_EQ(Access::requestedProfileB(processor), 19);
}

// Random and mutated blocks must never crash, hang or leave a parameter that
// is not finite. Bounded in time: 100000 blocks take a few seconds.
TEST(State, HundredThousandRandomOrMutatedBlocksAreHandled)
{
    ThornvelleAudioProcessor processor;
    const auto valid = stateOf(processor);
    std::mt19937 random(1234);
    std::vector<char> bytes;
    int accepted = 0;
    const auto started = std::chrono::steady_clock::now();

    for (int round = 0; round < 100000; ++round)
    {
        // The four modes take turns: one quarter pure noise, and three quarters a damaged copy of
        // a valid state.
        const int mode = round % 4;
        if (mode == 0) // pure noise, sometimes with the right magic
        {
            // Noise blocks are 0 to 63 bytes long, so many are shorter than the 8-byte header.
            bytes.resize(random() % 64);
            for (auto& b : bytes)
                b = (char)random();
            if (bytes.size() >= 4 && random() % 2 == 0)
                std::memcpy(bytes.data(), "VC2!", 4);
        }
        else // a valid state with a few bytes flipped, cut short or a bad length
        {
            const auto* data = static_cast<const char*>(valid.getData());
            bytes.assign(data, data + valid.getSize());
            // Half the replacements are characters the XML reader reacts to,
            // so that many damaged texts still reach it.
            static const char markup[] = "<>/\"'&#;x=?!-0123456789abcdefABCDEF \xC3\xA9";
            // Between 1 and 8 bytes are overwritten; a random position may be hit twice.
            const int flips = 1 + (int)(random() % 8);
            for (int f = 0; f < flips; ++f)
                bytes[random() % bytes.size()] =
                    random() % 2 == 0 ? (char)random() : markup[random() % (sizeof(markup) - 1)];
            // Cuts the block to a random size shorter than the valid state, possibly down to zero
            // bytes.
            if (mode == 2)
                bytes.resize(random() % bytes.size());
            // Writes a random length into the header, which may have its top bit set, be zero, or
            // exceed the data.
            if (mode == 3 && bytes.size() >= 8)
            {
                const auto length = (juce::uint32)random();
                std::memcpy(bytes.data() + 4, &length, 4);
            }
        }
        // A JUCE `ValueTree` compares by the shared object it refers to, so the count below goes
        // up only when a restore installs a new tree.
        const auto treeBefore = processor.apvts.state;
        processor.setStateInformation(bytes.data(), (int)bytes.size());
        if (processor.apvts.state != treeBefore)
            ++accepted;
    }
    // Enough mutated blocks get through the screen to exercise the reader.
    EXPECT_GT(accepted, 2000);

    for (auto* parameter : processor.getParameters())
        EXPECT_TRUE(std::isfinite(parameter->getValue()));

    // The processor still works and still saves a readable state.
    auto prepared = makePrepared(44100.0, 256);
    // The state left by the last accepted block is loaded into a prepared processor, and an
    // impulse is run through it to check the output stays finite.
    const auto mutated = stateOf(processor);
    prepared->setStateInformation(mutated.getData(), (int)mutated.getSize());
    juce::AudioBuffer<float> buffer(2, 256);
    buffer.clear();
    buffer.setSample(0, 0, 1.0f);
    juce::MidiBuffer midi;
    prepared->processBlock(buffer, midi);
    for (int i = 0; i < 256; ++i)
        EXPECT_TRUE(std::isfinite(buffer.getSample(0, i)));

    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
    // Time and accepted count are recorded in the test report; they are not checked against any
    // limit.
    RecordProperty("seconds", juce::String(seconds.count(), 2).toStdString());
    RecordProperty("accepted", accepted);
}

// A restore before any prepare only records the profiles; the models are built when
// `prepareToPlay` first runs.
TEST(State, RestoreBeforePrepareIsBuiltByTheFirstPrepare)
{
    ThornvelleAudioProcessor source;
    setParameter(source, ParameterIds::pedalAProfile, 4.0f);
    setParameter(source, ParameterIds::pedalBProfile, 12.0f);
    const auto block = stateOf(source);

    ThornvelleAudioProcessor processor;
    processor.setStateInformation(block.getData(), (int)block.getSize());
    EXPECT_EQ(Access::loadedProfileA(processor), -1);
    processor.prepareToPlay(44100.0, 512);
    EXPECT_EQ(Access::loadedProfileA(processor), 4);
    EXPECT_EQ(Access::loadedProfileB(processor), 12);
}

// The screen allows the five named entities and numeric references of at most a few digits. It
// also allows well-formed UTF-8 and nesting up to 64 levels. It refuses anything that is cut
// short, malformed, an unnamed entity, or nested 65 deep.
TEST(StateText, OnlyEntitiesTheFrameworkWritesAndShallowNestingPass)
{
    struct Case
    {
        std::string text;
        bool safe;
    };
    const Case cases[] = {
        {"<PARAMS><PARAM id=\"a&amp;b&lt;&gt;&quot;&apos;\" value=\"1\"/></PARAMS>", true},
        {"<A v=\"&#10;&#x1F600;\"/>", true},
        {"<?xml version=\"1.0\"?><!-- note --><A/>", true},
        {"<A v=\"&#x", false},        // cut short: the reader would run off the end
        {"<A v=\"&#xZZ;\"/>", false}, // not hexadecimal
        {"<A v=\"&#;\"/>", false},
        {"<A v=\"&#1234567890123;\"/>", false}, // too many digits
        {"<A v=\"&nbsp;\"/>", false},           // external entity
        {"<A v=\"a & b\"/>", false},
        {"<A v=\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"/>", true},
        {"<A v=\"\xA6#x\"/>", false},       // stray continuation byte, read as '&'
        {"<A v=\"\xC0\xA6\"/>", false},     // overlong '&'
        {"<A v=\"\xED\xA0\x80\"/>", false}, // surrogate
        {"<A v=\"\xF0\x9F\x98", false},     // cut off at the end
        {std::string(70, '<'), false},
        {[]
         {
             std::string s;
             for (int i = 0; i < 64; ++i)
                 s += "<a>";
             return s;
         }(),
         true},
        {[]
         {
             std::string s;
             for (int i = 0; i < 65; ++i)
                 s += "<a>";
             return s;
         }(),
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(state_text::isSafeForXmlReader(c.text.data(), c.text.size()), c.safe) << c.text;

    ThornvelleAudioProcessor processor;
    const auto saved = stateOf(processor);
    // The processor's own output must pass the screen: skip the 8-byte header and drop the
    // trailing zero, leaving size minus 9 bytes.
    const auto* bytes = static_cast<const char*>(saved.getData()) + 8;
    EXPECT_TRUE(state_text::isSafeForXmlReader(bytes, saved.getSize() - 9));
}

TEST(State, DamagedTextsThatWouldUpsetTheXmlReaderAreRefused)
{
    const juce::String cutReference = "<PARAMS><PARAM id=\"input\" value=\"&#x";
    std::string overlongAmpersand = "<PARAMS><PARAM id=\"input\" value=\"\xC0\xA6#x";
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";

    for (const auto& text :
         {cutReference, juce::String::fromUTF8(overlongAmpersand.c_str()), juce::String(deep)})
    {
        ThornvelleAudioProcessor processor;
        setParameter(processor, ParameterIds::input, 2.0f);
        // The length of 2^30 is accepted as running past the data, so each text reaches the
        // screen, which must refuse it and leave `input` at 2.
        const auto block = blockWithHeader("VC2!", 1u << 30, text);
        processor.setStateInformation(block.getData(), (int)block.getSize());
        EXPECT_FLOAT_EQ(parameterValue(processor, ParameterIds::input), 2.0f);
    }
}
