// The daemon's entry point: the command line, the termination signals, the
// descriptor limit, the single-instance lock, the session bus, the one
// DiskMounter, and the exit.

#include <signal.h>
#include <unistd.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "controller/Controller.h"
#include "daemon/DaemonCommandLine.h"
#include "daemon/DiskMounter.h"
#include "daemon/StatusCommand.h"
#include "daemon/StatusFile.h"
#include "log/Logger.h"
#include "log/ProblemReport.h"
#include "platform/ApplicationFramework.h"
#include "platform/DirectoryFinder.h"
#include "platform/FileManager.h"
#include "platform/InstanceLock.h"
#include "platform/ProgramFolder.h"
#include "platform/RunLoop.h"
#include "platform/SignalHandler.h"
#include "platform/SystemLog.h"
#include "platform/WakeUpPipe.h"

namespace {

using quorvel::gSystemWillTerminate;

// Set by the signal handler; it must be lock-free to be touched there.
std::atomic<bool> gTerminationRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The wake-up pipe that main() owns: the handler writes to it, the main run
// loop watches its read end. Set before the handler is installed.
const quorvel::platform::WakeUpPipe* gWakeUpPipe = nullptr;

void handleSigTermSignal(int /*signal*/) {
  gTerminationRequested.store(true);
  gWakeUpPipe->wake();
}

// Runs on the main thread when the wake-up pipe is readable.
void onWakeUp() {
  gWakeUpPipe->drain();
  if (!gTerminationRequested.load() || gSystemWillTerminate.load()) return;

  // Withdraw, then mark, then log: the launchers are gone before the line is
  // written, and the teardown that follows stops the endpoints after it.
  quorvel::mounter->systemWillTerminate();
  gSystemWillTerminate = true;
  quorvel::Logger::logMessage("System will terminate signal has been catched and handled.",
                              quorvel::LOG_TYPE_INFORMATION);
}

// The exit status of a daemon that finds another one running for the same
// desktop, or cannot take the lock that would tell; the service does not
// restart on it.
constexpr int EXIT_ALREADY_RUNNING = 3;

// Every listener holds a socket and every launcher write a descriptor or
// two: the usual soft limit of 1024 runs out with about a thousand
// configured entries. The hard limit is what the system allows us.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    quorvel::Logger::logMessage("The open file limit cannot be raised: " +
                                    quorvel::platform::FileManager::errorText(errno),
                                quorvel::LOG_TYPE_WARNING);
  }
}

// False when another daemon runs for this desktop folder, when something
// that is not a lock file stands where the lock must be, or when the lock
// cannot be made or taken at all (a state folder that "sudo quorvel" left
// to root): in each case a second daemon could run beside this one and
// remove its launchers, so the daemon does not start. Each line says where
// and why.
bool takeInstanceLock(const std::string& desktop) {
  using quorvel::platform::InstanceLock;
  InstanceLock::Result lock = InstanceLock::acquire(desktop);
  switch (lock.outcome) {
    case InstanceLock::Outcome::TAKEN:
      return true;
    case InstanceLock::Outcome::HELD_ELSEWHERE:
      quorvel::Logger::logMessage("A daemon is already running for the desktop folder " +
                                      desktop + " (lock file " + lock.path + ")",
                                  quorvel::LOG_TYPE_ERROR);
      return false;
    case InstanceLock::Outcome::REFUSED:
    case InstanceLock::Outcome::FAILED:
      break;
  }
  quorvel::Logger::logMessage(
      "The single-instance lock file " + (lock.path.empty() ? std::string("(none)") : lock.path) +
          " cannot be taken: " + lock.reason + "; not starting, as a second daemon could run "
          "for the desktop folder " + desktop,
      quorvel::LOG_TYPE_ERROR);
  return false;
}

// Every launcher and notification runs the quorvel-open beside the daemon;
// without it they all lead nowhere.
void checkOpener() {
  const std::string opener = quorvel::platform::ProgramFolder::siblingProgram("quorvel-open");
  if (access(opener.c_str(), X_OK) == 0) return;
  const int error = errno;
  quorvel::ProblemReport::raise(
      {quorvel::PROBLEM_OPENER_MISSING, opener, quorvel::platform::FileManager::errorText(error),
       error},
      "quorvel-open is missing: looked for " + opener + " (" +
          quorvel::platform::FileManager::errorText(error) +
          "); launchers and notifications cannot open shares. Reinstall the package (sudo apt "
          "install --reinstall quorvel), or build it (make build)");
}

