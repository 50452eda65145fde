#pragma once

// The system's part of LogFile: an open file, its lock, its size, and writes at its end.
#include "logfile.h"

#include <chrono>
#include <memory>
#include <string>

class LogFile::File
{
public:
    virtual ~File() = default;
    // The path opened for reading and appending, created if missing, never blocking (a FIFO
    // without a reader). Null, with `why` in words, when it cannot be; `why` names a target
    // that is not a regular file ("a FIFO") and `notRegular` is then true. Nothing that is not
    // a regular file is opened at all where the system can tell beforehand.
    static std::unique_ptr<File> Open(const std::string &path, std::string &why, bool &notRegular);
    // Waits up to `wait` for the lock every program appending to the file takes: Busy when
    // another holds it all that time, Failed with `why` when the system refuses it.
    enum class Lock { Taken, Busy, Failed };
    virtual Lock lock(std::string &why, std::chrono::milliseconds wait) = 0;
    virtual void unlock() = 0;
    // -1 with `why` when it cannot be told.
    virtual long long size(std::string &why) = 0;
    // Up to `n` bytes from `offset`; fewer at the end.
    virtual std::string readAt(long long offset, std::size_t n) = 0;
    // All of `data` at the end of the file; false with `why` at the first failed write.
    virtual bool writeAtEnd(const std::string &data, std::string &why) = 0;
    virtual void truncate(long long size) = 0;
};
