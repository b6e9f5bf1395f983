// Starting the server at launch: the window log, the start line, the private window folder and
// address file, the server under its guard and the start-wait timer, then the window with its
// loading page. The server goes first: it needs nothing of the window, and a person waits for its
// page, so it starts while the window and the web engine come up. Launching is only reported in
// the one instance of a session, so a second start never gets this far.
#include <chrono>
#include <filesystem>

#include "host/home_folder.h"
#include "host/logs.h"
#include "host/problem_reports.h"
#include "host/qb_delegate.h"
#include "server/server_contract.h"

namespace qb {

namespace {

// The server under its guard, which ends it whatever ends the host.
platform::SpawnSpec serverLaunchSpec(const HostSettings& settings, const std::string& home,
                                     const std::string& urlFile) {
  platform::SpawnSpec launchSpec;
  launchSpec.executable = serverExecutable(settings.resourceDir);
  launchSpec.arguments = serverArguments(settings.resourceDir, urlFile);
  launchSpec.workingDirectory = home;
  launchSpec.environment = serverEnvironment(platform::environment());
  const std::string guard =
      settings.guardProgram.empty() ? platform::guardProgram() : settings.guardProgram;
  launchSpec.guard = platform::SpawnSpec::Guard{guard, settings.stopWait, urlFile};
  return launchSpec;
}

}  // namespace

void QBDelegate::applicationDidFinishLaunching() {
  // Nothing of the run can be kept, nor the web engine's folders made, without a home to write
  // to: the person is told so before anything starts.
  if (auto problem = homeFolderProblem()) {
    failWithoutHome(*problem);
    return;
  }
  openWindowLog();
  pending_.emplace();
  decoder_ = Utf8ChunkDecoder();
  lastLines_.emplace();

  const std::string version = settings_.version.empty() ? "?" : settings_.version;
  hostLog("start: quillbay " + version + " on " + platform::operatingSystemDescription() + " " +
          platform::machineArchitecture());

  const std::string home = platform::homeDirectory();
  platform::makePrivateDirectory(windowFolder(home), kWindowFolderMode);
  const int hostPid = platform::processId();
  urlFile_ = addressFile(home, hostPid);
  std::error_code ignored;
  std::filesystem::remove(urlFile_, ignored);

  const platform::SpawnSpec launchSpec = serverLaunchSpec(settings_, home, urlFile_);

  platform::ChildCallbacks callbacks;
  callbacks.output = [weak = weak()](std::string chunk) {
    if (auto self = weak.lock()) self->gotOutput(chunk);
  };
  callbacks.ended = [weak = weak()] {
    if (auto self = weak.lock()) self->serverStopped();
  };
  callbacks.guardEnded = [weak = weak()](platform::Termination end) {
    if (auto self = weak.lock()) self->guardEnded(end);
  };

  // Watched before the launch, so a server that writes at once is not missed; the timer stays
  // for the time limit and as the fallback.
  const std::string urlFileName = std::filesystem::path(urlFile_).filename();
  addressWatch_ = platform_.mainLoop().watchFolder(
      windowFolder(home), [weak = weak(), urlFileName](const std::string& name) {
        if (name != urlFileName) return;
        auto self = weak.lock();
        if (self && !self->url_ && !self->quitting_) self->readAddressFile();
      });

  platform::SpawnResult result = platform_.launch(launchSpec, std::move(callbacks));
  if (result.process) {
    task_ = std::move(result.process);
    started_ = std::chrono::steady_clock::now();
    waitTimer_ =
        platform_.mainLoop().scheduleRepeating(settings_.startWaitInterval, [weak = weak()] {
          if (auto self = weak.lock()) {
            self->checkAddress();
          }
        });
    makeWindow();
    return;
  }
  addressWatch_.reset();

  const platform::SpawnError error = result.error.value_or(platform::SpawnError{});
  if (error.guardFailed) {
    hostLog("couldn't start quillbay's guard: " + error.message);
    markCrashed("host: guard did not start");
  } else {
    hostLog("couldn't start Python: " + error.domain + " " + std::to_string(error.code));
    markCrashed("host: python did not start");
  }
  // The alert belongs on the window, which the person sees behind it.
  makeWindow();
  fail("Its files may be damaged: download quillbay again (your projects are kept).");
  platform_.terminate();
}

}  // namespace qb
