#include "src/MessageThread.h"

// The framework's own step of its Linux event loop, which its LV2 and VST3 clients run
// in the same way.
#if JUCE_MAJOR_VERSION >= 8
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
using juce::detail::dispatchNextMessageOnSystemQueue;
#else
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
using juce::dispatchNextMessageOnSystemQueue;
#endif

namespace plumpifier
{
bool dispatchNextMessage()
{
    return dispatchNextMessageOnSystemQueue (true);
}

MessageThread::MessageThread() : juce::Thread ("Plumpifier message thread")
{
    start();
}

MessageThread::~MessageThread()
{
    stop();
}

void MessageThread::start()
{
    if (isThreadRunning())
        return;

    started.reset();
    startThread();
    // The thread is the message thread before anything can post to it.
    started.wait (10000);
}

void MessageThread::stop()
{
    signalThreadShouldExit();
    stopThread (-1);
}

void MessageThread::run()
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    started.signal();

    while (! threadShouldExit())
        if (! dispatchNextMessage())
            juce::Thread::sleep (1);
}
} // namespace plumpifier
