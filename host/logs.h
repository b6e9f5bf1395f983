// The host log: a lasting, time-stamped record of what the host did and told the person, kept in
// the logs folder across runs, with the person's home folder and user name scrubbed out.
//
// Free functions, called on the main thread only. Every failure (a folder that cannot be made, a
// file that cannot be rotated or opened) is silent: the line is dropped and the host goes on.
#pragma once

#include <string>

namespace qb {

// The logs folder: $HEARTHNEST_DATA_DIR (when set and not empty, taken as it is) or the home
// folder + ".hearthnest", then + "logs". Reads the environment on every call; creates nothing.
std::string logsDir();

// The window log: the home folder + "Library/Logs/quillbay/window.log". Creates nothing.
std::string windowLogPath();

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

}  // namespace qb
