#include "glimtraceapp.h"

#include "formhelpabout.h"
#include "glimtrace_version.h"
#include "leddimmer.h"
#include "signalclose.h"
#include "uiresources.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPainter>
#include <QSvgRenderer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace
{

constexpr int kExitNoDisplay = 1;
constexpr int kExitUsage = 64;

const char *kUsage = R"(Usage: glimtrace [OPTION]...
Show the LED error detection of the Kestrola demonstration board in a window: find the
board on COM1 to COM32, ask it for the status of its 48 LED channels once or every
1000 or 500 ms, draw the board with each LED lit or crossed out, and send it its keys.

Options:
  --help                display this help and exit
  --version             output version information and exit
Qt's own options for the window, such as -platform NAME, -style NAME or -reverse, are
accepted as well.

COM n is the n-th entry of the port list: the colon-separated device paths in
GLIMTRACE_PORTS when that is set, otherwise the kernel's serial devices, USB first.

Exit status:
  0   the window was closed
  1   no display to show the window on
  64  usage error
  128+N  ended by signal N (SIGTERM, SIGINT, SIGHUP or SIGQUIT), which closes the window as
      its close box does: the board's port is put back as it was found
)";

std::string UnrecognizedOptionLine(const char *arg)
{
    return std::string("glimtrace: unrecognized option '") + arg + "' (try 'glimtrace --help')\n";
}

void ShowExceptionBox(const QString &message)
{
    QMessageBox::critical(nullptr,
                          QString::fromUtf8(kApplicationTitle.data(),
                                            static_cast<qsizetype>(kApplicationTitle.size())),
                          message);
}

// The Qt platform the command line or the environment asks for, empty for Qt's default.
std::string RequestedPlatform(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return argv[i + 1];
    }
    const char *fromEnvironment = std::getenv("QT_QPA_PLATFORM");
    return fromEnvironment ? fromEnvironment : "";
}

// While the application object starts, Qt's messages are held back. When it cannot reach the
// window system it ends the process with a screenful about plug-ins and reinstalling; in its
// place the user gets one line that names the display. A start that works shows the held
// messages as usual.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
std::vector<HeldMessage> g_heldMessages;
std::string g_noDisplayLine;
std::string g_usageLine;

void HoldStartupMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg) {
        // A command line that is wrong says so first: that is the user's to fix, display or not.
        const std::string &line = g_usageLine.empty() ? g_noDisplayLine : g_usageLine;
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(g_usageLine.empty() ? kExitNoDisplay : kExitUsage);
    }
    g_heldMessages.push_back({type, QByteArray(context.category), text});
}

void ReleaseStartupMessages(QtMessageHandler previous)
{
    qInstallMessageHandler(previous);
    for (const HeldMessage &m : g_heldMessages) {
        const QMessageLogContext context(nullptr, 0, nullptr,
                                         m.category.isEmpty() ? nullptr : m.category.constData());
        if (previous)
            previous(m.type, context, m.text);
        else
            qt_message_output(m.type, context, m.text);
    }
    g_heldMessages.clear();
}

// Qt's own command-line options, "-name" or "--name", as QGuiApplication, QApplication and the
// X platform take them, and whether each takes the next argument as its value.
struct QtOption {
    const char *name;
    bool value;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"geometry", true},
    {"qwindowicon", true},
    {"icon", true},
    {"qwindowtitle", true},
    {"title", true},
    {"session", true},
    {"display", true},
    {"name", true},
    {"visual", true},
    {"style", true},
    {"stylesheet", true},
    {"qmljsdebugger", true},
    {"dialogs", true},
    {"fontengine", true},
    {"reverse", false},
    {"widgetcount", false},
    {"nograb", false},
    {"dograb", false},
    {"sync", false},
    {"testability", false},
};

} // namespace

std::string UnrecognizedArgument(int argc, const char *const *argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        const QtOption *known = nullptr;
        if (arg.size() > 1 && arg[0] == '-') {
            std::string_view name = arg.substr(arg.starts_with("--") ? 2 : 1);
            const bool inlineValue = name.find('=') != std::string_view::npos;
            name = name.substr(0, name.find('='));
            for (const QtOption &o : kQtOptions)
                if (name == o.name)
                    known = &o;
            if (known && known->value && !inlineValue)
                ++i;
        }
        if (!known)
            return std::string(arg);
    }
    return {};
}

