// Devices appearing and ports hanging up, through inotify, timerfd and epoll.
//
// Why inotify on the device folders and not libudev's monitor: the device node in /dev is what we
// open, and a board behind a path of GLIMTRACE_PORTS (a by-id link, the simulator's --link) is
// only seen there; inotify needs no library and no udev daemon (containers, tests), and a change
// in a folder costs one wake-up. The settle time covers what udev does after the node appears.
#include "devicewatch.h"

#include "boardlink.h"
#include "portlist.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                                        IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The folder that holds `path`, or the nearest one above it that exists: a by-id folder is made
// only with its first link, so until then its parent is watched.
std::string NearestFolder(const std::string &path)
{
    fs::path dir = fs::path(path).parent_path();
    std::error_code ec;
    while (!dir.empty() && !fs::is_directory(dir, ec)) {
        if (dir == dir.root_path())
            break;
        dir = dir.parent_path();
    }
    return dir.empty() ? std::string(".") : dir.string();
}

} // namespace

bool IsSerialDeviceName(const std::string &name)
{
    if (name.size() < 5 || name.compare(0, 3, "tty") != 0)
        return false;
    std::size_t i = 3;
    while (i < name.size() && std::isalpha(static_cast<unsigned char>(name[i])))
        ++i;
    if (i == 3 || i == name.size())
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(i), name.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

WatchScope WatchScopeFor(const BoardLink &link)
{
    WatchScope scope;
    if (link.fixedPorts()) {
        scope.kernelDevices = false;
        for (int n = 1; n <= link.portCount(); ++n)
            scope.paths.push_back(link.PortPath(n));
    } else if (std::getenv(kPortsVariable)) {
        scope.kernelDevices = false;
        std::vector<std::string> paths = ListComPortPaths();
        if (paths.size() > static_cast<std::size_t>(kMaxPorts))
            paths.resize(kMaxPorts);
        scope.paths = std::move(paths);
    }
    // Empty entries name no device and cannot appear.
    std::erase(scope.paths, std::string());
    return scope;
}

DeviceWatch::DeviceWatch(WatchScope scope, std::chrono::milliseconds settle)
    : m_scope(std::move(scope)), m_settle(settle)
{
    m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event in{};
    in.events = EPOLLIN;
    epoll_event timer = in;
    if (m_inotify < 0 || m_timer < 0 || m_epoll < 0 ||
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_inotify, &in) != 0 ||
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_timer, &timer) != 0) {
        for (int *fd : {&m_inotify, &m_timer, &m_epoll}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
        return;
    }
    for (const std::string &path : m_scope.paths)
        m_present[path] = present(path);
    rearm();
}

DeviceWatch::~DeviceWatch()
{
    for (int fd : {m_inotify, m_timer, m_epoll})
        if (fd >= 0)
            close(fd);
}

bool DeviceWatch::present(const std::string &path) const
{
    struct stat st {
    };
    return stat(path.c_str(), &st) == 0;
}

void DeviceWatch::rearm()
{
    std::set<std::string> folders;
    if (m_scope.kernelDevices)
        folders.insert(m_scope.devDir);
    for (const std::string &path : m_scope.paths)
        folders.insert(NearestFolder(path));
    std::map<int, std::string> watches;
    std::map<std::string, bool> refused; // folder -> refused for want of permission
    for (const std::string &folder : folders) {
        // The same folder gives the same descriptor again; a refused one is watched no more.
        const int wd = inotify_add_watch(m_inotify, folder.c_str(), kFolderEvents);
        if (wd >= 0)
            watches[wd] = folder;
        else
            refused[folder] = errno == EACCES || errno == EPERM;
    }
    m_unwatched.clear();
    if (m_scope.kernelDevices && refused.count(m_scope.devDir))
        m_unwatched.push_back({m_scope.devDir, m_scope.devDir, refused[m_scope.devDir]});
    for (const std::string &path : m_scope.paths) {
        const std::string folder = NearestFolder(path);
        if (const auto r = refused.find(folder); r != refused.end())
            m_unwatched.push_back({path, folder, r->second});
    }
    for (const auto &[wd, folder] : m_watches)
        if (!watches.count(wd))
            inotify_rm_watch(m_inotify, wd);
    m_watches = std::move(watches);
}

bool DeviceWatch::watchesNothing() const
{
    const std::size_t scope = m_scope.paths.size() + (m_scope.kernelDevices ? 1 : 0);
    return m_unwatched.size() >= scope;
}

