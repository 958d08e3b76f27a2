// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ProgramIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace {

// Drawn here rather than left to Qt's SVG icon plugin, which a run from the
// build tree or a trimmed install may lack.
QIcon BuiltInIcon()
{
    QSvgRenderer drawing(QStringLiteral(":/icons/spi93c46.svg"));
    QIcon icon;
    if (!drawing.isValid())
        return icon;
    for (const int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        drawing.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

QIcon ProgramIcon()
{
    static const QIcon builtIn = BuiltInIcon();
    return QIcon::fromTheme(QStringLiteral("spi93c46"), builtIn);
}
