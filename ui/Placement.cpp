// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Placement.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

// The frame a sizable window has at 96 pixels per inch (4-pixel borders, a
// 19-pixel caption), used to turn the layout's outer sizes into client sizes
// while the window system has not reported its own frame.
constexpr int NominalFrameWidth = 8;
constexpr int NominalFrameHeight = 27;

constexpr int LayoutMargin = 8;

// One axis: the start that keeps [start, start + length) inside
// [areaStart, areaStart + areaLength), or the area's start where nothing can.
int StartInside(int start, int length, int areaStart, int areaLength)
{
    const int latest = areaStart + areaLength - length;
    return std::max(areaStart, std::min(start, latest));
}

}  // namespace

QPoint PositionInside(const QRect& outer, const QRect& area)
{
    return {StartInside(outer.left(), outer.width(), area.left(), area.width()),
            StartInside(outer.top(), outer.height(), area.top(), area.height())};
}

void PlaceWindow(QWidget* window, int left, int top, int outerWidth, int outerHeight)
{
    window->resize(outerWidth - NominalFrameWidth, outerHeight - NominalFrameHeight);
    const QRect outer(left, top, outerWidth, outerHeight);
    const QScreen* screen = QGuiApplication::screenAt(outer.topLeft());
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    // A top-level widget's position is that of its frame.
    window->move(screen != nullptr ? PositionInside(outer, screen->availableGeometry()) : outer.topLeft());
}

void HoldEveryControl(QWidget* client)
{
    // Not childrenRect(): before the window is first shown its controls
    // count as hidden there.
    QRect controls;
    for (const QWidget* control : client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!control->isWindow())
            controls |= control->geometry();
    client->setMinimumSize(controls.right() + 1 + LayoutMargin, controls.bottom() + 1 + LayoutMargin);
}
