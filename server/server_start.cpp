// Starting the server at launch: the window log, the start line, the window with its loading page,
// the private window folder and address file, then the child process and the start-wait timer.
#include <chrono>
#include <filesystem>

#include "host/logs.h"
#include "host/problem_reports.h"
#include "host/qb_delegate.h"
#include "platform/server_guard.h"
#include "server/server_contract.h"

namespace qb {

namespace {

// How the server is started: through the guard when there is one, else directly, with
// `childSetup` for its setup in the child.
platform::SpawnSpec serverLaunchSpec(const HostSettings& settings, const std::string& home,
                                     const std::string& urlFile,
                                     platform::ServerChildSetupData& childSetup) {
  platform::SpawnSpec launchSpec;
  launchSpec.executable = serverExecutable(settings.resourceDir);
  launchSpec.arguments = serverArguments(settings.resourceDir, urlFile);
  launchSpec.workingDirectory = home;
  launchSpec.environment = serverEnvironment(platform::environment());
  if (settings.guardProgram.empty()) {
    launchSpec.childSetup = platform::serverChildSetup;
    launchSpec.childSetupData = &childSetup;
  } else {
    // The guard ends the server whatever ends the host.
    launchSpec.guard =
        platform::SpawnSpec::Guard{settings.guardProgram, settings.stopWait, urlFile};
    launchSpec.childSetup = platform::guardChildSetup;
  }
  return launchSpec;
}

}  // namespace

void QBDelegate::applicationDidFinishLaunching() {
  openWindowLog();
  pending_.emplace();
  decoder_ = Utf8ChunkDecoder();
  lastLines_.emplace();

  const std::string version = settings_.version.empty() ? "?" : settings_.version;
  hostLog("start: quillbay " + version + " on " + platform::operatingSystemDescription() + " " +
          platform::machineArchitecture());

  makeWindow();

  const std::string home = platform::homeDirectory();
  platform::makePrivateDirectory(windowFolder(home), kWindowFolderMode);
  const int hostPid = platform::processId();
  urlFile_ = addressFile(home, hostPid);
  std::error_code ignored;
  std::filesystem::remove(urlFile_, ignored);

  // Read by the child before exec, while this frame still exists (launch forks synchronously).
  platform::ServerChildSetupData childSetup{hostPid};
  const platform::SpawnSpec launchSpec = serverLaunchSpec(settings_, home, urlFile_, childSetup);

  platform::ChildCallbacks callbacks;
  callbacks.output = [weak = weak()](std::string chunk) {
    if (auto self = weak.lock()) self->gotOutput(chunk);
  };
  callbacks.ended = [weak = weak()] {
    if (auto self = weak.lock()) self->serverStopped();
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
    return;
  }
  addressWatch_.reset();

  const platform::SpawnError error = result.error.value_or(platform::SpawnError{});
  hostLog("couldn't start Python: " + error.domain + " " + std::to_string(error.code));
  markCrashed("host: python did not start");
  fail("Its files may be damaged: download quillbay again (your projects are kept).");
  platform_.terminate();
}

}  // namespace qb
