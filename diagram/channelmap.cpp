// glimtrace-channel-map: draws the board diagram with every LED lit, its channel number on each
// LED (the flag character after "START", counted from 0) and its position beside each group, for
// the README. Usage: glimtrace-channel-map OUTPUT.png
#include "qtboarddiagram.h"
#include "qtcanvas.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace
{

constexpr int kScale = 3;
// Window pixels around the board: room on the left for the left column's position numbers.
constexpr QRect kPicture{kDiagramLeft - 22, kDiagramTop - 6, kDiagramWidth + 30,
                         kDiagramHeight + 12};

// The circle of colour `colour` (0 red, 1 green, 2 blue) in the group whose box starts at `corner`.
QRect LedCircle(QPoint corner, int colour)
{
    switch (colour) {
    case 0:
        return QRect(corner + QPoint(10, 0), QSize(20, 20));
    case 1:
        return QRect(corner + QPoint(0, 17), QSize(20, 20));
    default:
        return QRect(corner + QPoint(20, 17), QSize(20, 20));
    }
}

QImage ChannelMap()
{
    QImage image(kPicture.size() * kScale, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.scale(kScale, kScale);
    painter.translate(-kPicture.topLeft());
    painter.fillRect(kPicture, ColorToRGB(clBtnFace));
    DrawBoard(painter, true, AllLedsOn(), kDiagramOriginX, kDiagramOriginY);

    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont channelFont(QStringLiteral("DejaVu Sans Condensed"));
    channelFont.setPixelSize(8);
    channelFont.setBold(true);
    QFont positionFont = channelFont;
    positionFont.setPixelSize(11);
    for (int position = 0; position < kLedPositions; ++position) {
        const QPoint corner = LedGroupCorner(position, kDiagramOriginX, kDiagramOriginY);
        painter.setFont(channelFont);
        for (int colour = 0; colour < 3; ++colour) {
            // Black reads on lime, white on red and blue.
            painter.setPen(colour == 1 ? Qt::black : Qt::white);
            painter.drawText(LedCircle(corner, colour), Qt::AlignCenter,
                             QString::number(LedFlagIndex(position, colour)));
        }
        painter.setFont(positionFont);
        painter.setPen(ColorToRGB(clWindowText));
        const QRect label(corner.x() - 22, corner.y(), 20, kLedGroupHeight);
        painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter, QString::number(position));
    }
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "Usage: glimtrace-channel-map OUTPUT.png\n");
        return 64;
    }
    // Fonts need a GUI application, not a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString output = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(QFileInfo(output).absolutePath());
    if (!ChannelMap().save(output, "PNG")) {
        std::fprintf(stderr, "glimtrace-channel-map: cannot write '%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
