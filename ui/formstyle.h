#pragma once

#include <QColor>
#include <QFont>

class QWidget;

// The windows' font: "MS Sans Serif" at 11 pixels (8 points) where it is installed, otherwise
// DejaVu Sans Condensed at 10 pixels, whose text widths come closest to it.
QFont FormFont();

// The windows' one colour scheme. The face is the desktop's button face, light or dark; text and
// the diagram's crosses are in the ink that reads on it (black on a light face, white on a dark
// one), so every text keeps a contrast of at least 4.5:1.
QColor ButtonFaceColor();
QColor FormTextColor();

// Gives `widget` the windows' font, a button-face background and text in the face's ink. Push
// buttons keep the desktop's text colour where it reads on their face.
void ApplyFormStyle(QWidget *widget);

// Gives a text box a button-face background with text in the face's ink.
void UseButtonFaceBase(QWidget *textBox);

// Moves a window that is being shown onto the free area of its screen, the least needed, when
// its described place would put part of it off the screen (see PlaceOnScreen).
void KeepOnScreen(QWidget *window);
