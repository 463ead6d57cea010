// How the plug-in retries a call to websessd: the call and, while it goes unanswered, a
// pause, at most `calls` calls in all. The last unanswered call has its pause as well:
// while websessd is down every refusal comes after the same number of pauses, which also
// paces clients that ask again at once.
#pragma once

#include <functional>

namespace skyhold {

// answered_call makes one call and tells whether it was answered; pause waits after an
// unanswered one. Returns whether a call was answered.
inline bool call_with_pauses(int calls, const std::function<bool()> &answered_call, const std::function<void()> &pause)
{
    for (int call = 1; call <= calls; ++call) {
        if (answered_call())
            return true;
        pause();
    }
    return false;
}

} // namespace skyhold
