/*
 * Carries lines from the threads that make them to an output that may be slow. push appends to a
 * bounded buffer under m_mutex, and the writer thread in run swaps that buffer out and hands it to
 * the sink with the lock released, so pushing goes on during a write. The callbacks run unlocked
 * too. finish sets a deadline, joins the thread and returns the count run left behind.
 */
#include "outputqueue.h"

#include <algorithm>
#include <ostream>
#include <utility>

namespace
{

// How long one write waits for the output before the queue looks at what else there is to do.
constexpr std::chrono::milliseconds kWriteTurn{100};

} // namespace

std::size_t LineCount(const std::string &text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

OutputQueue::OutputQueue(Sink sink, std::size_t limit, Dropped dropped,
                         std::function<void()> failed, std::function<void()> dropping)
    : m_sink(std::move(sink)), m_limit(limit), m_dropped(std::move(dropped)),
      m_failedCallback(std::move(failed)), m_dropping(std::move(dropping))
{
    m_thread = std::thread([this] { run(); });
}

OutputQueue::~OutputQueue()
{
    finish(Clock::now());
}

bool OutputQueue::push(const std::string &lines)
{
    bool first = false;
    {
        std::unique_lock lock(m_mutex);
        // The lines go in whole or not at all. Only m_waiting counts against the limit: with a
        // limit of 10 bytes, 10 more may be with the sink.
        if (!(m_failed || m_finishing || m_waiting.size() + lines.size() > m_limit)) {
            m_waiting += lines;
            // The writer is woken after the lock is let go, so that it does not wake only to
            // wait for it: one wake-up a line instead of two.
            lock.unlock();
            m_condition.notify_one();
            return true;
        }
        if (!m_failed) {
            // Only the first drop of a stretch calls m_dropping; run zeroes the count when it
            // reports it, so a later stall is announced anew.
            first = m_droppedLines == 0;
            m_droppedLines += LineCount(lines);
        }
    }
    if (first && m_dropping)
        m_dropping();
    return false;
}

bool OutputQueue::failed() const
{
    std::lock_guard lock(m_mutex);
    return m_failed;
}

std::size_t OutputQueue::finish(Clock::time_point until)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_finishing) {
            m_finishing = true;
            m_finishBy = until;
        }
    }
    m_condition.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard lock(m_mutex);
    return m_unwritten;
}

void OutputQueue::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_condition.wait(lock,
                         [&] { return !m_waiting.empty() || !m_writing.empty() || m_finishing; });
        if (m_writing.empty())
            m_writing.swap(m_waiting);
        if (m_writing.empty() && m_finishing)
            break;
        // finish cannot interrupt a sink that is waiting, so a short turn bounds how late its
        // deadline is noticed.
        const auto until = m_finishing ? m_finishBy : Clock::now() + kWriteTurn;
        std::string text;
        text.swap(m_writing);
        lock.unlock();
        const Wrote wrote = m_sink(text, until);
        lock.lock();
        // What the sink left goes ahead of m_waiting, which keeps the order.
        m_writing.swap(text);
        if (wrote == Wrote::Failed) {
            m_failed = true;
            m_waiting.clear();
            m_writing.clear();
            lock.unlock();
            if (m_failedCallback)
                m_failedCallback();
            lock.lock();
            break;
        }
        if (wrote == Wrote::All && m_droppedLines > 0 && m_dropped) {
            const std::size_t dropped = std::exchange(m_droppedLines, 0);
            lock.unlock();
            m_dropped(dropped);
            lock.lock();
        }
        if (wrote == Wrote::NotNow && m_finishing && Clock::now() >= m_finishBy)
            break;
    }
    // A line cut off partway still has its newline in m_writing, so it counts as unwritten.
    m_unwritten = m_failed ? 0 : LineCount(m_writing) + LineCount(m_waiting) + m_droppedLines;
    m_writing.clear();
    m_waiting.clear();
}

OutputQueue::Sink StreamSink(std::ostream &stream)
{
    // The deadline is ignored, and the stream must outlive the queue.
    return [&stream](std::string &text, OutputQueue::Clock::time_point) {
        stream << text;
        stream.flush();
        text.clear();
        return stream.good() ? OutputQueue::Wrote::All : OutputQueue::Wrote::Failed;
    };
}
