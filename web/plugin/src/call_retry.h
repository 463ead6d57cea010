// How the plug-in retries a call to websessd: the call, and while it goes unanswered a
// pause and the next call, at most `calls` calls in all. No pause follows the last call,
// so its failure is handed back at once.
#pragma once

#include <functional>

namespace skyhold {

// answered_call makes one call and tells whether it was answered; pause waits before the
// next. Returns whether the last call made was answered.
inline bool call_with_pauses(int calls, const std::function<bool()> &answered_call, const std::function<void()> &pause)
{
    for (int call = 1;; ++call) {
        if (answered_call())
            return true;
        if (call >= calls)
            return false;
        pause();
    }
}

} // namespace skyhold
