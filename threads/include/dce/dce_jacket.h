/* Blocking calls of the threads layer that are alert points: they behave as
 * accept(2) and select(2) do (results, errno, a signal ends them with EINTR,
 * select's time-out is real time and Linux's select leaves the time not waited
 * in it), and an alert sent to the waiting thread (dce_pthread_cancel) ends the
 * wait by raising cma_e_alerted (<dce/dce_exc.h>) with cancellation enabled.
 * A call that succeeds leaves errno as it was. */
#ifndef DCE_DCE_JACKET_H
#define DCE_DCE_JACKET_H

#include <sys/select.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

/* accept(2); on a socket in blocking mode the wait for a connection is the
 * alert point, on a non-blocking one only the call's start. */
int pthread_Accept(int socket, struct sockaddr *address, socklen_t *address_len);
/* select(2) for descriptors below FD_SETSIZE. */
int pthread_Select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, struct timeval *timeout);

#ifdef __cplusplus
}
#endif

#endif
