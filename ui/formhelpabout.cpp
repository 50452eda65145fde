#include "formhelpabout.h"

#include "formstyle.h"

#include <QKeyEvent>
#include <QPlainTextEdit>

Thelpabout *helpabout = nullptr;

QStringList HelpAboutLines()
{
    QStringList lines;
    for (std::string_view line : kHelpAboutLines)
        lines << QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    return lines;
}

Thelpabout::Thelpabout(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("helpabout"));
    setWindowTitle(QString::fromUtf8(kHelpAboutForm.caption.data(),
                                     static_cast<qsizetype>(kHelpAboutForm.caption.size())));
    ApplyFormStyle(this);
    setFixedSize(kHelpAboutClientSize);
    move(kHelpAboutPosition);

    Memo1 = new QPlainTextEdit(HelpAboutLines().join(QLatin1Char('\n')), this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    const Component &memo = kHelpAboutComponents[0];
    Memo1->setGeometry(memo.left, memo.top, memo.width, memo.height);
    UseButtonFaceBase(Memo1);
    // The text has no label of its own: a screen reader names it by its window.
    Memo1->setAccessibleName(windowTitle());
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
    // Each opening starts at the top with nothing selected, so that a keystroke adds to the text
    // rather than replacing a selection.
    Memo1->moveCursor(QTextCursor::Start);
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
