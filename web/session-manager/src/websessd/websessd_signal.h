// websessd's signal thread: SIGINT, SIGTERM and SIGQUIT stop the listener, purge every
// session's login and end the process.
#ifndef WEB_SRC_WEBSESSD_WEBSESSD_SIGNAL_H
#define WEB_SRC_WEBSESSD_WEBSESSD_SIGNAL_H

/* Starts the thread for the binding file; false when it could not be started. */
bool start_signal_thread(const char *binding_file);

/* The string binding this websessd published; at its end it withdraws it from the
 * binding file, unless a newer websessd has written its own meanwhile. */
void remember_own_binding(const char *binding);

#endif
