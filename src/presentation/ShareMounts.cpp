#include "presentation/ShareMounts.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "base/Mutex.h"
#include "base/TextRules.h"
#include "log/LogText.h"
#include "log/Logger.h"
#include "platform/ShareMount.h"
#include "presentation/LauncherPublisher.h"

namespace quorvel {

namespace {

using platform::ShareMount;

struct Job {
  enum class Kind { MOUNT, UNMOUNT };
  Kind kind = Kind::MOUNT;
  std::string host;
  std::string encodedShare;
  std::string label;
  RemovalReason reason = RemovalReason::UNMOUNTED;
  ShareMount::Canceller canceller;

  std::string key() const { return host + "/" + encodedShare; }
  // "LABEL on HOST", for the log.
  std::string shown() const { return escapeForLog(label) + " on " + escapeForLog(host); }
};

}  // namespace

struct ShareMounts::State {
  explicit State(Options given) : options(std::move(given)) {}
  // The last reference may be a worker's own: the threads are never joined
  // here.
  ~State() NO_THREAD_SAFETY_ANALYSIS {
    for (std::thread& thread : threads) {
      if (thread.joinable()) thread.detach();
    }
  }

  const Options options;
  Mutex lock;
  std::condition_variable_any changed;
  std::deque<std::shared_ptr<Job>> queue GUARDED_BY(lock);
  // The job that runs for each share.
  std::map<std::string, std::shared_ptr<Job>> running GUARDED_BY(lock);
  size_t workers GUARDED_BY(lock) = 0;
  size_t idleWorkers GUARDED_BY(lock) = 0;
  bool finishing GUARDED_BY(lock) = false;
  bool noBackendLogged GUARDED_BY(lock) = false;
  std::vector<std::thread> threads GUARDED_BY(lock);

