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

MessageThread::MessageThread() : juce::Thread ("Plumpifier message thread") {}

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
    if (! isThreadRunning())
        return;

    signalThreadShouldExit();
    // The thread sleeps until a message arrives: this one wakes it to leave.
    juce::MessageManager::callAsync ([] {});
    stopThread (-1);
}

void MessageThread::run()
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    started.signal();

    // Each step sleeps in the framework's poll of its descriptors (the message queue's,
    // the display's) until one is ready: an idle thread is not woken.
    while (! threadShouldExit())
        dispatchNextMessageOnSystemQueue (false);
}
} // namespace plumpifier
