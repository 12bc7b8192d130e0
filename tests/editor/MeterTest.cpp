#include "EditorLayout.h"
#include "EditorTestSupport.h"
#include "MeterMath.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

TEST(MeterMath, LevelToProportionSpendsTheUpperHalfOnTheLastTwelveDb)
{
    const std::pair<float, float> cases[] = {{-70.0f, 0.0f}, {-60.0f, 0.0f}, {-36.0f, 0.25f},
                                             {-12.0f, 0.5f}, {-6.0f, 0.75f}, {0.0f, 1.0f},
                                             {6.0f, 1.0f}};
    for (const auto& [db, proportion] : cases)
        EXPECT_FLOAT_EQ(ThornvelleAudioProcessorEditor::meterLevelToProportion(db), proportion)
            << db << " dB";
}

TEST(MeterMath, LitSegmentCounts)
{
    const std::pair<float, int> cases[] = {
        {-60.0f, 0}, {-12.0f, 15}, {-11.9f, 15}, {-6.0f, 22}, {0.0f, 30}};
    for (const auto& [db, lit] : cases)
        EXPECT_EQ(meter_math::litSegmentCount(meter_math::levelToProportion(db)), lit)
            << db << " dB";
}

TEST(MeterMath, ReadoutTexts)
{
    const struct
    {
        float first, second;
        const char* text;
    } cases[] = {{-60.0f, -60.0f, "-60dB"},    {-59.95f, -70.0f, "-60dB"},
                 {-59.94f, -60.0f, "-59.9dB"}, {-20.0f, -6.0f, "-6.0dB"},
                 {-12.34f, -80.0f, "-12.3dB"}, {0.0f, -60.0f, "0.0dB"},
                 {-60.0f, 2.5f, "2.5dB"}};
    for (const auto& c : cases)
        EXPECT_EQ(meter_math::readoutText(c.first, c.second), juce::String(c.text));
}

using MeterTimerTest = EditorFixture;

TEST_F(MeterTimerTest, PeakJumpsUpTakesTheProcessorPeakAndFallsPerTick)
{
    double now = EditorTestAccess::lastTick(*editor);
    processor->inputPeakDb[0].store(-10.0f);
    processor->outputPeakDb[1].store(-3.0f);
    EditorTestAccess::tick(*editor, now += 41.0);

    EXPECT_FLOAT_EQ(EditorTestAccess::peaks(*editor)[0], -10.0f);
    EXPECT_FLOAT_EQ(EditorTestAccess::peaks(*editor)[3], -3.0f);
    EXPECT_FLOAT_EQ(EditorTestAccess::peaks(*editor)[1], -60.0f);
    // Each tick takes the peak and leaves the floor behind for the next.
    EXPECT_FLOAT_EQ(processor->inputPeakDb[0].load(), -60.0f);
    EXPECT_FLOAT_EQ(processor->outputPeakDb[1].load(), -60.0f);

    // No further signal: -11.8, -13.6, ... reaching the floor on tick 28.
    float expected = -10.0f;
    for (int tick = 1; tick <= 28; ++tick)
    {
        EditorTestAccess::tick(*editor, now += 41.0);
        expected = std::max(expected - 1.8f, -60.0f);
        EXPECT_NEAR(EditorTestAccess::peaks(*editor)[0], expected, 1e-4f) << "tick " << tick;
        if (tick < 28)
        {
            EXPECT_GT(EditorTestAccess::peaks(*editor)[0], -60.0f);
        }
    }
    EXPECT_FLOAT_EQ(EditorTestAccess::peaks(*editor)[0], -60.0f);

    // A new peak above the falling display jumps straight up.
    processor->inputPeakDb[0].store(-30.0f);
    EditorTestAccess::tick(*editor, now += 41.0);
    EXPECT_FLOAT_EQ(EditorTestAccess::peaks(*editor)[0], -30.0f);
}

TEST_F(MeterTimerTest, RmsRisesAtOnceAndFallsFortyDbPerSecondOfClampedTime)
{
    double now = EditorTestAccess::lastTick(*editor);
    processor->outputRmsDb[0].store(-20.0f);
    EditorTestAccess::tick(*editor, now += 41.0);
    EXPECT_FLOAT_EQ(EditorTestAccess::rms(*editor)[2], -20.0f);
    EXPECT_FLOAT_EQ(processor->outputRmsDb[0].load(), -20.0f); // read, not reset

    processor->outputRmsDb[0].store(-60.0f);
    const struct
    {
        double stepMs;
        float expected;
    } ticks[] = {
        {41.0, -21.64f},   // 40 dB/s * 0.041 s
        {100.0, -25.64f},  // 0.1 s
        {2000.0, -35.64f}, // a stalled message thread counts as 0.25 s
        {-500.0, -35.64f}, // a clock step backwards: no fall
        {250.0, -45.64f},
    };
    for (const auto& t : ticks)
    {
        EditorTestAccess::tick(*editor, now += t.stepMs);
        EXPECT_NEAR(EditorTestAccess::rms(*editor)[2], t.expected, 1e-3f) << "step " << t.stepMs;
    }

    // Never below the present level.
    processor->outputRmsDb[0].store(-48.0f);
    EditorTestAccess::tick(*editor, now += 250.0);
    EXPECT_FLOAT_EQ(EditorTestAccess::rms(*editor)[2], -48.0f);
}

