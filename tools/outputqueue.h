#pragma once

// Lines for an output that may stop taking them for a while (a pipe nobody reads, a terminal
// stopped with Ctrl-S, a log whose lock another program holds). They wait here, in order and in
// bounded memory, and a thread of the queue's own writes them, so that whoever hands them in
// never waits for the output. What does not fit is dropped and counted, never lost unsaid.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>

class OutputQueue
{
public:
    using Clock = std::chrono::steady_clock;
    enum class Wrote { All, NotNow, Failed };
    // Writes what the output takes of `text` before `until`, erasing that from its front: All
    // once nothing is left, NotNow when the output would not take the rest in time, Failed when
    // it never will (the reason is the sink's to keep).
    using Sink = std::function<Wrote(std::string &text, Clock::time_point until)>;
    // Told, on the queue's thread, how many lines were dropped once the output takes lines again.
    using Dropped = std::function<void(std::size_t lines)>;

    // `limit`: the most bytes that wait at once. `dropped` is told how many lines were dropped
    // once the output takes lines again, and `dropping` (on the thread that pushed) when the
    // first of them is dropped.
    OutputQueue(Sink sink, std::size_t limit, Dropped dropped = {},
                std::function<void()> failed = {}, std::function<void()> dropping = {});
    ~OutputQueue();
    OutputQueue(const OutputQueue &) = delete;
    OutputQueue &operator=(const OutputQueue &) = delete;

    // Queues whole lines; false when they did not fit (or the output failed) and were dropped.
    bool push(const std::string &lines);
    bool failed() const;
    // Takes nothing more, writes what waits as long as the output takes it before `until`, and
    // ends the thread. Returns the lines that were not written (nor said to be dropped).
    std::size_t finish(Clock::time_point until);

private:
    void run();

    Sink m_sink;
    std::size_t m_limit;
    Dropped m_dropped;
    std::function<void()> m_failedCallback;
    std::function<void()> m_dropping;
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    std::string m_waiting; // queued, not yet handed to the sink
    std::string m_writing; // handed to the sink, what it has not yet written
    std::size_t m_droppedLines = 0;
    std::size_t m_unwritten = 0; // lines left at the end
    bool m_failed = false;
    bool m_finishing = false;
    Clock::time_point m_finishBy;
    std::thread m_thread;
};

// Writes a stream as it is (the sink of a stream that is not the process's own: --quiet's, a
// test's).
OutputQueue::Sink StreamSink(std::ostream &stream);

// How many lines `text` holds (its line ends).
std::size_t LineCount(const std::string &text);
