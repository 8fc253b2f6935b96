#pragma once

#include <juce_events/juce_events.h>

namespace plumpifier
{
// The framework's messages (the parameter state's timer, the editor's updates) need a
// message thread. A program that loads the processor as a plug-in or a library has none
// to lend it, so the processor runs its own, shared by every instance in the process.
class MessageThread : private juce::Thread
{
public:
    MessageThread();
    ~MessageThread() override;

    void start();
    void stop();

private:
    void run() override;

    juce::WaitableEvent started;
};

// One step of the framework's event loop (X events, timers, posted messages): false
// when nothing was waiting.
bool dispatchNextMessage();
} // namespace plumpifier
