// SPDX-License-Identifier: GPL-3.0-or-later
// Item 3: one full repaint of the viewer (the background rectangle and the
// 2,064 strokes of the eight traces) into an offscreen image.
#include "bench/BenchReport.h"
#include "bench/BenchWorld.h"

#include "bus/ReadWord.h"
#include "link/Programmer.h"
#include "ui/PinCapture.h"
#include "ui/displayd.h"

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

// The capture of a real READ, so that the traces have their usual edges.
void CaptureARead()
{
    VirtualWorld world(VirtualFt245::Delivery::Immediate);
    world.device.Chip().SetWord(21, 0xA55A);
    if (OpenProgrammer()) {
        ConfigureProgrammer();
        (void)ReadWord(21);
        CloseProgrammer();
    }
    TraceStart = 0;
}

void Report(benchmark::State& state, const char* item, double seconds)
{
    const double ms = seconds * 1e3 / static_cast<double>(state.iterations());
    state.counters["strokes"] = static_cast<double>(std::tuple_size_v<TraceStrokeList>);
    state.counters["ms/1ms"] = ms;
    Record({"3. One full repaint of the viewer: 1 filled rectangle + 2,064 strokes, offscreen image", item,
            FormatMs(ms), "1 ms target", ms, "< 1", 1.0});
}

// The paint routine itself, as PaintBox1's paint event runs it.
void BM_RepaintRoutine(benchmark::State& state)
{
    CaptureARead();
    QImage image(DisplayWFM->PaintBox1->size(), QImage::Format_ARGB32_Premultiplied);
    double wall = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        QPainter canvas(&image);
        DisplayWFM->PaintBox1Paint(canvas);
        canvas.end();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(image.constBits());
    }
    Report(state, "PaintBox1Paint into a QImage", wall);
}

// The same through the widget: Qt's paint event, painter set-up and clip.
void BM_RepaintWidget(benchmark::State& state)
{
    CaptureARead();
    QImage image(DisplayWFM->PaintBox1->size(), QImage::Format_ARGB32_Premultiplied);
    double wall = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        DisplayWFM->PaintBox1->render(&image);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(image.constBits());
    }
    Report(state, "PaintBox1->render() into a QImage", wall);
}

}  // namespace

void RegisterViewerBenchmarks()
{
    benchmark::RegisterBenchmark("Repaint/PaintRoutine", BM_RepaintRoutine)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Repaint/WidgetRender", BM_RepaintWidget)->Unit(benchmark::kMicrosecond);
}
