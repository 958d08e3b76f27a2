// SPDX-License-Identifier: GPL-3.0-or-later
// Where the windows start and how small they may get: the layout's place and
// size, kept on the screen, and never so small that a control is cut off.
#pragma once

class QPoint;
class QRect;
class QWidget;

// The top-left corner for a window of outer rectangle `outer`, moved as
// little as needed to lie inside `area`; one too large for `area` starts at
// the area's top-left corner, so its title bar and first controls show.
QPoint PositionInside(const QRect& outer, const QRect& area);

// Places a window so that its outer frame has the layout's position and size,
// moved into the available area of the screen at that position (or of the
// primary screen) where it would reach past it.
void PlaceWindow(QWidget* window, int left, int top, int outerWidth, int outerHeight);

// Makes `client` at least as large as its controls need, with the layout's
// 8-pixel margin to the right of and below the last of them.
void HoldEveryControl(QWidget* client);
