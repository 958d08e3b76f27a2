// SPDX-License-Identifier: GPL-3.0-or-later
// The waveform viewer: what it draws for a capture, how it scrolls, and when it paints.
#include "bus/Capture.h"
#include "link/D2XXUnit.h"
#include "tests/ui/FormsFixture.h"

#include <QImage>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

namespace {

constexpr QRgb Black = qRgb(0, 0, 0);
constexpr QRgb Lime = qRgb(0, 255, 0);
constexpr QRgb Yellow = qRgb(255, 255, 0);

using Shown = std::array<std::uint8_t, TraceSamples>;

std::uint8_t Pattern(std::size_t i) { return static_cast<std::uint8_t>(i * 37 + 11); }

void FillCapture(std::size_t count, const std::function<std::uint8_t(std::size_t)>& value)
{
    std::memset(PinCapture, 0, sizeof PinCapture);
    for (std::size_t i = 0; i < count; ++i)
        PinCapture[i] = value(i);
}

// The samples a view from `start` shows: those past the capture's end are 0.
Shown SamplesFrom(int start)
{
    Shown shown{};
    for (int n = 0; n < TraceSamples; ++n)
        shown[n] = start + n < static_cast<int>(PinCaptureSize) ? PinCapture[start + n] : 0;
    return shown;
}

QImage Render() { return DisplayWFM->PaintBox1->grab().toImage().convertToFormat(QImage::Format_RGB32); }

std::string Where(int x, int y) { return "at (" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

// Checks the picture against the drawing rules: trace k at 20 + 40k for 1
// and 40 + 40k for 0, five pixels a sample, a vertical stroke at each change
// of level, the level carried from one trace into the next at x = 0.
void ExpectView(const QImage& image, const Shown& shown)
{
    ASSERT_EQ(image.size(), QSize(680, 385));
    int previous = 20;
    for (int k = 0; k < TraceCount; ++k) {
        auto level = [&](int n) { return (shown[n] >> k) & 1 ? 20 + 40 * k : 40 + 40 * k; };
        auto other = [&](int n) { return (shown[n] >> k) & 1 ? 40 + 40 * k : 20 + 40 * k; };
        for (int y = std::min(previous, level(0)); y <= std::max(previous, level(0)); ++y)
            EXPECT_EQ(image.pixel(0, y), Yellow) << "opening stroke of trace " << k << ' ' << Where(0, y);
        for (int n = 0; n < TraceSamples; ++n) {
            for (int x = 5 * n + 1; x < 5 * n + 5; ++x) {
                EXPECT_EQ(image.pixel(x, level(n)), Yellow)
                    << "trace " << k << " sample " << n << ' ' << Where(x, level(n));
                EXPECT_EQ(image.pixel(x, other(n)), Black)
                    << "trace " << k << " sample " << n << ' ' << Where(x, other(n));
            }
            if (n > 0 && level(n) != level(n - 1)) {
                for (int y = 20 + 40 * k; y <= 40 + 40 * k; ++y)
                    EXPECT_EQ(image.pixel(5 * n, y), Yellow)
                        << "edge of trace " << k << ' ' << Where(5 * n, y);
                EXPECT_EQ(image.pixel(5 * n + 2, 30 + 40 * k), Black) << "trace " << k << " sample " << n;
            }
        }
        EXPECT_EQ(image.pixel(650, level(TraceSamples - 1)), Black) << "trace " << k << " ends at x = 645";
        previous = level(TraceSamples - 1);
    }
    // The field is black inside a lime frame; the strokes at x = 0 lie on its left edge.
    EXPECT_EQ(image.pixel(340, 360), Black);
    EXPECT_EQ(image.pixel(660, 200), Black);
    EXPECT_EQ(image.pixel(340, 0), Lime);
    EXPECT_EQ(image.pixel(340, 384), Lime);
    EXPECT_EQ(image.pixel(679, 200), Lime);
    EXPECT_EQ(image.pixel(0, 10), Lime);
    EXPECT_EQ(image.pixel(0, 360), Lime);
}

class ViewerTest : public FormsTest {
protected:
    void SetUp() override
    {
        FormsTest::SetUp();
        MainForm->show();
    }
    void ShowData() { QTest::mouseClick(MainForm->Button5, Qt::LeftButton); }
};

struct ViewCase {
    const char* name;
    std::function<void()> fill;
    int position;  // -1: the view "Show Data" opens with
    int firstSample;
};

void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.name; }

class ViewerPixels : public ViewerTest, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(ViewerPixels, DrawsTheCaptureFromTheScrollPosition)
{
    const ViewCase& c = GetParam();
    c.fill();
    ShowData();
    if (c.position >= 0)
        DisplayWFM->ScrollBar1->setValue(c.position);
    EXPECT_EQ(TraceStart, c.firstSample);
    ExpectView(Render(), SamplesFrom(c.firstSample));
}

INSTANTIATE_TEST_SUITE_P(
    Captures, ViewerPixels,
    ::testing::Values(
        // The capture as start-up leaves it: eight flat lines joined at the left edge.
        ViewCase{"AllZero", [] { FillCapture(0, Pattern); }, -1, 0},
        ViewCase{"All05", [] { FillCapture(PinCaptureSize, [](std::size_t) { return 0x05; }); }, -1, 0},
        ViewCase{"Position1", [] { FillCapture(CaptureLength, Pattern); }, 1, 10},
        // Sample 350, the last one a transfer writes, then never-written zeros.
        ViewCase{"Position35", [] { FillCapture(CaptureLength, [](std::size_t) { return 0xFF; }); }, 35, 350},
        ViewCase{"Position36", [] { FillCapture(CaptureLength, [](std::size_t) { return 0xFF; }); }, 36, 360},
        // Samples 950 to 1027 from the capture, those past its end as 0.
        ViewCase{"Position95", [] { FillCapture(PinCaptureSize, Pattern); }, 95, 950}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TraceStrokes, ReadNothingPastTheCapture)
{
    // A buffer that goes on past the capture with bytes that would show.
    std::array<std::uint8_t, PinCaptureSize + 200> buffer{};
    std::fill(buffer.begin() + PinCaptureSize, buffer.end(), 0xFF);
    std::array<std::uint8_t, PinCaptureSize + 200> zeros{};
    for (std::int32_t start : {900, 950, 1000}) {
        EXPECT_EQ(TraceStrokes(buffer.data(), PinCaptureSize, start),
                  TraceStrokes(zeros.data(), zeros.size(), start))
            << start;
    }
}

TEST(TraceStrokes, EachTraceOpensAtTheLevelTheOneAboveEnded)
{
    std::array<std::uint8_t, PinCaptureSize> capture{};
    capture.fill(0x05);
    const TraceStrokeList strokes = TraceStrokes(capture.data(), capture.size(), 0);
    // The vertical stroke before each trace's first sample: 20-20, 20-80, 80-100, ...
    const int from[TraceCount] = {20, 20, 80, 100, 160, 200, 240, 280};
    const int to[TraceCount] = {20, 80, 100, 160, 200, 240, 280, 320};
    for (int k = 0; k < TraceCount; ++k) {
        const TraceStroke& opening = strokes[static_cast<std::size_t>(k * TraceSamples * 2)];
        EXPECT_EQ(opening, (TraceStroke{0, from[k], 0, to[k]})) << k;
        const TraceStroke& last = strokes[static_cast<std::size_t>((k + 1) * TraceSamples * 2 - 1)];
        EXPECT_EQ(last, (TraceStroke{640, to[k], 645, to[k]})) << k;
    }
}

TEST_F(ViewerTest, ShowDataStartsAtSampleZeroWhereverTheThumbStands)
{
    FillCapture(PinCaptureSize, Pattern);
    ShowData();
    DisplayWFM->ScrollBar1->setValue(5);
    EXPECT_EQ(TraceStart, 50);

    ShowData();
    EXPECT_EQ(TraceStart, 0);
    EXPECT_EQ(DisplayWFM->ScrollBar1->value(), 5);
    ExpectView(Render(), SamplesFrom(0));

    // One step right from the thumb's place: position 6, samples 60 to 188.
    QTest::keyClick(DisplayWFM->ScrollBar1, Qt::Key_Right);
    EXPECT_EQ(DisplayWFM->ScrollBar1->value(), 6);
    EXPECT_EQ(TraceStart, 60);
    ExpectView(Render(), SamplesFrom(60));

    // Closing only hides; showing again starts at sample 0.
    DisplayWFM->close();
    EXPECT_FALSE(DisplayWFM->isVisible());
    EXPECT_EQ(TraceStart, 60);
    ShowData();
    EXPECT_TRUE(DisplayWFM->isVisible());
    EXPECT_EQ(TraceStart, 0);
    ExpectView(Render(), SamplesFrom(0));
}

TEST_F(ViewerTest, PaintsOnShowDataAndOnEveryChangeOfPositionOnly)
{
    ShowData();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(DisplayWFM));
    QCoreApplication::processEvents();
    PaintCounter paints(DisplayWFM->PaintBox1);

    ShowData();
    EXPECT_EQ(paints.count, 1) << "Show Data repaints at once";
    QTest::keyClick(DisplayWFM->ScrollBar1, Qt::Key_Right);
    EXPECT_EQ(paints.count, 2) << "a change of position repaints at once";
    QCoreApplication::processEvents();
    EXPECT_EQ(paints.count, 2) << "nothing left waiting to paint";

    // A scroll action that leaves the position where it was changes nothing.
    DisplayWFM->ScrollBar1->setValue(100);
    const int atEnd = paints.count;
    QTest::keyClick(DisplayWFM->ScrollBar1, Qt::Key_Right);
    EXPECT_EQ(DisplayWFM->ScrollBar1->value(), 100);
    EXPECT_EQ(paints.count, atEnd);

    // A new capture alone is not drawn.
    FillCapture(CaptureLength, Pattern);
    QCoreApplication::processEvents();
    EXPECT_EQ(paints.count, atEnd);
}

// The window keeps each capture the bus reports at positions 0 to 350 and
// leaves the rest of its buffer as it was.
TEST_F(ViewerTest, ACaptureFillsTheFirst351PositionsOnly)
{
    std::memset(PinCapture, 0xEE, sizeof PinCapture);
    for (std::size_t i = 0; i < 1000; ++i)
        InBuffer[i] = Pattern(i);
    ReportCapture(InBuffer, InBufferSize, 100);
    for (std::size_t i = 0; i < PinCaptureSize; ++i)
        ASSERT_EQ(PinCapture[i], i < 351 ? Pattern(100 + i) : 0xEE) << i;
}

TEST_F(ViewerTest, ShowDataDoesNotRaiseAViewerAlreadyShown)
{
    ShowData();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(DisplayWFM));
    MainForm->activateWindow();
    MainForm->raise();
    ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm));
    ShowData();
    QCoreApplication::processEvents();
    EXPECT_TRUE(MainForm->isActiveWindow());
    EXPECT_FALSE(DisplayWFM->isActiveWindow());
}

