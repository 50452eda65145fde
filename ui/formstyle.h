#pragma once

#include <QColor>
#include <QFont>

class QWidget;

// The windows' font: "MS Sans Serif" at 11 pixels (8 points) where it is installed, otherwise
// DejaVu Sans Condensed at 10 pixels, whose text widths come closest to it.
QFont FormFont();

// The button-face colour, which the windows use as their own background.
QColor ButtonFaceColor();

// Gives `widget` the windows' font and a button-face background.
void ApplyFormStyle(QWidget *widget);

// Gives a text box a button-face background.
void UseButtonFaceBase(QWidget *textBox);
