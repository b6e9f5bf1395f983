// Child processes on GLib, shared by the headless and the GTK backend.
#pragma once

#include "platform/platform.h"

namespace qb::platform::glib {

// Starts a child as SpawnSpec describes: no PATH search; the given working folder (the parent's
// when empty) and exactly the given environment; standard input from /dev/null; standard output
// and standard error both the write end of one pipe; no other descriptor inherited.
//
// Two kinds of child, one per SpawnSpec:
//  - direct (no guard): the executable itself, `childSetup` run between fork and exec;
//  - guarded: the guard program (platform/server_guard.h) in a process group of its own, with its
//    channel as descriptor 3; it starts the executable. The guard's first report is read here,
//    blocking for at most 10 s: a guard that cannot be started, ends first or says nothing in
//    time (it is then killed) fails the launch with SpawnError::guardFailed; the server's exec
//    failure comes back as GLib's exec error. The ChildProcess stands for the server: its end is
//    the guard's Ended report; signals are one-byte requests the guard carries out on the group.
//
// Threads: call on the main thread (the thread iterating the default main context); every
// callback and every method of the returned ChildProcess runs on / is called from that thread.
//
// Output: the pipe's read end is watched on the default context; each wake-up reads what is
// available (at most 64 KiB) and hands it to `callbacks.output`. At end of file the watch removes
// itself and the read end is closed.
//
// Ends are reported once, on the main thread: from a loop callback directly, or, when
// isRunning() or waitForExit() finds the end first, posted to the loop rather than called
// re-entrantly. A direct child is reaped by its GLib child watch, or by waitpid(pid) when a
// method finds its pidfd readable first; one reaped elsewhere ends "status unknown"
// (Termination::Reason::Unknown). Nothing calls waitpid(-1), and no signal is sent once the child
// was reaped (its pid may be reused then).
//
// A guarded child whose guard ends before reporting the server's end: `callbacks.guardEnded` gets
// the guard's end and `ended` is never called. The server had SIGINT with its guard's death (its
// parent-death signal); this side sends its group SIGTERM `stopWait` after the guard's end and
// SIGKILL `stopWait` after that; members left after the server's end get SIGTERM, then SIGKILL
// `stopWait` later. The server is named by the guard's pidfd of it (passed over the channel).
// A host that is a child subreaper adopts the server and its orphans: they are reaped by pid,
// only those of the server's process group, the server last.
//
// Destroying the ChildProcess neither signals nor waits: from then on nothing is reported, but
// the pipe is still drained, the child (or guard) still reaped and a road the host runs still
// finished while the loop runs. The GLib sources own shared state, never the ChildProcess, so no
// callback touches freed memory.
SpawnResult launchChild(const SpawnSpec& launchSpec, ChildCallbacks callbacks);

// For a child subreaper (quillbay-host): watches `childEnded` (from platform::adoptOrphans) on the
// default context for the program's life and reaps there what the subreaper adopted from a
// sandbox each time a child ends (platform::reapAdoptedOrphans). Nothing when `childEnded` is -1.
void reapAdoptedOrphansOnTheLoop(int childEnded);

// Runs the default main context until every stop road this process runs itself (after a guard's
// death) has finished, or `seconds` have passed. For the end of the program.
void finishStopRoads(double seconds);

}  // namespace qb::platform::glib
