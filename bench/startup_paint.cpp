// startup_paint: the window program's start-up, timed to the main window's first paint, side by
// side with a bare Qt window's as its baseline.
//
//   startup_paint [RUNS]   starts the program RUNS times (default 5), each time followed by a bare
//                          Qt window, and prints "glimtrace <ms>" and "bare-qt <ms>" lines.
//
// The clock starts in this process right before it spawns the child and stops when the child
// reports its first paint: no helper process is timed along (a `date` call alone costs several
// milliseconds).
#include "glimtraceapp.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace
{

long long NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// In the child: prints the monotonic time of the first paint of the named window, then quits.
class FirstPaint : public QObject
{
public:
    FirstPaint(QObject *parent, QLatin1String window) : QObject(parent), m_window(window) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && watched->objectName() == m_window) {
            m_seen = true;
            std::printf("first-paint-ns %lld\n", NowNs());
            std::fflush(stdout);
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        }
        return false;
    }

private:
    QLatin1String m_window;
    bool m_seen = false;
};

int PaintAsGlimtrace(char *argv0)
{
    // The program's own entry; the watcher is installed as soon as its application exists.
    static char *name = argv0;
    qAddPreRoutine(
        [] { qApp->installEventFilter(new FirstPaint(qApp, QLatin1String("MainForm"))); });
    return GlimtraceMain(name);
}

int PaintBare(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.installEventFilter(new FirstPaint(&app, QLatin1String("Bare")));
    QWidget window;
    window.setObjectName(QStringLiteral("Bare"));
    window.resize(623, 401);
    window.show();
    return QApplication::exec();
}

// Spawns this program in `mode` and returns milliseconds from the spawn to its first paint, or
// a negative number when it did not paint.
double TimeChild(const char *self, const char *mode)
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char *args[] = {const_cast<char *>(self), const_cast<char *>(mode), nullptr};
    pid_t pid = 0;
    const long long start = NowNs();
    const int failed = posix_spawn(&pid, self, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (failed) {
        close(out[0]);
        return -1;
    }
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    long long painted = 0;
    const auto at = text.find("first-paint-ns ");
    if (at == std::string::npos ||
        std::sscanf(text.c_str() + at, "first-paint-ns %lld", &painted) != 1)
        return -1;
    return static_cast<double>(painted - start) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--glimtrace") == 0)
        return PaintAsGlimtrace(argv[0]);
    if (argc > 1 && std::strcmp(argv[1], "--bare") == 0) {
        int one = 1;
        return PaintBare(one, argv);
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // Alternating, so that both see the same state of the machine.
    for (int i = 0; i < runs; ++i) {
        std::printf("glimtrace %.2f\n", TimeChild("/proc/self/exe", "--glimtrace"));
        std::printf("bare-qt %.2f\n", TimeChild("/proc/self/exe", "--bare"));
        std::fflush(stdout);
    }
    return 0;
}
