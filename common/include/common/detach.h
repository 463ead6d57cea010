// The one way a server of the suite becomes a daemon, beside the process runner.
//
// The process forks; the parent ends with exit status 0 once the child leads a session
// of its own and has let go of the starter's standard descriptors, so whoever started
// the server (a shell, a start-up script, a test reading its output) sees it detached.
// The child's standard input, output and error lead to /dev/null: they stay taken, so no
// socket or log the daemon opens later becomes descriptor 0, 1 or 2.
//
// Call it before any thread starts. The working directory and umask are the caller's.
#pragma once

namespace dcehost {

// Returns 0 in the daemon, or, when no daemon was made, the errno of the pipe or fork in
// the calling process. (setsid cannot fail in a child just forked: it leads no group.)
int detach();

} // namespace dcehost
