#pragma once

#include "src/MessageThread.h"

namespace plumpifier::lv2
{
using plumpifier::MessageThread;

// Held by each open UI: the first stops our message thread if it runs and makes the
// host's UI thread the message thread (an LV2 UI must run on that thread, and the
// host's idle calls dispatch the messages); the last hands the messages to our thread.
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
