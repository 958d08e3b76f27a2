// SPDX-License-Identifier: GPL-3.0-or-later
// The pin waveform viewer: eight square-wave traces of the pins sampled
// during the last READ or WRITE, 129 samples from TraceStart.
#pragma once

#include "ui/PinCapture.h"

#include <QScrollBar>
#include <QWidget>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

class QKeyEvent;
class QPainter;

// One straight pen stroke of a trace, from (x1, y1) to (x2, y2).
struct TraceStroke {
    int x1, y1, x2, y2;
    bool operator==(const TraceStroke&) const = default;
};

constexpr int TraceCount = 8;
constexpr int TraceSamples = 129;  // TraceStart to TraceStart + 128
constexpr int SampleWidth = 5;     // pixels a sample
// A vertical stroke to each sample's level, then its horizontal stroke.
using TraceStrokeList = std::array<TraceStroke, TraceCount * TraceSamples * 2>;

// The strokes of the eight traces, top to bottom, for the samples `start` to
// `start + 128` of `capture` (of `size` bytes). A sample outside the capture
// counts as 0 and is never read. The level carries over from one trace to the
// next, so each trace opens with a vertical stroke at x = 0.
TraceStrokeList TraceStrokes(const std::uint8_t* capture, std::size_t size, std::int32_t start);

// A drawing area with no window or focus of its own; its owner paints it.
class TPaintBox : public QWidget {
    Q_OBJECT

public:
    explicit TPaintBox(QWidget* parent = nullptr);
    std::function<void(QPainter&)> onPaint;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A scroll bar whose keys move it as a Windows scroll bar's do: Left, Up and
// Page Up towards Min, Right, Down and Page Down towards Max, Home and End to
// the ends. (Qt's scroll bars invert their keys along with the wheel.)
class TScrollBar : public QScrollBar {
    Q_OBJECT

public:
    using QScrollBar::QScrollBar;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class TDisplayWFM : public QWidget {
    Q_OBJECT

public:
    explicit TDisplayWFM(QWidget* parent = nullptr);

    TPaintBox* PaintBox1;
    QScrollBar* ScrollBar1;

    // View from sample 0; the next paint draws the background afresh.
    void ResetView();

public slots:
    void ScrollBar1Change();
    void PaintBox1Paint(QPainter& canvas);
};

extern TDisplayWFM* DisplayWFM;

// Both draw on PaintBox1 of DisplayWFM through the painter of its paint.
void DrawBackground(QPainter& canvas);
void DrawTraces(QPainter& canvas);
