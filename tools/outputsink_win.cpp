#include "outputsink.h"

// Windows' console and pipes are written as any stream is.
OutputQueue::Sink SinkFor(std::ostream &stream)
{
    return StreamSink(stream);
}
