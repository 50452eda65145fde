// startup_paint: the window program's start-up, timed to the main window's first paint.
// Runs the same entry as glimtrace; when the main window first paints, prints the wall-clock
// time (CLOCK_REALTIME, ns) as "first-paint-ns <n>" and quits. scripts/perf.sh takes the time
// before it starts the process and subtracts.
#include "glimtraceapp.h"

#include <QCoreApplication>
#include <QEvent>

#include <cstdio>
#include <ctime>

namespace {

class FirstPaint : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint &&
            watched->objectName() == QLatin1String("MainForm")) {
            m_seen = true;
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            std::printf("first-paint-ns %lld\n",
                        static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fflush(stdout);
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool m_seen = false;
};

void WatchForFirstPaint()
{
    qApp->installEventFilter(new FirstPaint(qApp));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(WatchForFirstPaint)

int main(int, char **argv)
{
    return GlimtraceMain(argv[0]);
}
