#pragma once

// Ports of every kind a search meets and must explain, for the tests of the link, the command-line
// tool and the window.
#include "comport.h"
#include "simboard.h"

#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Root passes every permission check; the tests that need a refusal then act as this user.
constexpr uid_t kNobody = 65534;

class PortKinds
{
public:
    PortKinds() { chmod(m_dir.path().toLocal8Bit().constData(), 0755); }
    ~PortKinds() { CloseComPort(m_holder); }

    // A device path of the given kind: "empty" (no device named), "missing", "file", "denied"
    // (a terminal only its owner may open), "held" (a board another open holds), "silent",
    // "wrong" (answers the probe wrongly), "late" (a board whose answer had only begun when the
    // waits ran out), "board".
    std::string make(const QString &kind)
    {
        if (kind == "empty")
            return {};
        if (kind == "missing")
            return m_dir.filePath("ttyGONE").toStdString();
        if (kind == "file") {
            const std::string path = m_dir.filePath("plain").toStdString();
            close(open(path.c_str(), O_CREAT | O_WRONLY, 0644));
            return path;
        }
        const auto personality = kind == "silent"  ? SimPersonality::Silent
                                 : kind == "wrong" ? SimPersonality::WrongAnswer
                                                   : SimPersonality::Board;
        SimFaults faults;
        if (kind == "late")
            faults.probeAnswer = "LE";
        m_sims.push_back(std::make_unique<SimBoard>(faults, personality));
        if (!m_sims.back()->start())
            return {};
        const std::string path = m_sims.back()->path();
        if (kind == "held")
            OpenComPort(m_holder, path.c_str(), 1600, 1600, 2400);
        // Open to every user, as a device in the right group is; or only to its owner.
        chmod(path.c_str(), kind != "denied" ? 0666 : geteuid() == 0 ? 0600 : 0000);
        return path;
    }
    SimBoard &last() { return *m_sims.back(); }
    // What kept the latest board from being used goes away, as it does a moment after a board is
    // plugged in: its holder lets go, udev opens it up to the user, its firmware gets ready.
    void release()
    {
        CloseComPort(m_holder);
        chmod(last().path().c_str(), 0666);
        SimFaults ready = last().faults();
        ready.probeAnswer = SimFaults{}.probeAnswer;
        last().setFaults(ready);
    }

private:
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<SimBoard>> m_sims;
    ComPort m_holder;
};
