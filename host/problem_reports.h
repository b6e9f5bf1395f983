// Problem reports: the crash marker left for the server's next start, plus the controller's
// keepLastLines and fail (declared in host/qb_delegate.h, defined in problem_reports.cpp).
//
// Every report follows one order: a host-log line saying what happened; keepLastLines when the
// server ran but its address was never found; markCrashed; fail; then stopping the server and
// quitting.
#pragma once

#include <string>

namespace qb {

// Writes `reason` + "\n" to logsDir()/crashed, replacing any earlier marker whole (a reader sees
// the old marker or the new one, never a mix). Creates the logs folder first. Silent on failure;
// logs nothing itself.
void markCrashed(const std::string& reason);

inline constexpr const char* kFailDefaultTitle = "quillbay couldn't start";
inline constexpr const char* kFailLogsSentence =
    "\n\nThe logs folder has what went wrong. You can send its files to the people who make "
    "quillbay.";

}  // namespace qb
