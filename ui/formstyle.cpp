#include "formstyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QWidget>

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

void ApplyFormStyle(QWidget *widget)
{
    widget->setFont(FormFont());
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, ButtonFaceColor());
    palette.setColor(QPalette::WindowText, Qt::black);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void UseButtonFaceBase(QWidget *textBox)
{
    QPalette palette = textBox->palette();
    palette.setColor(QPalette::Base, ButtonFaceColor());
    palette.setColor(QPalette::Text, Qt::black);
    textBox->setPalette(palette);
}