// A user-dirs.dirs that the desktop's lookup passes over.
void logPassedOverFile(const quorvel::platform::PassedOverFile& passedOver) {
  quorvel::Logger::logMessage(
      quorvel::Logger::ignoredFileMessage(passedOver.path, passedOver.reason),
      quorvel::LOG_TYPE_WARNING);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvel;
  platform::DirectoryFinder::setPassedOverReporter(&logPassedOverFile);

  // --help and --version answer and start no daemon; --verbose logs more.
  DaemonCommandLineResult commandLine =
      DaemonCommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));
  switch (commandLine.command) {
    case DaemonCommand::HELP:
      std::fputs(DaemonCommandLine::helpText().c_str(), stdout);
      return 0;
    case DaemonCommand::VERSION:
      std::fputs(DaemonCommandLine::versionText().c_str(), stdout);
      return 0;
    case DaemonCommand::STATUS: {
      std::string output;
      int status = StatusCommand::run(commandLine.json, &output);
      std::fputs(output.c_str(), stdout);
      return status;
    }
    case DaemonCommand::USAGE_ERROR:
      std::fprintf(stderr, "%s\n", commandLine.error.c_str());
      return DaemonCommandLine::EXIT_USAGE;
    case DaemonCommand::RUN:
      break;
  }

  // The wake-up source is registered before the handler can fire, and stays
  // until main returns (the handlers go first), so the main loop always has
  // a source. It is urgent: the turn that runs the termination serves
  // nothing else, so no script or icon step handed over by the
  // event-processing thread runs after it.
  std::optional<platform::WakeUpPipe> wakeUpPipe = platform::WakeUpPipe::create();
  if (!wakeUpPipe) return 1;
  gWakeUpPipe = &*wakeUpPipe;
  auto wakeUpSource = platform::RunLoop::main().addReadWatch(
      wakeUpPipe->readEnd(), &onWakeUp, platform::RunLoop::Priority::URGENT);
  // Ctrl-C in a terminal (SIGINT) and a closed terminal (SIGHUP) end the
  // daemon as SIGTERM does, launchers withdrawn; SIGQUIT keeps its
  // core-dumping default.
  platform::SignalHandler termination(SIGTERM, &handleSigTermSignal);
  platform::SignalHandler interruption(SIGINT, &handleSigTermSignal);
  platform::SignalHandler hangUp(SIGHUP, &handleSigTermSignal);

  raiseDescriptorLimit();
  // Before anything looks at the desktop: a second daemon leaves it alone.
  const std::string desktop = platform::DirectoryFinder::desktopDirectory().value_or("");
  if (!takeInstanceLock(desktop)) return EXIT_ALREADY_RUNNING;
  std::shared_ptr<StatusFile> statusFile;
  if (std::optional<std::string> statusPath = StatusFile::pathFor(desktop)) {
    statusFile = std::make_shared<StatusFile>(*statusPath, desktop);
    ProblemReport::setObserver([statusFile](const std::vector<ProblemReport::Problem>& problems) {
      std::vector<DaemonStatus::Problem> listed;
      for (const ProblemReport::Problem& problem : problems) {
        listed.push_back({problem.kind, problem.subject, problem.reason, problem.error});
      }
      statusFile->setProblems(std::move(listed));
    });
  }
  checkOpener();

  std::string noBus;
  if (platform::loadApplicationFramework(&noBus)) {
    platform::SystemLog::writeLine("Success connecting to the session bus.");
  } else {
    platform::SystemLog::writeLine("Error connecting to the session bus.");
    ProblemReport::raise(
        {PROBLEM_NO_SESSION_BUS, "", noBus, 0},
        "Without a session bus (" + noBus +
            ") there are no notifications and launchers show as untrusted. Start the daemon "
            "from your desktop session (systemctl --user start quorvel, or the autostart "
            "entry), where DBUS_SESSION_BUS_ADDRESS is set");
  }

  DiskMounter daemon(commandLine.verbose);
  mounter = &daemon;
  daemon.setStatusFile(statusFile);
  daemon.run();
  mounter = nullptr;
  ProblemReport::setObserver(nullptr);
  // Everything is withdrawn and torn down: a signal that comes now, while
  // the process exits, changes nothing of that, nor its status.
  termination.ignoreFromNowOn();
  interruption.ignoreFromNowOn();
  hangUp.ignoreFromNowOn();
  return 0;
}
