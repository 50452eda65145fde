#include "formstyle.h"

#include "placement.h"
#include "qtcanvas.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace
{

constexpr double kReadableContrast = 4.5;

} // namespace

QFont FormFont()
{
    QFont font;
    if (QFontDatabase::hasFamily(QStringLiteral("MS Sans Serif"))) {
        font.setFamily(QStringLiteral("MS Sans Serif"));
        font.setPixelSize(11);
    } else {
        // Any sans serif as a last resort keeps the windows usable, if not every text in place.
        font.setFamilies({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
        font.setStyleHint(QFont::SansSerif);
        font.setPixelSize(10);
    }
    return font;
}

QColor ButtonFaceColor()
{
    return QApplication::palette().color(QPalette::Button);
}

QColor FormTextColor()
{
    // The diagram draws its crosses in the same ink, so text and drawing never disagree.
    return ColorToRGB(clWindowText);
}

void ApplyFormStyle(QWidget *widget)
{
    widget->setFont(FormFont());
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, ButtonFaceColor());
    palette.setColor(QPalette::WindowText, FormTextColor());
    // A desktop scheme may pair its button face with a text colour that hardly reads on it; only
    // then the buttons take the face's ink. Disabled text stays the style's.
    const QPalette desktop = QApplication::palette();
    if (ContrastRatio(desktop.color(QPalette::Active, QPalette::ButtonText),
                      desktop.color(QPalette::Active, QPalette::Button)) < kReadableContrast) {
        const QColor ink = ReadableInk(desktop.color(QPalette::Active, QPalette::Button));
        palette.setColor(QPalette::Active, QPalette::ButtonText, ink);
        palette.setColor(QPalette::Inactive, QPalette::ButtonText, ink);
    }
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void UseButtonFaceBase(QWidget *textBox)
{
    QPalette palette = textBox->palette();
    palette.setColor(QPalette::Base, ButtonFaceColor());
    palette.setColor(QPalette::Text, FormTextColor());
    textBox->setPalette(palette);
}

void KeepOnScreen(QWidget *window)
{
    const QRect frame = window->frameGeometry();
    QScreen *screen = QGuiApplication::screenAt(frame.topLeft());
    if (!screen)
        screen = window->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // At a fractional scale the device size of a window is rounded up: one window pixel more
    // keeps its last device row and column on the screen as well.
    const qreal ratio = screen->devicePixelRatio();
    const int roundUp = ratio == std::floor(ratio) ? 0 : 1;
    const ScreenPoint place =
        PlaceOnScreen({frame.x(), frame.y(), frame.width() + roundUp, frame.height() + roundUp},
                      {area.x(), area.y(), area.width(), area.height()});
    if (QPoint(place.x, place.y) != frame.topLeft())
        window->move(place.x, place.y);
}
