#include "src/lv2/Lv2MessageLoop.h"

// The framework's own step of its Linux event loop (X events, timers, posted messages),
// which its LV2 and VST3 clients run in the same way.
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

namespace plumpifier::lv2
{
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
        if (! dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

HostDrivenEventLoop::HostDrivenEventLoop()
{
    messageThread->stop();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

HostDrivenEventLoop::~HostDrivenEventLoop()
{
    messageThread->start();
}

void HostDrivenEventLoop::dispatchPending()
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    while (dispatchNextMessageOnSystemQueue (true))
    {
    }
}
} // namespace plumpifier::lv2
