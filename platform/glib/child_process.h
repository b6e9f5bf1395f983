// Child processes on GLib, shared by the headless and the GTK backend.
#pragma once

#include "platform/platform.h"

namespace qb::platform::glib {

// Starts a child as SpawnSpec describes: no PATH search; the given working folder (the parent's
// when empty) and exactly the given environment; standard input from /dev/null; standard output
// and standard error both the write end of one pipe; `childSetup` run between fork and exec; no
// other descriptor inherited.
//
// Threads: call on the main thread (the thread iterating the default main context); every
// callback and every method of the returned ChildProcess runs on / is called from that thread.
//
// Output: the pipe's read end is watched on the default context; each wake-up reads what is
// available (at most 64 KiB) and hands it to `callbacks.output`. At end of file the watch removes
// itself and the read end is closed.
//
// Reaping, one owner at a time, always on the main thread:
//  - normally the GLib child watch reaps the child when the loop dispatches it, records the
//    termination and calls `callbacks.ended` right there;
//  - when waitForExit() or isRunning() sees the child's pidfd readable (the child has ended but
//    the watch has not run yet), it removes the watch and reaps with waitpid(pid, WNOHANG) at
//    once; `callbacks.ended`, if still set, is then posted to the loop rather than called
//    re-entrantly.
// Either way the end is reported at most once, nothing calls waitpid(-1), and no signal is sent
// once the child was reaped (its pid may be reused then).
//
// Destroying the ChildProcess neither signals nor waits: from then on nothing is reported, but
// the pipe is still drained and the child still reaped while the loop runs. The GLib sources own
// shared state, never the ChildProcess, so no callback touches freed memory.
SpawnResult launchChild(const SpawnSpec& launchSpec, ChildCallbacks callbacks);

}  // namespace qb::platform::glib
