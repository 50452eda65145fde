#include "glimtraceapp.h"

#include "formhelpabout.h"
#include "leddimmer.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPainter>
#include <QSvgRenderer>

#include <exception>

namespace
{

void ShowExceptionBox(const QString &message)
{
    QMessageBox::critical(nullptr, QLatin1String(kApplicationTitle), message);
}

} // namespace

QIcon ApplicationIcon()
{
    Q_INIT_RESOURCE(glimtrace);
    QSvgRenderer svg(QStringLiteral(":/glimtrace/glimtrace.svg"));
    QIcon icon;
    if (!svg.isValid())
        return icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        svg.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void SetUpApplication()
{
    Q_INIT_RESOURCE(glimtrace);
    // The title goes into the application name (the window class the task bar groups by) and the
    // desktop file; a display name would be appended to the captions, which are fixed.
    QApplication::setApplicationName(QLatin1String(kApplicationTitle));
    QApplication::setDesktopFileName(QLatin1String(kDesktopFileName));
    QApplication::setWindowIcon(ApplicationIcon());
}

int GlimtraceMain(char *programName)
{
    // The program takes no arguments: Qt sees only the program's name.
    int argc = 1;
    char *argv[] = {programName, nullptr};
    QApplication app(argc, argv);
    try {
        SetUpApplication();

        TMainForm mainForm;
        MainForm = &mainForm;
        Thelpabout helpForm(&mainForm);
        helpabout = &helpForm;
        mainForm.show();
        QApplication::exec();
        helpabout = nullptr;
        MainForm = nullptr;
    } catch (const std::exception &e) {
        ShowExceptionBox(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowExceptionBox(QString());
    }
    return 0;
}
