#include "formhelpabout.h"

#include "formstyle.h"

#include <QKeyEvent>
#include <QPlainTextEdit>

Thelpabout *helpabout = nullptr;

QStringList HelpAboutLines()
{
    return {
        QStringLiteral("Usage:"),
        QStringLiteral("------"),
        QStringLiteral("1. Disconnect a power supply from the board."),
        QStringLiteral("2. Connect the board to the computer by USB cable."),
        QStringLiteral("3. Connect the board to the power supply."),
        QStringLiteral("4. If windows ask for the installation of an appropriate driver, use a "
                       "driver"),
        QStringLiteral("supplied from Orvane, Portavio."),
        QStringLiteral("5. Run Glimtrace.exe application of your computer."),
        QStringLiteral("6. If the board is not detected automatically, press the button "
                       "\u201CFind board"),
        QStringLiteral("on COM port\u201D according to the Figure 4."),
        QString(),
        QString(),
        QStringLiteral("About:"),
        QStringLiteral("------"),
        QStringLiteral("Zelvorin Microsystems Ltd., 27 Sarnevik Row, 40917 Tolvenhagen, Quenvary"),
        QStringLiteral("software Glimtrace version: 18.6.2008"),
    };
}

Thelpabout::Thelpabout(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("helpabout"));
    setWindowTitle(QLatin1String(kHelpAboutTitle));
    ApplyFormStyle(this);
    setFixedSize(kHelpAboutClientSize);
    move(kHelpAboutPosition);

    Memo1 = new QPlainTextEdit(HelpAboutLines().join(QLatin1Char('\n')), this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(8, 8, 761, 457);
    UseButtonFaceBase(Memo1);
}

void Thelpabout::keyPressEvent(QKeyEvent *event)
{
    // Only the close box closes the window; Escape is not a way out of it.
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}

void Thelpabout::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    KeepOnScreen(this);
}

void Thelpabout::changeEvent(QEvent *event)
{
    // The desktop switched between a light and a dark scheme: follow it.
    if (event->type() == QEvent::ApplicationPaletteChange) {
        ApplyFormStyle(this);
        UseButtonFaceBase(Memo1);
    }
    QDialog::changeEvent(event);
}
