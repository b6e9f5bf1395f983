// The host log: a lasting, time-stamped record of what the host did and told the person, kept in
// the logs folder across runs, with the person's home folder and user name scrubbed out.
//
// Free functions, called on the main thread only. A failure (a folder that cannot be made, a file
// that cannot be rotated or opened) drops the line and the host goes on; one that loses the line
// is said once on standard error (reportUnwritable).
#pragma once

#include <string>
#include <system_error>

namespace qb {

// The logs folder: $HEARTHNEST_DATA_DIR (when set and not empty, taken as it is) or the home
// folder + ".hearthnest", then + "logs". Reads the environment on every call; creates nothing.
std::string logsDir();
// The same for the home folder `home`.
std::string logsDir(const std::string& home);

// The window log: the home folder + "Library/Logs/quillbay/window.log". Creates nothing.
std::string windowLogPath();
std::string windowLogPath(const std::string& home);

// Appends "yyyy-MM-dd HH:mm:ss [mac app] <message>\n" (local time) to logsDir()/host.log,
// creating the folder first, and rotating host.log to host.log.1 first when it is over 1 MiB.
// Opens, appends and closes the file on each call.
void hostLog(const std::string& message);

// The same with the home folder and user name given, for tests.
void hostLog(const std::string& message, const std::string& home, const std::string& user);

// The message as it goes into the host log: every occurrence of `home` becomes "~", then every
// occurrence of `user` becomes "[name]" when `user` has 3 or more characters.
std::string scrubbed(const std::string& message, const std::string& home, const std::string& user);

// Size above which host.log is moved to host.log.1 before the next line.
inline constexpr unsigned long long kHostLogRotationSize = 1048576;

// Size that window.log never passes by a write: the write that would take it past this first
// moves it to window.log.1 (a server stuck printing in a loop must not fill the disk).
inline constexpr unsigned long long kWindowLogRotationSize = 16ull * 1024 * 1024;

// "quillbay: can't write PATH: REASON" on standard error, once per path in this process: a log
// or the marker that fails while everything else works is said somewhere a person may see.
void reportUnwritable(const std::string& path, const std::error_code& error);
// From now on nothing more is said of files that can't be written (the person was already told
// that the home folder can't be used).
void stopUnwritableReports();

}  // namespace qb
