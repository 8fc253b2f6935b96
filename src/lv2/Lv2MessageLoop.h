#pragma once

#include <juce_events/juce_events.h>

namespace plumpifier::lv2
{
// The framework's messages (the parameter state's timer, the editor's updates) need a
// message thread. A host has none to lend a plug-in, so while no editor is open the
// plug-in runs its own; while one is, the host's UI thread is the message thread and
// the host's idle calls dispatch the messages, as an LV2 UI must run on that thread.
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

// Held by each open UI: the first stops the plug-in's message thread and makes the
// host's UI thread the message thread; the last gives it back.
class HostDrivenEventLoop
{
public:
    HostDrivenEventLoop();
    ~HostDrivenEventLoop();

    // From the host's idle call: every message waiting is dispatched.
    void dispatchPending();

private:
    juce::SharedResourcePointer<MessageThread> messageThread;
};
} // namespace plumpifier::lv2