// Each way of moving the thumb one step, from position 50: towards 0 are
// Left, Up, Page Up, the left arrow and the track left of the thumb; towards
// 100 the others. Home and End go to the ends.
enum class Move { Key, Click };
struct StepCase {
    const char* name;
    Move move;
    Qt::Key key;
    QStyle::SubControl part;
    int position;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

// Where a part of the scroll bar lies, as its style draws it.
QPoint CentreOf(const QScrollBar* bar, QStyle::SubControl part)
{
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.subControls = QStyle::SC_All;
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar).center();
}

class ViewerSteps : public ViewerTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(ViewerSteps, MoveThePositionTheirWay)
{
    const StepCase& c = GetParam();
    ShowData();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(DisplayWFM));
    QScrollBar* bar = DisplayWFM->ScrollBar1;
    bar->setValue(50);
    if (c.move == Move::Key)
        QTest::keyClick(bar, c.key);
    else
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, CentreOf(bar, c.part));
    EXPECT_EQ(bar->value(), c.position);
    EXPECT_EQ(TraceStart, c.position * 10);
}

INSTANTIATE_TEST_SUITE_P(
    KeysAndClicks, ViewerSteps,
    ::testing::Values(
        StepCase{"Left", Move::Key, Qt::Key_Left, QStyle::SC_None, 49},
        StepCase{"Up", Move::Key, Qt::Key_Up, QStyle::SC_None, 49},
        StepCase{"PageUp", Move::Key, Qt::Key_PageUp, QStyle::SC_None, 49},
        StepCase{"Right", Move::Key, Qt::Key_Right, QStyle::SC_None, 51},
        StepCase{"Down", Move::Key, Qt::Key_Down, QStyle::SC_None, 51},
        StepCase{"PageDown", Move::Key, Qt::Key_PageDown, QStyle::SC_None, 51},
        StepCase{"Home", Move::Key, Qt::Key_Home, QStyle::SC_None, 0},
        StepCase{"End", Move::Key, Qt::Key_End, QStyle::SC_None, 100},
        StepCase{"LeftArrow", Move::Click, Qt::Key_unknown, QStyle::SC_ScrollBarSubLine, 49},
        StepCase{"TrackLeftOfTheThumb", Move::Click, Qt::Key_unknown, QStyle::SC_ScrollBarSubPage, 49},
        StepCase{"RightArrow", Move::Click, Qt::Key_unknown, QStyle::SC_ScrollBarAddLine, 51},
        StepCase{"TrackRightOfTheThumb", Move::Click, Qt::Key_unknown, QStyle::SC_ScrollBarAddPage, 51}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
