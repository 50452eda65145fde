#pragma once

// A board's own thread in the rack: the probe, then a detection every interval until the board
// goes away or the monitor ends.
#include "boardlink.h"
#include "options.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class Rack;

// One port's own thread: the probe, then a detection every interval until the board goes away
// or the monitor ends. The port is this thread's alone and closed before it ends.
struct Poller {
    std::string path;
    int com = 0;
    std::thread thread;
    std::atomic<bool> done{false};
    bool wasBoard = false;
    PortAttempt attempt; // why a port that was no board was passed over
};

// The thread's work. `ports`: the port list as it was when the device was seen, `com` the
// device's number in it (0: none); `ended` is called last.
void Poll(Rack &rack, Poller &p, std::vector<std::string> ports, int com, const Options &o,
          const std::function<void()> &ended);
