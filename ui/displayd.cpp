// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/displayd.h"

#include "ui/Placement.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>

std::uint8_t PinCapture[PinCaptureSize] = {};
std::int32_t TraceStart = 0;

TDisplayWFM* DisplayWFM = nullptr;

namespace {

constexpr int OneLevel(int trace) { return 20 + 40 * trace; }
constexpr int ZeroLevel(int trace) { return 40 + 40 * trace; }

// To assistive technology the viewer is a window and its drawing area a
// picture; as the plain widgets they are, both would be announced as fillers.
QAccessibleInterface* ViewerAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("TDisplayWFM"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    if (className == QLatin1String("TPaintBox"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic);
    return nullptr;
}

}  // namespace

TraceStrokeList TraceStrokes(const std::uint8_t* capture, std::size_t size, std::int32_t start)
{
    TraceStrokeList strokes{};
    std::size_t next = 0;
    int y = OneLevel(0);
    for (int trace = 0; trace < TraceCount; ++trace) {
        int x = 0;
        for (int n = 0; n < TraceSamples; ++n) {
            const std::int64_t i = std::int64_t{start} + n;
            // Scroll positions 90 to 100 reach past the capture's end: zeros there.
            const std::uint8_t sample =
                (i >= 0 && static_cast<std::uint64_t>(i) < size) ? capture[static_cast<std::size_t>(i)] : 0;
            const int level = (sample >> trace) & 1 ? OneLevel(trace) : ZeroLevel(trace);
            strokes[next++] = {x, y, x, level};
            y = level;
            strokes[next++] = {x, y, x + SampleWidth, y};
            x += SampleWidth;
        }
    }
    return strokes;
}

TPaintBox::TPaintBox(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    // Every paint covers the whole box, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPaintBox::paintEvent(QPaintEvent*)
{
    QPainter canvas(this);
    if (onPaint)
        onPaint(canvas);
}

void TScrollBar::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        triggerAction(SliderSingleStepSub);
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        triggerAction(SliderSingleStepAdd);
        break;
    case Qt::Key_PageUp:
        triggerAction(SliderPageStepSub);
        break;
    case Qt::Key_PageDown:
        triggerAction(SliderPageStepAdd);
        break;
    case Qt::Key_Home:
        triggerAction(SliderToMinimum);
        break;
    case Qt::Key_End:
        triggerAction(SliderToMaximum);
        break;
    default:
        QScrollBar::keyPressEvent(event);
        return;
    }
    event->accept();
}

TDisplayWFM::TDisplayWFM(QWidget* parent) : QWidget(parent)
{
    [[maybe_unused]] static const bool rolesKnown = (QAccessible::installFactory(ViewerAccessible), true);
    setObjectName(QStringLiteral("DisplayWFM"));
    setWindowTitle(QStringLiteral("DisplayWFM"));
    setAccessibleName(QStringLiteral("Pin trace viewer"));
    setAccessibleDescription(QStringLiteral("The eight pins sampled during the last read or write"));
    // The viewer never keeps the program running: closing the main window
    // ends it with the viewer open. Closing the viewer only hides it.
    setAttribute(Qt::WA_QuitOnClose, false);

    PaintBox1 = new TPaintBox(this);
    PaintBox1->setObjectName(QStringLiteral("PaintBox1"));
    PaintBox1->setGeometry(8, 16, 680, 385);
    PaintBox1->setAccessibleName(QStringLiteral("Pin traces"));
    PaintBox1->setAccessibleDescription(QStringLiteral(
        "Square waves of CS, SK, DI and DO, then D4 to D7, top to bottom, ten samples a scroll step"));
    PaintBox1->onPaint = [](QPainter& canvas) { DisplayWFM->PaintBox1Paint(canvas); };

    ScrollBar1 = new TScrollBar(Qt::Horizontal, this);
    ScrollBar1->setObjectName(QStringLiteral("ScrollBar1"));
    ScrollBar1->setGeometry(0, 424, 681, 16);
    ScrollBar1->setAccessibleName(QStringLiteral("Trace position"));
    ScrollBar1->setAccessibleDescription(QStringLiteral("The first sample shown, in steps of ten samples"));
    ScrollBar1->setRange(0, 100);
    ScrollBar1->setValue(0);
    // Qt's page step is the large change; it also sizes the thumb, which at 1
    // stays at the style's smallest, as a page size of 0 gives.
    ScrollBar1->setSingleStep(1);
    ScrollBar1->setPageStep(1);
    // The only control that takes the focus, so the arrow keys move it.
    ScrollBar1->setFocusPolicy(Qt::StrongFocus);
    ScrollBar1->setFocus();
    connect(ScrollBar1, &QScrollBar::valueChanged, this, &TDisplayWFM::ScrollBar1Change);

    HoldEveryControl(this);
    PlaceWindow(this, 138, 107, 708, 482);
}

void TDisplayWFM::ResetView()
{
    TraceStart = 0;
    // Qt paints only inside a paint event, and every paint starts with the
    // background; the paint asked for here (or an immediate repaint that
    // follows) draws it.
    DisplayWFM->PaintBox1->update();
}

void TDisplayWFM::ScrollBar1Change()
{
    TraceStart = DisplayWFM->ScrollBar1->value() * 10;
    DisplayWFM->PaintBox1->repaint();
}

void TDisplayWFM::PaintBox1Paint(QPainter& canvas)
{
    DrawBackground(canvas);
    DrawTraces(canvas);
}

void DrawBackground(QPainter& canvas)
{
    const TPaintBox* box = DisplayWFM->PaintBox1;
    canvas.setPen(QPen(QColor(0, 255, 0), 2));
    canvas.setBrush(QBrush(Qt::black, Qt::SolidPattern));
    canvas.drawRect(0, 0, box->width(), box->height());
}

void DrawTraces(QPainter& canvas)
{
    canvas.setPen(QPen(QColor(255, 255, 0), 1));
    for (const TraceStroke& s : TraceStrokes(PinCapture, PinCaptureSize, TraceStart))
        canvas.drawLine(s.x1, s.y1, s.x2, s.y2);
}