TEST_F(MeterTimerTest, PaintedMeterLightsTheSegmentsOfThePeak)
{
    // A peak of exactly -12 dB lights the lower 15 of 30 segments.
    EditorTestAccess::setDisplayedPeak(*editor, 0, -12.0f);
    const auto snapshot = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    const auto meter = editor_layout::DesignTransform::forSize(1000, 800).toPixels(
        editor_layout::rects::meters[0]);
    const float segH = static_cast<float>(meter.getHeight()) / 30.0f;
    auto segmentCentre = [&](int i)
    {
        return snapshot.getPixelAt(
            meter.getCentreX(),
            juce::roundToInt(static_cast<float>(meter.getBottom()) - (i + 0.5f) * segH));
    };
    // Lit segment 14 carries its step of the olive-to-green ramp.
    const auto lit = segmentCentre(14);
    EXPECT_NEAR(lit.getRed(), 72 + 3 * 14, 2);
    EXPECT_NEAR(lit.getGreen(), 96 + 113 * 14 / 29, 2);
    EXPECT_NEAR(lit.getBlue(), 45 + 2 * 14, 2);
    // Unlit segment 15 is the grey track, darkened: no green cast.
    const auto unlit = segmentCentre(15);
    EXPECT_LT(std::abs(unlit.getGreen() - unlit.getRed()), 8);
    // The readout under the other column stays on the floor.
    EXPECT_EQ(meter_math::readoutText(EditorTestAccess::peaks(*editor)[2],
                                      EditorTestAccess::peaks(*editor)[3]),
              "-60dB");
}

namespace
{
// The row whose pixel in this column is brightest, within rows lo .. hi.
int brightestRow(const juce::Image& image, int x, int lo, int hi)
{
    int best = lo;
    for (int y = lo; y <= hi; ++y)
        if (image.getPixelAt(x, y).getBrightness() > image.getPixelAt(x, best).getBrightness())
            best = y;
    return best;
}
} // namespace

TEST_F(MeterTimerTest, RmsMarkerSitsAtTheRowOfItsLevelAndRisesWithIt)
{
    // The marker reaches past the meter's sides, over the dark frame: the
    // column just left of the meter shows only the marker.
    for (const auto& [w, h] : {std::pair<int, int>{1000, 800}, {750, 600}, {2000, 1600}})
    {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        editor->setSize(w, h);
        const auto meter =
            editor_layout::DesignTransform::forSize(w, h).toPixels(editor_layout::rects::meters[2]);
        int previousRow = meter.getBottom() + 1;
        for (const float db : {-60.0f, -48.0f, -30.0f, -12.0f, -6.0f, -1.0f, 0.0f})
        {
            EditorTestAccess::setDisplayedRms(*editor, 2, db);
            const auto shot = renderEditor(*editor, w, h);
            const int row =
                brightestRow(shot, meter.getX() - 1, meter.getY() - 2, meter.getBottom() + 1);
            const float expected = meter_math::levelToY(db, static_cast<float>(meter.getY()),
                                                        static_cast<float>(meter.getHeight()));
            EXPECT_NEAR(row, expected, 1.0f) << db << " dB";
            EXPECT_LT(row, previousRow) << db << " dB is drawn no higher than a lower level";
            previousRow = row;
        }
    }
}

TEST_F(MeterTimerTest, ScaleMarksSitWhereTheirLevelsLightTheSegments)
{
    const auto transform = editor_layout::DesignTransform::forSize(1000, 800);
    const auto left = transform.toPixels(editor_layout::rects::meters[0]);
    const auto right = transform.toPixels(editor_layout::rects::meters[3]);
    const float segH = static_cast<float>(left.getHeight()) / 30.0f;
    auto isLit = [](juce::Colour c) { return c.getGreen() > c.getRed() + 15; };
    for (const int db : meter_math::scaleMarksDb)
    {
        SCOPED_TRACE(std::to_string(db) + " dB");
        // The input meters show a peak right at the mark.
        EditorTestAccess::setDisplayedPeak(*editor, 0, static_cast<float>(db));
        const auto shot = renderEditor(*editor, 1000, 800);
        const float y =
            meter_math::levelToY(static_cast<float>(db), static_cast<float>(left.getY()),
                                 static_cast<float>(left.getHeight()));
        // The tick beside each meter pair is the brightest row near its level.
        EXPECT_NEAR(
            brightestRow(shot, left.getX() - 5, juce::roundToInt(y) - 6, juce::roundToInt(y) + 6),
            y, 1.0f);
        EXPECT_NEAR(brightestRow(shot, right.getRight() + 4, juce::roundToInt(y) - 6,
                                 juce::roundToInt(y) + 6),
                    y, 1.0f);
        // The lit column ends within the segment the mark falls in: the top
        // lit segment lies under the mark, the one above it is dark.
        const float litTop = static_cast<float>(left.getBottom()) -
                             static_cast<float>(meter_math::litSegmentCount(
                                 meter_math::levelToProportion(static_cast<float>(db)))) *
                                 segH;
        EXPECT_GE(litTop, y - 0.01f);
        EXPECT_LT(litTop - y, segH);
        EXPECT_TRUE(isLit(shot.getPixelAt(left.getCentreX(), juce::roundToInt(litTop + segH / 2))));
        if (db < 0)
        {
            // Sampled away from the peak line, which lies on the mark.
            const float above =
                y - (litTop - segH) > segH / 2 ? litTop - 0.8f * segH : litTop - 0.2f * segH;
            EXPECT_FALSE(isLit(shot.getPixelAt(left.getCentreX(), juce::roundToInt(above))));
        }
    }
}

