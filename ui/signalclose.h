#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM (a logout), SIGINT (Ctrl-C in the terminal it was started from), SIGHUP (that
// terminal closed) and SIGQUIT (Ctrl-\) taken as events of the event loop, for as long as this
// object lives: the handler only writes the signal's number into a pipe, and everything else
// happens in `arrived`, never inside the handler. A wait on the board's port under way (a
// detection, a write to a board that takes no bytes) ends at once, so the event loop gets to the
// signal within a second. Only one may live at a time.
class SignalClose : public QObject
{
    Q_OBJECT
public:
    explicit SignalClose(QObject *parent = nullptr);
    ~SignalClose() override;

    // False when the system refused the pipe or a handler: the signals keep their usual effect.
    bool isActive() const { return m_notifier != nullptr; }
    // The first signal that arrived, 0 before any.
    int signalNumber() const { return m_signal; }

signals:
    // Emitted once, for the first signal.
    void arrived(int signalNumber);

private:
    QSocketNotifier *m_notifier = nullptr;
    int m_signal = 0;
};
