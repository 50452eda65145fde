#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

// What a simulated port is.
enum class SimPersonality {
    Board,       // the Kestrola board
    Silent,      // a device that never answers
    WrongAnswer, // a device that answers the probe with something else
};

struct SimFaults {
    std::set<int> failedChannels;            // channels reported failed at start (0..47)
    std::chrono::milliseconds replyDelay{0}; // before the status reply starts
    int chunkSize = 0;                       // > 0: the reply goes out in chunks of this size...
    std::chrono::milliseconds chunkGap{0};   // ...with this gap between them
    int truncateTo = -1;                     // >= 0: only this many bytes of the reply are sent
    int extraBytes = 0;                      // bytes appended after the 58-byte reply
    bool paceAt2400 = false;                 // one byte every 4.17 ms, as the wire at 2400 baud
    std::string probeAnswer = "LED";         // what "?" is answered with ("" = silence)
    std::chrono::milliseconds probeDelay{0}; // before each probe answer (a firmware not ready)
    int floodBefore = 0;                     // garbage bytes sent before each status reply
    int hangUpAfter = -1;                    // >= 0: after this many status replies, the next
                                             // request gets half a reply and a hang-up
    std::chrono::milliseconds comeBackAfter{-1}; // >= 0: after a hang-up, a new device appears
    int stallAfter = -1;                         // >= 0: after this many status replies the board
                                                 // stops taking bytes (its line's flow is stopped)
    std::string trailer = "\r\n0\r\n";           // the five bytes after the flags
    bool countReplies = false; // the trailer is "\r\n" and the request's number, three digits
                               // (001 for the first "T" received, wrapping after 999)
    // Intermittent faults: channel -> K, the channel reported failed in one status reply of K,
    // chosen at random from `flickerSeed` (the same seed, the same replies).
    std::map<int, int> flicker{};
    std::uint32_t flickerSeed = 1;
};

// A board (or decoy) on a pseudo-terminal, served by a thread of its own.
class SimBoard
{
public:
    explicit SimBoard(SimFaults faults = {}, SimPersonality personality = SimPersonality::Board);
    ~SimBoard();
    SimBoard(const SimBoard &) = delete;
    SimBoard &operator=(const SimBoard &) = delete;

    // Opens the pseudo-terminal and starts serving. If `linkPath` is given, a symbolic link there
    // points at the device and follows it when the board comes back after a hang-up.
    bool start(const std::string &linkPath = {});
    // Serves on a Unix socket at `socketPath` instead, one connection at a time (a virtual
    // machine's serial device connects there). Nothing at the path but a stale socket is replaced.
    bool startSocket(const std::string &socketPath);
    // Serves an existing terminal device instead (a USB gadget's /dev/ttyGS0, as the board's
    // firmware would), set raw. A hang-up (the gadget unplugged) closes it, and it is opened
    // again until it can be, so the board is there when the gadget is plugged back in.
    bool startDevice(const std::string &devicePath);
    // Appends every byte received to `file` as it arrives, for a test that reads the file.
    bool logReceivedTo(const std::string &file);
    void stop();

    // The path a program opens: the link if there is one, else the device.
    std::string path() const;
    std::string devicePath() const;

    // Board state (the firmware's menu acts on it too).
    std::string flagString() const; // 48 characters '1' good, '0' failed
    void setChannelFailed(int channel, bool failed);
    void setFaults(const SimFaults &faults);
    SimFaults faults() const;

    // Sends bytes unasked, as line noise would.
    void inject(const std::string &bytes);
    // Hangs up now, as an unplug does.
    void hangUp();
    // Stops (or resumes) taking bytes: writes to the device wait, as to a board whose line is held.
    void setTakingBytes(bool taking);
    bool takingBytes() const { return m_taking.load(); }

    // Whether `linkPath` may be used for the link: nothing is there, or a symbolic link to a
    // pseudo-terminal that a simulator left behind. Anything else is somebody's file.
    static bool LinkPathUsable(const std::string &linkPath);

    int cursor() const;
    std::string receivedLog() const; // every command byte received, in order
    // Replies written in full; counted after the last byte went out, which a reader may already
    // have taken.
    int statusReplies() const { return m_replies.load(); }
    // When the write of the latest status reply's last bytes began (for timing the reader: what
    // follows it is the line's delivery and the reader's own work).
    std::chrono::steady_clock::time_point lastReplySent() const
    {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(m_lastReplySent.load()));
    }
    // Status requests taken up so far: the reply to request k is under way (delayed, perhaps).
    int statusRequests() const { return m_requests.load(); }
    int hangUps() const { return m_hangUps.load(); }
    // Status replies built so far, and in how many of them a flickering channel was reported
    // failed by its flicker alone (not counting when it was failed anyway).
    int repliesBuilt() const;
    int flickered(int channel) const;
    bool connected() const { return m_master.load() >= 0; }

private:
    void serve();
    bool openPty();
    bool openDevice();
    bool acceptConnection(); // false when asked to stop
    void closePty();
    void removeOwnLink();
    void handle(char c);
    bool sendReply();
    bool writeAll(const char *data, std::size_t size, bool paced);
    bool pause(std::chrono::nanoseconds d); // false when asked to stop
    std::string buildReply(int request);

    mutable std::mutex m_mutex;
    SimFaults m_faults;
    SimPersonality m_personality;
    std::string m_flags;
    int m_cursor = 0;
    std::string m_log;
    std::string m_pendingInject;
    bool m_hangUpRequested = false;
    std::string m_linkPath;
    std::string m_device;

    std::atomic<int> m_master{-1};
    int m_slaveHold = -1;
    int m_wake = -1;           // eventfd: stop, inject and hang-up requests
    int m_listen = -1;         // socket mode: the listening socket; m_master is then the connection
    bool m_deviceMode = false; // serving an existing device (m_device), opened again after hang-ups
    int m_receivedLog = -1;    // file that each received byte is appended to
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_replies{0};
    std::atomic<std::chrono::steady_clock::rep> m_lastReplySent{0};
    int m_sinceOpen = 0;            // status replies since the device (re)appeared
    std::atomic<int> m_requests{0}; // status requests taken up, for the reply counter
    std::mt19937 m_flickerRandom;
    int m_built = 0;
    std::map<int, int> m_flickered;
    std::atomic<int> m_hangUps{0};
    std::atomic<bool> m_taking{true};
    std::thread m_thread;
};
