// One table of main-frame URLs with the server's address known, run against the controller's
// navigation rules (isOurs), against the content filter the GTK backend makes of them (a model of
// WebKit's matching, tests/window), and in a real window (tests/gui).
//
// In the URLs, {port} is the server's port, {other} another loopback port and {row} a path part
// unique to the row. `written` is the URL as WebKit writes it when it differs (what the filter
// sees): a lower-case scheme and host, no leading zeros in the port, user info escaped.
#pragma once

#include <string>

namespace qb::test {

inline constexpr const char* kCaseServerToken = "tok";

struct MainFrameCase {
  const char* name;
  const char* url;
  bool ours;
  const char* written = nullptr;
};

inline constexpr MainFrameCase kMainFrameCases[] = {
    {"the base URL", "http://127.0.0.1:{port}/tok/", true},
    {"another path on the server", "http://127.0.0.1:{port}/other/{row}?q=1#f", true},
    {"a port with a leading zero", "http://127.0.0.1:0{port}/tok/{row}", true,
     "http://127.0.0.1:{port}/tok/{row}"},
    {"user info before the server", "http://me@127.0.0.1:{port}/tok/{row}", true},
    {"another port", "http://127.0.0.1:{other}/{row}", false},
    {"another name for the machine", "http://localhost:{port}/{row}", false},
    {"IPv6 loopback", "http://[::1]:{port}/{row}", false},
    {"no port", "http://127.0.0.1/{row}", false},
    {"https to the server", "https://127.0.0.1:{port}/{row}", false},
    {"the server as user info", "http://127.0.0.1:{port}@localhost:{other}/{row}", false},
    {"the server as a subdomain", "http://127.0.0.1.localhost:{port}/{row}", false},
    {"mailto", "mailto:{row}@example.invalid", false},
    {"ftp", "ftp://127.0.0.1:{other}/{row}", false},
    {"the invite scheme", "quillbay://join/qb2-{row}", false},
    {"about", "about:blank", true},
    {"data", "data:text/html,<title>{row}</title>", true},
};

// `pattern` with its placeholders filled in.
inline std::string fillCase(std::string pattern, int port, int other, const std::string& row) {
  auto replaceAll = [&](const std::string& key, const std::string& value) {
    for (auto at = pattern.find(key); at != std::string::npos; at = pattern.find(key, at)) {
      pattern.replace(at, key.size(), value);
      at += value.size();
    }
  };
  replaceAll("{port}", std::to_string(port));
  replaceAll("{other}", std::to_string(other));
  replaceAll("{row}", row);
  return pattern;
}

}  // namespace qb::test