namespace
{
// The software renderer, noting every glyph it draws: its number, where its
// baseline starts on the image and the font it was drawn with.
class GlyphRecorder : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    struct Glyph
    {
        int number;
        juce::Point<float> position;
        juce::Font font;
    };

    explicit GlyphRecorder(const juce::Image& image) : juce::LowLevelGraphicsSoftwareRenderer(image)
    {
    }

    void drawGlyph(int glyphNumber, const juce::AffineTransform& t) override
    {
        const auto onImage = stack->transform.getTransformWith(t);
        glyphs.push_back(
            {glyphNumber, {onImage.getTranslationX(), onImage.getTranslationY()}, getFont()});
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph(glyphNumber, t);
    }

    std::vector<Glyph> glyphs;
};

// The glyphs a font sets a line of text in, as a glyph arrangement takes
// them (the labels hold no spaces, which the renderer would leave out).
std::vector<int> glyphsOf(const juce::String& text, const juce::Font& font)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    font.getGlyphPositions(text, glyphs, offsets);
    return std::vector<int>(glyphs.begin(), glyphs.end());
}

float lineCentre(const GlyphRecorder::Glyph& g)
{
    return g.position.y - g.font.getAscent() + g.font.getHeight() / 2.0f;
}
} // namespace

// The labels of the scale marks read their levels: the glyphs painted
// beside each mark, left of the input meters and right of the output
// meters, are those of the level's text in the font they were drawn with.
TEST_F(MeterTimerTest, ScaleLabelsReadTheLevelsOfTheirMarks)
{
    const struct
    {
        int db;
        const char* label;
    } marks[] = {{0, "0"}, {-6, "-6"}, {-12, "-12"}, {-24, "-24"}, {-36, "-36"}, {-48, "-48"}};

    for (const auto& [w, h] : {std::pair<int, int>{1000, 800}, {750, 600}, {2000, 1600}})
    {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        editor->setSize(w, h);
        const auto transform = editor_layout::DesignTransform::forSize(w, h);
        const auto left = transform.toPixels(editor_layout::rects::meters[0]);
        const auto right = transform.toPixels(editor_layout::rects::meters[3]);
        juce::Image image(juce::Image::RGB, w, h, true);
        GlyphRecorder recorder(image);
        {
            juce::Graphics g(recorder);
            editor->paintEntireComponent(g, false);
        }

        auto markY = [&](int db)
        {
            return meter_math::levelToY(static_cast<float>(db), static_cast<float>(left.getY()),
                                        static_cast<float>(left.getHeight()));
        };
        const float halfLine = 8.0f * EditorTestAccess::scale(*editor);
        for (const bool leftSide : {true, false})
        {
            // Each glyph of the strip beside the meters, by the mark it is
            // nearest to.
            std::vector<std::vector<GlyphRecorder::Glyph>> byMark(std::size(marks));
            for (const auto& glyph : recorder.glyphs)
            {
                const bool inStrip = leftSide ? glyph.position.x < (float)left.getX()
                                              : glyph.position.x >= (float)right.getRight();
                const float y = lineCentre(glyph);
                if (!inStrip || y < markY(0) - 2.0f * halfLine || y > markY(-48) + 2.0f * halfLine)
                    continue;
                size_t nearest = 0;
                for (size_t m = 1; m < std::size(marks); ++m)
                    if (std::abs(y - markY(marks[m].db)) < std::abs(y - markY(marks[nearest].db)))
                        nearest = m;
                byMark[nearest].push_back(glyph);
            }

            for (size_t m = 0; m < std::size(marks); ++m)
            {
                SCOPED_TRACE(std::string(leftSide ? "left" : "right") + " of the meters, " +
                             marks[m].label + " dB");
                auto& glyphs = byMark[m];
                ASSERT_FALSE(glyphs.empty());
                std::sort(glyphs.begin(), glyphs.end(),
                          [](const auto& a, const auto& b) { return a.position.x < b.position.x; });
                std::vector<int> painted;
                for (const auto& glyph : glyphs)
                {
                    painted.push_back(glyph.number);
                    EXPECT_NEAR(lineCentre(glyph), markY(marks[m].db), halfLine / 2.0f);
                }
                EXPECT_EQ(painted, glyphsOf(marks[m].label, glyphs.front().font));
            }
        }
    }
}
