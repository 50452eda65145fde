#pragma once

// The main window to assistive technology: the rate buttons spoken with their group, the
// connection label as the window's status, and the diagram, painted on the window, as a graphic
// of its own whose description says what it shows.
#include <QLabel>
#include <QRadioButton>

class QAccessibleInterface;

// Classes of their own, so that the accessibility factory knows these controls from the
// moment they exist (before they have their names).
class RateButton : public QRadioButton
{
    Q_OBJECT
public:
    using QRadioButton::QRadioButton;
};

class ConnectionLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;
};

// Installed once, before the first window is made.
QAccessibleInterface *MainFormAccessibleFactory(const QString &className, QObject *object);