  void enqueue(std::shared_ptr<Job> job, const std::shared_ptr<State>& self) EXCLUDES(lock);
  void work() EXCLUDES(lock);
  void run(Job& job) EXCLUDES(lock);
  // The first queued job whose share has none running; none when all wait.
  std::shared_ptr<Job> takeRunnable() REQUIRES(lock);
  // Drops the queued mounts of the share (all of them without a key) and
  // cancels those that run.
  void cancelMounts(const std::string* key) REQUIRES(lock);
};

void ShareMounts::State::cancelMounts(const std::string* key) {
  for (auto it = queue.begin(); it != queue.end();) {
    if ((*it)->kind == Job::Kind::MOUNT && (key == nullptr || (*it)->key() == *key)) {
      it = queue.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [share, job] : running) {
    if (job->kind == Job::Kind::MOUNT && (key == nullptr || share == *key)) {
      job->canceller.cancel();
    }
  }
}

void ShareMounts::State::enqueue(std::shared_ptr<Job> job, const std::shared_ptr<State>& self) {
  MutexLock guard(lock);
  if (job->kind == Job::Kind::MOUNT && finishing) return;
  // The disk went: a mount of its share that has not ended is of no use.
  if (job->kind == Job::Kind::UNMOUNT) {
    const std::string key = job->key();
    cancelMounts(&key);
  }
  queue.push_back(std::move(job));
  if (idleWorkers == 0 && workers < MAXIMUM_WORKERS) {
    ++workers;
    threads.emplace_back([self] { self->work(); });
  }
  changed.notify_all();
}

std::shared_ptr<Job> ShareMounts::State::takeRunnable() {
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (running.count((*it)->key()) != 0) continue;
    std::shared_ptr<Job> job = *it;
    queue.erase(it);
    running[job->key()] = job;
    return job;
  }
  return nullptr;
}

void ShareMounts::State::work() {
  lock.lock();
  while (true) {
    std::shared_ptr<Job> job = takeRunnable();
    if (job) {
      lock.unlock();
      run(*job);
      lock.lock();
      running.erase(job->key());
      changed.notify_all();
      continue;
    }
    if (finishing && queue.empty()) break;
    ++idleWorkers;
    changed.wait(lock);
    --idleWorkers;
  }
  --workers;
  changed.notify_all();
  lock.unlock();
}

void ShareMounts::State::run(Job& job) {
  if (!ShareMount::smbSupported()) {
    // No gvfs smb backend (KDE's KIO keeps no lasting mount): nothing is
    // mounted, so nothing is to unmount either.
    MutexLock guard(lock);
    if (job.kind == Job::Kind::MOUNT && !noBackendLogged) {
      noBackendLogged = true;
      Logger::logMessage(
          "Shares are not mounted: GIO cannot mount smb:// here (the package gvfs-backends, "
          "or the session bus, is missing)",
          LOG_TYPE_WARNING);
    }
    return;
  }
  if (job.kind == Job::Kind::UNMOUNT) {
    const ShareMount::UnmountResult result =
        ShareMount::unmount(job.host, job.encodedShare, options.unmountBound, &job.canceller);
    switch (result.outcome) {
      case ShareMount::UnmountOutcome::Unmounted:
        Logger::logMessage("Unmounted the share " + job.shown() + " (" +
                               removalReasonText(job.reason) + ")",
                           LOG_TYPE_INFORMATION);
        break;
      case ShareMount::UnmountOutcome::NotMounted:
        break;
      case ShareMount::UnmountOutcome::Busy:
        Logger::logMessage("Left the share " + job.shown() +
                               " mounted: a program is using it (" + escapeForLog(result.detail) +
                               ")",
                           LOG_TYPE_WARNING);
        break;
      case ShareMount::UnmountOutcome::TimedOut:
      case ShareMount::UnmountOutcome::Failed:
        Logger::logMessage("Could not unmount the share " + job.shown() + ": " +
                               escapeForLog(result.detail),
                           LOG_TYPE_ERROR);
        break;
    }
    return;
  }
  const ShareMount::Result result =
      ShareMount::mount(ShareMount::guestWays(job.host, job.encodedShare, options.guestPassword),
                        options.mountBound, &job.canceller);
  if (job.canceller.cancelled()) return;
  switch (result.outcome) {
    case ShareMount::Outcome::Mounted:
      Logger::logMessage("Mounted the share " + job.shown() + " at " +
                             escapeForLog(result.location),
                         LOG_TYPE_INFORMATION);
      break;
    case ShareMount::Outcome::AlreadyMounted:
      break;
    case ShareMount::Outcome::NeedsPassword:
      Logger::logMessage("Left the share " + job.shown() +
                             " unmounted: it asks for a password, and Quorvel mounts guest "
                             "shares only",
                         LOG_TYPE_WARNING);
      break;
    default:
      Logger::logMessage("Could not mount the share " + job.shown() + ": " +
                             escapeForLog(result.detail.empty() ? "no answer in time"
                                                                : result.detail),
                         LOG_TYPE_WARNING);
      break;
  }
}

ShareMounts::ShareMounts(Options options) : state_(std::make_shared<State>(std::move(options))) {}

ShareMounts::~ShareMounts() { finish(state_->options.unmountBound); }

bool ShareMounts::publish(const DiskRef& disk) {
  if (!disk || !state_->options.mountOnArrival) return true;
  auto job = std::make_shared<Job>();
  job->kind = Job::Kind::MOUNT;
  job->host = disk->ipAddress().value_or("");
  job->label = disk->label().value_or("");
  job->encodedShare = percentEncodePathElement(job->label);
  if (job->host.empty()) return true;
  state_->enqueue(std::move(job), state_);
  // The mount never holds up the listing, nor refuses it.
  return true;
}

void ShareMounts::withdraw(const DiskRef& listed, RemovalReason reason) {
  if (!listed) return;
  auto job = std::make_shared<Job>();
  job->kind = Job::Kind::UNMOUNT;
  job->host = listed->ipAddress().value_or("");
  job->label = listed->label().value_or("");
  job->encodedShare = percentEncodePathElement(job->label);
  job->reason = reason;
  if (job->host.empty()) return;
  state_->enqueue(std::move(job), state_);
}

bool ShareMounts::finish(std::chrono::milliseconds bound) {
  State& state = *state_;
  std::vector<std::thread> threads;
  bool ended;
  {
    MutexLock guard(state.lock);
    state.finishing = true;
    state.cancelMounts(nullptr);
    state.changed.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (state.workers > 0 && std::chrono::steady_clock::now() < deadline) {
      state.changed.wait_until(state.lock, deadline);
    }
    ended = state.workers == 0;
    threads = std::move(state.threads);
    state.threads.clear();
  }
  for (std::thread& thread : threads) {
    // A worker stuck in GIO past the bound keeps the state through its own
    // reference; the process may end without it.
    if (ended) {
      thread.join();
    } else {
      thread.detach();
    }
  }
  return ended;
}

bool ShareMounts::waitUntilIdle(std::chrono::milliseconds bound) {
  State& state = *state_;
  MutexLock guard(state.lock);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while ((!state.queue.empty() || !state.running.empty()) &&
         std::chrono::steady_clock::now() < deadline) {
    state.changed.wait_until(state.lock, deadline);
  }
  return state.queue.empty() && state.running.empty();
}

}  // namespace quorvel