std::string NoDisplayMessage(std::string_view platform, const char *display,
                             const char *waylandDisplay)
{
    const std::string_view name = platform.substr(0, platform.find_first_of(":;"));
    const bool hasDisplay = display && *display;
    const bool hasWayland = waylandDisplay && *waylandDisplay;
    std::string line = "glimtrace: cannot open the window: ";
    if (name == "xcb" || (name.empty() && (hasDisplay || !hasWayland))) {
        if (!hasDisplay)
            return line + "no X display (DISPLAY is not set)\n";
        return line + "cannot connect to the X display '" + display + "'\n";
    }
    if (name == "wayland" || name.empty()) {
        if (!hasWayland)
            return line + "no Wayland display (WAYLAND_DISPLAY is not set)\n";
        return line + "cannot connect to the Wayland display '" + waylandDisplay + "'\n";
    }
    return line + "the display platform '" + std::string(name) + "' could not be started\n";
}

QIcon ApplicationIcon()
{
    InitUiResources();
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

void SetApplicationNames()
{
    // The title goes into the application name (the window class the task bar groups by) and the
    // desktop file; a display name would be appended to the captions, which are fixed.
    QApplication::setApplicationName(QString::fromUtf8(
        kApplicationTitle.data(), static_cast<qsizetype>(kApplicationTitle.size())));
    QApplication::setDesktopFileName(QLatin1String(GLIMTRACE_APP_ID));
}

void SetUpApplication()
{
    SetApplicationNames();
    QApplication::setWindowIcon(ApplicationIcon());
}

namespace
{

// Gives the application its icon once the watched window has painted: rendering the SVG at every
// size is the largest part of start-up that is the program's own, and nothing on the first
// paint needs it (the desktop takes a window's icon whenever it comes).
// Work the first paint need not wait for (the application icon's SVG at eight sizes, the help
// window's controls), done once the main window has painted.
class AfterFirstPaint : public QObject
{
public:
    AfterFirstPaint(QObject *parent, std::function<void()> work)
        : QObject(parent), m_work(std::move(work))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                m_work();
                deleteLater();
            });
        }
        return false;
    }

private:
    std::function<void()> m_work;
};

} // namespace

int GlimtraceMain(int argc, char **argv)
{
    // Our own options need no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("glimtrace %s\n%s", GLIMTRACE_VERSION, GLIMTRACE_VERSION_NOTICE);
            return 0;
        }
    }

    g_noDisplayLine = NoDisplayMessage(RequestedPlatform(argc, argv), std::getenv("DISPLAY"),
                                       std::getenv("WAYLAND_DISPLAY"));
    // Said only when Qt cannot start for want of a display; otherwise Qt itself takes out the
    // options it knows and what is left over is the usage error.
    if (const std::string unknown = UnrecognizedArgument(argc, argv); !unknown.empty())
        g_usageLine = UnrecognizedOptionLine(unknown.c_str());
    const QtMessageHandler previous = qInstallMessageHandler(HoldStartupMessage);
    // Qt takes its own options out of argc and argv.
    QApplication app(argc, argv);
    ReleaseStartupMessages(previous);
    if (argc > 1) {
        std::fputs(UnrecognizedOptionLine(argv[1]).c_str(), stderr);
        return kExitUsage;
    }

    int status = 0;
    try {
        SetApplicationNames();
        // A logout's SIGTERM, Ctrl-C or a closed terminal: the window closes as by its close box,
        // so the board's port is put back, rather than the process dying with the port held.
        // Taken from before the window opens the port; one that comes before the event loop runs
        // waits in the pipe until it does.
        SignalClose stopSignals;

        TMainForm mainForm;
        MainForm = &mainForm;
        std::unique_ptr<Thelpabout> helpForm; // made once the main window has painted
        QObject::connect(&stopSignals, &SignalClose::arrived, &mainForm, [&](int signalNumber) {
            status = 128 + signalNumber;
            if (helpForm && helpForm->isVisible())
                helpForm->reject();
            mainForm.close();
            QApplication::quit();
        });
        mainForm.installEventFilter(new AfterFirstPaint(&mainForm, [&] {
            QApplication::setWindowIcon(ApplicationIcon());
            helpForm = std::make_unique<Thelpabout>(&mainForm);
            helpabout = helpForm.get();
        }));
        mainForm.show();
        QApplication::exec();
        helpabout = nullptr;
        MainForm = nullptr;
    } catch (const std::exception &e) {
        ShowExceptionBox(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowExceptionBox(QString());
    }
    return status;
}

int GlimtraceMain(char *programName)
{
    char *argv[] = {programName, nullptr};
    return GlimtraceMain(1, argv);
}
