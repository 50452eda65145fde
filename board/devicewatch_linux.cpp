// Devices appearing and ports hanging up, through inotify, timerfd and epoll.
//
// Why inotify on the device folders and not libudev's monitor: the device node in /dev is what we
// open, and a board behind a path of GLIMTRACE_PORTS (a by-id link, the simulator's --link) is
// only seen there; inotify needs no library and no udev daemon (containers, tests), and a change
// in a folder costs one wake-up. The settle time covers what udev does after the node appears.
#include "devicewatch.h"

#include <algorithm>
#include <cerrno>
#include <climits>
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

DeviceWatch::DeviceWatch(WatchScope scope, std::chrono::milliseconds settle, int maxLookAgain)
    : m_queue(settle, maxLookAgain), m_scope(std::move(scope))
{
    // The first refusal is the one to tell: errno is read where it happened.
    auto refused = [this](int result) {
        if (result < 0 && !m_error)
            m_error = std::error_code(errno, std::system_category());
        return result;
    };
    m_inotify = refused(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    m_timer = refused(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    m_epoll = refused(epoll_create1(EPOLL_CLOEXEC));
    epoll_event in{};
    in.events = EPOLLIN;
    epoll_event timer = in;
    if (m_error || refused(epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_inotify, &in)) != 0 ||
        refused(epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_timer, &timer)) != 0) {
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

void DeviceWatch::readEvents()
{
    const auto now = Clock::now();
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
                if (created)
                    m_queue.appeared(path, now);
                else if (e->mask & (IN_DELETE | IN_MOVED_FROM))
                    m_queue.removed(path);
            }
            if (created && m_present.count(path))
                named.insert(path);
            if (attribute)
                m_queue.changed(path, now);
        }
    }
    if (folderChanged)
        rearm();
    // A fixed path appeared if an event named it as created (a link re-pointed in one step), or
    // if it is there now and was not (made inside a folder that was itself just made).
    for (auto &[path, was] : m_present) {
        const bool there = present(path);
        if (there && (!was || named.count(path)))
            m_queue.appeared(path, now);
        else if (!there)
            m_queue.removed(path);
        was = there;
    }
}

void DeviceWatch::armTimer()
{
    itimerspec when{};
    if (const auto due = m_queue.due()) {
        // steady_clock is CLOCK_MONOTONIC on Linux; a due time already past fires at once.
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(due->time_since_epoch()).count();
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
    std::vector<std::string> settled = m_queue.takeSettled(Clock::now());
    // Gone again by now, without an event of its own (its folder went): nothing to probe.
    std::erase_if(settled, [this](const std::string &path) { return !present(path); });
    armTimer();
    return settled;
}

void DeviceWatch::lookAgainLater(const std::string &path)
{
    if (!isOpen())
        return;
    m_queue.lookAgainLater(path, Clock::now());
    armTimer();
}

void DeviceWatch::lookAgainAt(const std::vector<PortAttempt> &passedOver)
{
    if (!isOpen())
        return;
    m_queue.lookAgainAt(passedOver, Clock::now());
    armTimer();
}

void DeviceWatch::forgetPending()
{
    if (!isOpen())
        return;
    // What already happened counts as seen by the search: take it in before forgetting.
    readEvents();
    m_queue.forget();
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