void DeviceWatch::appeared(const std::string &path)
{
    // Every change restarts the quiet time: udev is still at work on the device.
    auto it = m_pending.find(path);
    if (it == m_pending.end())
        it = m_pending.emplace(path, Pending{{}, ++m_order}).first;
    it->second.due = Clock::now() + m_settle;
}

void DeviceWatch::readEvents()
{
    alignas(inotify_event) char buffer[4096];
    bool folderChanged = false;
    std::set<std::string> named; // fixed-list paths that an event named as created
    for (;;) {
        const ssize_t n = read(m_inotify, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t off = 0; off < n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buffer + off);
            off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED) ||
                (e->mask & IN_ISDIR)) {
                folderChanged = true;
                continue;
            }
            const auto folder = m_watches.find(e->wd);
            if (folder == m_watches.end() || e->len == 0)
                continue;
            const std::string name = e->name;
            const std::string path = (fs::path(folder->second) / name).string();
            const bool created = e->mask & (IN_CREATE | IN_MOVED_TO);
            const bool attribute = e->mask & IN_ATTRIB;
            if (m_scope.kernelDevices && folder->second == m_scope.devDir &&
                IsSerialDeviceName(name)) {
                if (created) {
                    m_lookedAgain.erase(path);
                    appeared(path);
                } else if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
                    m_pending.erase(path); // gone again before it settled
                }
            }
            if (created && m_present.count(path))
                named.insert(path);
            if (attribute && m_pending.count(path))
                appeared(path);
        }
    }
    if (folderChanged)
        rearm();
    // A fixed path appeared if an event named it as created (a link re-pointed in one step), or
    // if it is there now and was not (made inside a folder that was itself just made).
    for (auto &[path, was] : m_present) {
        const bool now = present(path);
        if (now && (!was || named.count(path))) {
            m_lookedAgain.erase(path);
            appeared(path);
        } else if (!now) {
            m_pending.erase(path);
        }
        was = now;
    }
}

void DeviceWatch::armTimer()
{
    itimerspec when{};
    if (!m_pending.empty()) {
        Clock::time_point due = Clock::time_point::max();
        for (const auto &[path, p] : m_pending)
            due = std::min(due, p.due);
        // steady_clock is CLOCK_MONOTONIC on Linux; a due time already past fires at once.
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count();
        when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
        when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
            when.it_value.tv_nsec = 1;
    }
    timerfd_settime(m_timer, TFD_TIMER_ABSTIME, &when, nullptr);
}

std::vector<std::string> DeviceWatch::takeSettled()
{
    if (!isOpen())
        return {};
    std::uint64_t expirations = 0;
    (void)!read(m_timer, &expirations, sizeof expirations);
    readEvents();
    const auto now = Clock::now();
    std::vector<std::pair<std::uint64_t, std::string>> settled;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->second.due <= now) {
            if (present(it->first))
                settled.emplace_back(it->second.order, it->first);
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    armTimer();
    std::sort(settled.begin(), settled.end());
    std::vector<std::string> paths;
    for (auto &s : settled)
        paths.push_back(std::move(s.second));
    return paths;
}

void DeviceWatch::lookAgainLater(const std::string &path)
{
    if (!isOpen() || ++m_lookedAgain[path] > kMaxLookAgain)
        return;
    appeared(path);
    armTimer();
}

void DeviceWatch::forgetPending()
{
    if (!isOpen())
        return;
    // What already happened counts as seen by the search: take it in before forgetting.
    readEvents();
    m_pending.clear();
    armTimer();
}

HangUpWatch::HangUpWatch(std::intptr_t portHandle)
{
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0)
        return;
    // No events asked for: epoll reports a hang-up and an error whatever is asked, and bytes
    // that arrive do not wake it.
    epoll_event e{};
    e.events = 0;
    if (portHandle < 0 || portHandle > INT_MAX ||
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, static_cast<int>(portHandle), &e) != 0) {
        close(m_epoll);
        m_epoll = -1;
    }
}

HangUpWatch::~HangUpWatch()
{
    if (m_epoll >= 0)
        close(m_epoll);
}

bool HangUpWatch::hungUp() const
{
    if (m_epoll < 0)
        return false;
    epoll_event e{};
    return epoll_wait(m_epoll, &e, 1, 0) > 0 && (e.events & (EPOLLHUP | EPOLLERR));
}
