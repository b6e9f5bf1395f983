// Where a download goes: the person's download folder (the desktop's own, else Downloads in the
// home folder), under the suggested name made safe, or under a free numbered variant of it
// ("report 2.pdf"). Pure functions, so the rules can be tested and fuzzed without a web view.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace qb {

// A file name split at its last dot: "archive.tar.gz" is {"archive.tar", "gz"}, "README" is
// {"README", ""}. A dot that begins the name starts no extension (".env" is {".env", ""}); a name
// ending in a dot has an empty extension and loses that dot ("notes." is {"notes", ""}), except
// "..", which stays whole.
struct FileNameParts {
  std::string base;
  std::string extension;
};
FileNameParts splitPathExtension(const std::string& name);

// The suggested name reduced to one safe file name: its last path component (trailing slashes
// ignored, a lone "/" stays "/"), every "/" left turned into "-", and "download" put in front of
// an empty name or one that begins with ".". Never empty, never contains "/", never "." or "..".
std::string safeDownloadName(const std::optional<std::string>& suggested);

// The web engine writes a download to its destination with this appended and renames it at the
// end; a name counts as free only when this one is free too.
inline constexpr const char* kDownloadTemporarySuffix = ".wkdownload";
// The longest file name the host hands out a download under, with the temporary suffix.
inline constexpr std::size_t kFileNameLimit = 255;

// `name` shortened, when it and its temporary name would not fit kFileNameLimit bytes: its base
// is cut before the extension at a character boundary; an extension that alone would leave no
// room for a character of the base is cut too. `number` (0: none) goes between base and
// extension as " N" ("report 2.pdf").
std::string fittedDownloadName(const std::string& name, unsigned long number);

// `folder` joined with the safe name when `isTaken` says that path and its temporary name are
// free, else with the first free of "base 2.ext", "base 3.ext", ... ("base 2" when there is no
// extension); every name fitted (fittedDownloadName). `isTaken` gets whole paths.
std::string downloadDestination(const std::string& folder,
                                const std::optional<std::string>& suggested,
                                const std::function<bool(const std::string& path)>& isTaken);

// The person's download folder: the desktop's own (`desktopFolder`, as the platform reads it from
// the person's settings), or `home` + "Downloads" where the desktop names none, an empty one, or
// the home folder itself (a desktop's way of saying "no download folder"). Not created.
std::string downloadsFolder(const std::string& home,
                            const std::optional<std::string>& desktopFolder);

// Whether a response's Content-Disposition type (as the platform read it) is "attachment", in any
// case and with blanks around it; nothing (no header, or one that can't be read) is inline.
bool isAttachment(const std::optional<std::string>& dispositionType);

// The file name a download is known by in the host log: its destination's last component, or,
// before it had one, the name its address would suggest.
std::string downloadLogName(const std::string& destination, const std::string& url);

// Which downloads may run. The person's own always do; others only from the server, at most
// kPerBurstWindow in any sliding kBurstWindow, unless the person allowed the page's downloads
// ("Allow Downloads") until it next loads. Main thread only.
class DownloadAdmission {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kBurstWindow{10};
  static constexpr std::size_t kPerBurstWindow = 5;
  enum class Verdict { Admitted, NotFromTheServer, TooManyAtOnce };

  explicit DownloadAdmission(Clock clock = std::chrono::steady_clock::now)
      : clock_(std::move(clock)) {}
  // A download that is admitted and not the person's counts towards the bound.
  Verdict decide(bool fromServer, bool byThePerson);
  void allowUntilNextLoad() { allowed_ = true; }
  void pageLoaded() { allowed_ = false; }
  bool allowed() const { return allowed_; }

 private:
  Clock clock_;
  std::deque<std::chrono::steady_clock::time_point> recent_;
  bool allowed_ = false;
};

// The origin a download's address is refused under in the host log: "scheme://host[:port]",
// a blob: address's inner origin, "data:" for data: addresses, "scheme:" for any other.
std::string downloadOrigin(const std::string& url);

// "1.2 MB of 5.0 MB", or "812 bytes" when the whole is unknown: decimal units, one decimal.
std::string downloadSizesText(std::uint64_t received, std::optional<std::uint64_t> total);

// Whether anything exists at `path`: a file, a folder, or a symbolic link even when it leads
// nowhere. A path that cannot be examined (no permission, name too long) counts as free.
bool pathEntryExists(const std::string& path);

}  // namespace qb
