/* Stopping the process on a broken invariant of the web support library. */
#ifndef WEB_SRC_WEB_STOP_H
#define WEB_SRC_WEB_STOP_H

/* Prints "Assertion failed: <assertion>" on standard error and aborts. */
[[noreturn]] void web_stop(const char *assertion);

/* Stops with `text` as the message when `cond` is false. */
#define WEB_REQUIRE(cond, text) ((cond) ? (void)0 : web_stop(text))

#endif
