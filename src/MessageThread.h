#pragma once

#include <juce_events/juce_events.h>

namespace plumpifier
{
// The framework's messages (the editor's updates and timers, the display's events) need
// a message thread. A program that loads the plug-in's UI and then closes it may have
// none to lend it, so this one takes over; it is shared by every instance in the process
// and runs only between start and stop.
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
