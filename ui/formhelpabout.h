#pragma once

#include <QDialog>
#include <QStringList>

class QPlainTextEdit;

#include "formlayout.h"

constexpr QPoint kHelpAboutPosition{kHelpAboutForm.left, kHelpAboutForm.top};
constexpr QSize kHelpAboutClientSize{kHelpAboutForm.clientWidth, kHelpAboutForm.clientHeight};

// The usage instructions and the about text, one line per entry.
QStringList HelpAboutLines();

// The help window: one editable text box, closed by its close box. The same window is shown on
// every request, so whatever the user typed stays for the run.
class Thelpabout : public QDialog
{
    Q_OBJECT
public:
    explicit Thelpabout(QWidget *parent = nullptr);

    QPlainTextEdit *Memo1;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
};

// The application's help window, set by the entry.
extern Thelpabout *helpabout;
