/*
 * Stops the plug-in's message thread while this object lives; the calling thread then dispatches,
 * claiming the message-thread role afresh on every idle call.
 */
#include "src/lv2/Lv2MessageLoop.h"

namespace plumpifier::lv2
{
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

    while (dispatchNextMessage())
    {
    }
}
} // namespace plumpifier::lv2
