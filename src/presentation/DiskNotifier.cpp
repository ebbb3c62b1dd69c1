#include "presentation/DiskNotifier.h"

#include <algorithm>
#include <utility>

#include "base/TextRules.h"
#include "log/Logger.h"
#include "platform/ChildProcess.h"
#include "platform/NotificationService.h"
#include "platform/ProgramFolder.h"
#include "platform/RunLoop.h"
#include "platform/Translation.h"
#include "platform/WakeUpPipe.h"

namespace quorvel {

namespace {

constexpr const char* OPEN_ACTION = "default";
// TRANSLATORS: the button of a disk's notification that opens its share.
constexpr const char* OPEN_LABEL = N_("Open");
constexpr const char* DISK_ICON = "drive-removable-media";
constexpr const char* OPENER = "quorvel-open";

// How long stop() lets the service give the ids of notifications still on
// their way, so that they can be closed too.
constexpr double ANSWERS_AT_STOP_SECONDS = 0.5;

}  // namespace

std::shared_ptr<DiskNotifier> DiskNotifier::create() { return create(Options()); }

std::shared_ptr<DiskNotifier> DiskNotifier::create(Options options) {
  std::shared_ptr<DiskNotifier> notifier(new DiskNotifier(std::move(options)));
  if (!notifier->wakeUp_) {
    Logger::logMessage("No notifications: the system gives no pipe", LOG_TYPE_ERROR);
    return notifier;
  }
  notifier->thread_ = std::thread([raw = notifier.get()] { raw->serve(); });
  return notifier;
}

DiskNotifier::DiskNotifier(Options options) : options_(std::move(options)) {
  openerProgram_ = options_.openerProgram
                       ? *options_.openerProgram
                       : platform::ProgramFolder::siblingProgram(OPENER);
  if (auto pipe = platform::WakeUpPipe::create()) {
    wakeUp_ = std::make_unique<platform::WakeUpPipe>(std::move(*pipe));
  }
}

DiskNotifier::~DiskNotifier() {
  if (!thread_.joinable()) return;
  post([this] {
    onNotifierThread();
    quitting_ = true;
  });
  thread_.join();
}

std::string DiskNotifier::openUrl(const std::string& host, const std::string& label) {
  return "smb://guest:@" + host + "/" + percentEncodePathElement(label);
}

void DiskNotifier::post(Job job) {
  if (!wakeUp_) return;
  {
    MutexLock guard(inboxLock_);
    inbox_.push_back(std::move(job));
  }
  wakeUp_->wake();
}

void DiskNotifier::runInbox() {
  std::vector<Job> jobs;
  {
    MutexLock guard(inboxLock_);
    jobs.swap(inbox_);
  }
  for (Job& job : jobs) job();
}

void DiskNotifier::serve() {
  onNotifierThread();
  std::unique_ptr<platform::RunLoop> loop = platform::RunLoop::createForCurrentThread();
  std::unique_ptr<platform::RunLoopSource> watch = loop->addReadWatch(wakeUp_->readEnd(), [this] {
    wakeUp_->drain();
    runInbox();
  });
  connectService();
  while (!quitting_) loop->runOnce();
  // Everything of this thread's run loop goes with it, on this thread. GDBus
  // lets go of the service's subscriptions and cancelled calls through the
  // loop, so it is served until nothing is left.
  waitingTimer_.reset();
  stopTimer_.reset();
  watch.reset();
  service_.reset();
  while (loop->runPending()) {
  }
}

void DiskNotifier::connectService() {
  std::string whyNot;
  platform::NotificationService::Handlers handlers;
  handlers.onAction = [this](uint32_t id, const std::string& action) {
    onNotifierThread();
    onAction(id, action);
  };
  handlers.onClosed = [this](uint32_t id) {
    onNotifierThread();
    onClosed(id);
  };
  handlers.onOwnerChanged = [this](bool owned) {
    onNotifierThread();
    onOwnerChanged(owned);
  };
  service_ = platform::NotificationService::connect(std::move(handlers), &whyNot);
  if (!service_) {
    // Without a bus nothing is ever tried.
    markAbsent(whyNot);
    return;
  }
  askCapabilities();
}

void DiskNotifier::askCapabilities() {
  state_ = Service::UNKNOWN;
  const int timeoutMs = static_cast<int>(options_.answerSeconds * 1000.0);
  service_->requestCapabilities(
      timeoutMs, [this](std::optional<std::vector<std::string>> capabilities,
                        const platform::NotificationService::Failure& failure) {
        onNotifierThread();
        if (state_ != Service::UNKNOWN) return;
        if (!capabilities) {
          markAbsent(failure.message);
          return;
        }
        state_ = Service::PRESENT;
        markup_ = std::find(capabilities->begin(), capabilities->end(), "body-markup") !=
                  capabilities->end();
        std::vector<Job> held = std::move(held_);
        held_.clear();
        for (Job& job : held) job();
      });
}

void DiskNotifier::markAbsent(const std::string& why) {
  if (state_ == Service::ABSENT) return;
  state_ = Service::ABSENT;
  Logger::logMessage(
      "No notification service on the session bus (" + why + "); disks are shown without notifications",
      LOG_TYPE_INFORMATION);
  held_.clear();
  forgetAll();
}

// What was shown belongs to the service that showed it: once it has gone or
// another has taken its name, our ids mean nothing.
void DiskNotifier::forgetAll() {
  notices_.clear();
  availableOf_.clear();
  removedOf_.clear();
  waiting_.clear();
  if (waitingTimer_) waitingTimer_->invalidate();
}

void DiskNotifier::onOwnerChanged(bool owned) {
  if (stopping_) return;
  if (!owned) {
    forgetAll();
    return;
  }
  // A service that starts on our first call answers that call itself.
  if (state_ == Service::UNKNOWN) return;
  forgetAll();
  askCapabilities();
}

void DiskNotifier::onClosed(uint32_t id) {
  for (auto it = notices_.begin(); it != notices_.end(); ++it) {
    Notice& notice = it->second;
    if (notice.id != id || !notice.open) continue;
    notice.open = false;
    // A closed "available" is kept for its withdrawal, which then shows
    // anew; nothing else of a closed one is needed.
    if (notice.kind != Kind::AVAILABLE) forget(it->first);
    return;
  }
}

void DiskNotifier::onAction(uint32_t id, const std::string& action) {
  if (action != OPEN_ACTION) return;
  for (const auto& [ticket, notice] : notices_) {
    if (notice.kind != Kind::AVAILABLE || notice.id != id || !notice.open) continue;
    platform::RunLoop::performOnMainThread([program = openerProgram_, url = notice.url] {
      std::string whyNot;
      if (!platform::startProgram({program, url}, &whyNot)) {
        Logger::logMessage("Could not run " + program + ": " + whyNot, LOG_TYPE_ERROR);
      }
    });
    return;
  }
}

bool DiskNotifier::publish(const DiskRef& disk) {
  if (!disk) return true;
  const std::string label = disk->label().value_or(std::string());
  const std::string host = disk->ipAddress().value_or(std::string());
  Waiting waiting{disk->uuid().value_or(std::string()), displayName(label), displayName(host),
                  openUrl(host, label)};
  post([this, waiting = std::move(waiting)] {
    onNotifierThread();
    onPublish(waiting);
  });
  return true;
}

void DiskNotifier::withdraw(const DiskRef& listed, RemovalReason reason) {
  if (!listed) return;
  post([this, uuid = listed->uuid().value_or(std::string()), reason] {
    onNotifierThread();
    onWithdraw(uuid, reason);
  });
}

void DiskNotifier::stop() {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> stopped = done->get_future();
  post([this, done] {
    onNotifierThread();
    onStop(done);
  });
  if (!thread_.joinable()) return;
  stopped.wait_for(std::chrono::duration<double>(STOP_SECONDS));
}

bool DiskNotifier::roomForOne() {
  const auto now = Clock::now();
  const auto window = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(options_.windowSeconds));
  while (!sent_.empty() && now - sent_.front() >= window) sent_.pop_front();
  return sent_.size() < options_.limit;
}

std::string DiskNotifier::text(const std::string& value) {
  return markup_ ? escapeMarkup(value) : value;
}

std::string DiskNotifier::onHost(const std::string& name, const std::string& host) {
  // TRANSLATORS: a notification's body: the disk's label, and the network
  // box that shares it (its address or host name).
  return platform::formatText(_("%s on %s"), text(name).c_str(), text(host).c_str());
}

uint64_t DiskNotifier::addNotice(Notice notice) {
  const uint64_t ticket = nextTicket_++;
  if (notice.kind == Kind::AVAILABLE) availableOf_[notice.uuid] = ticket;
  if (notice.kind == Kind::REMOVED) removedOf_[notice.uuid] = ticket;
  notices_.emplace(ticket, std::move(notice));
  return ticket;
}

void DiskNotifier::forget(uint64_t ticket) {
  auto it = notices_.find(ticket);
  if (it == notices_.end()) return;
  auto unindex = [&](std::map<std::string, uint64_t>& index) {
    auto entry = index.find(it->second.uuid);
    if (entry != index.end() && entry->second == ticket) index.erase(entry);
  };
  unindex(availableOf_);
  unindex(removedOf_);
  notices_.erase(it);
}

void DiskNotifier::closeNotice(uint64_t ticket) {
  auto it = notices_.find(ticket);
  if (it == notices_.end()) return;
  Notice& notice = it->second;
  if (notice.id == 0) {
    // Closed once the service says which it is; no longer the disk's.
    notice.closeOnAnswer = true;
    Notice pending = std::move(notice);
    forget(ticket);
    notices_.emplace(ticket, std::move(pending));
    return;
  }
  if (notice.open) service_->close(notice.id);
  forget(ticket);
}

void DiskNotifier::send(uint64_t ticket, uint32_t replacesId, const std::string& summary,
                        const std::string& body, bool withOpen, const char* category) {
  platform::NotificationService::Notification notification;
  notification.replacesId = replacesId;
  notification.appIcon = DISK_ICON;
  notification.summary = summary;
  notification.body = body;
  if (withOpen) notification.actions = {{OPEN_ACTION, _(OPEN_LABEL)}};
  notification.category = category;
  sent_.push_back(Clock::now());
  ++inFlight_;
  service_->requestNotify(
      notification, static_cast<int>(options_.answerSeconds * 1000.0),
      [this, ticket](std::optional<uint32_t> id,
                     const platform::NotificationService::Failure& failure) {
        onNotifierThread();
        onAnswer(ticket, id, failure.unanswered, failure.message);
      });
}

void DiskNotifier::onAnswer(uint64_t ticket, std::optional<uint32_t> id, bool unanswered,
                            const std::string& why) {
  --inFlight_;
  auto it = notices_.find(ticket);
  if (!id) {
    forget(ticket);
    if (unanswered) markAbsent(why);
  } else if (it != notices_.end()) {
    Notice& notice = it->second;
    notice.id = *id;
    if (notice.closeOnAnswer || stopping_) {
      closeNotice(ticket);
    } else if (notice.kind == Kind::SUMMARY && notice.disks.empty()) {
      closeNotice(ticket);
    } else if (notice.withdrawn) {
      withdrawShown(ticket, *notice.withdrawn);
    }
  }
  if (stopping_ && inFlight_ == 0) finishStop();
}

void DiskNotifier::onPublish(const Waiting& disk) {
  if (stopping_ || state_ == Service::ABSENT) return;
  if (state_ == Service::UNKNOWN) {
    held_.push_back([this, disk] {
      onNotifierThread();
      onPublish(disk);
    });
    return;
  }
  // Back again: its "was removed" no longer holds.
  if (auto removed = removedOf_.find(disk.uuid); removed != removedOf_.end()) {
    closeNotice(removed->second);
  }
  if (roomForOne() && waiting_.empty()) {
    showAvailable(disk);
    return;
  }
  waiting_.push_back(disk);
  scheduleWaiting();
}

void DiskNotifier::showAvailable(const Waiting& disk) {
  // A disk published again without its withdrawal first keeps one notice.
  if (auto old = availableOf_.find(disk.uuid); old != availableOf_.end()) {
    closeNotice(old->second);
  }
  Notice notice;
  notice.kind = Kind::AVAILABLE;
  notice.uuid = disk.uuid;
  notice.name = disk.name;
  notice.host = disk.host;
  notice.url = disk.url;
  const uint64_t ticket = addNotice(std::move(notice));
  send(ticket, 0, platform::formatText(_("Disk %s is available"), disk.name.c_str()),
       onHost(disk.name, disk.host), true, "device.added");
}

void DiskNotifier::scheduleWaiting() {
  if (waitingTimer_ && waitingTimer_->isValid()) return;
  // The first moment one more fits: when the oldest send leaves the window.
  double seconds = options_.windowSeconds;
  if (!sent_.empty()) {
    const auto leaves = sent_.front() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(options_.windowSeconds));
    seconds = std::chrono::duration<double>(leaves - Clock::now()).count() + 0.05;
  }
  seconds = std::max(seconds, 0.05);
  waitingTimer_ = platform::RunLoop::current().addRepeatingTimer(seconds, [this] {
    onNotifierThread();
    showWaiting();
  });
}

void DiskNotifier::showWaiting() {
  if (waiting_.empty() || !roomForOne()) {
    if (waiting_.empty() && waitingTimer_) waitingTimer_->invalidate();
    return;
  }
  if (waitingTimer_) waitingTimer_->invalidate();
  std::vector<Waiting> disks = std::move(waiting_);
  waiting_.clear();
  if (disks.size() == 1) {
    showAvailable(disks.front());
    return;
  }
  // One for the burst. It opens nothing: each disk has its sidebar entry
  // and launcher, and a click should not open a crowd of windows.
  Notice notice;
  notice.kind = Kind::SUMMARY;
  std::string body;
  for (const Waiting& disk : disks) {
    notice.disks.insert(disk.uuid);
    // TRANSLATORS: between the labels of the disks of a burst.
    if (!body.empty()) body += _(", ");
    body += text(disk.name);
  }
  const uint64_t ticket = addNotice(std::move(notice));
  send(ticket, 0,
       platform::formatText(platform::Translation::translatePlural(
                                "%zu disk is available", "%zu disks are available", disks.size()),
                            disks.size()),
       body, false, "device.added");
}

void DiskNotifier::onWithdraw(const std::string& uuid, RemovalReason reason) {
  if (stopping_ || state_ == Service::ABSENT) return;
  if (state_ == Service::UNKNOWN) {
    held_.push_back([this, uuid, reason] {
      onNotifierThread();
      onWithdraw(uuid, reason);
    });
    return;
  }
  auto waiting = std::find_if(waiting_.begin(), waiting_.end(),
                              [&](const Waiting& disk) { return disk.uuid == uuid; });
  if (waiting != waiting_.end()) {
    waiting_.erase(waiting);
    return;
  }
  // A disk of a burst: the burst's notice goes with the last of its disks.
  for (auto& [ticket, notice] : notices_) {
    if (notice.kind != Kind::SUMMARY || notice.disks.erase(uuid) == 0) continue;
    if (notice.disks.empty()) closeNotice(ticket);
    return;
  }
  auto available = availableOf_.find(uuid);
  if (available == availableOf_.end()) return;
  Notice& notice = notices_.at(available->second);
  if (notice.id == 0) {
    notice.withdrawn = reason;
    return;
  }
  withdrawShown(available->second, reason);
}

void DiskNotifier::withdrawShown(uint64_t ticket, RemovalReason reason) {
  const Notice shown = notices_.at(ticket);
  // A disk published anew shows as available again at once, and the
  // daemon's end leaves nothing to open.
  if (reason == RemovalReason::DAEMON_STOPPED || reason == RemovalReason::REPUBLISHED ||
      !roomForOne()) {
    closeNotice(ticket);
    return;
  }
  forget(ticket);
  // In the place of the first while the service shows it; once closed or
  // expired it is gone, and a replacement would update what nobody sees.
  Notice removed;
  removed.kind = Kind::REMOVED;
  removed.uuid = shown.uuid;
  const uint64_t removedTicket = addNotice(std::move(removed));
  send(removedTicket, shown.open ? shown.id : 0,
       platform::formatText(_("Disk %s was removed"), shown.name.c_str()),
       onHost(shown.name, shown.host), false, "device.removed");
}

void DiskNotifier::onStop(std::shared_ptr<std::promise<void>> done) {
  stopDone_ = std::move(done);
  stopping_ = true;
  held_.clear();
  waiting_.clear();
  if (waitingTimer_) waitingTimer_->invalidate();
  if (state_ == Service::PRESENT) {
    std::vector<uint64_t> tickets;
    for (const auto& [ticket, notice] : notices_) tickets.push_back(ticket);
    for (uint64_t ticket : tickets) closeNotice(ticket);
  }
  // A service that answers gives the ids still on their way in a moment;
  // one that has yet to answer at all has shown nothing.
  if (state_ != Service::PRESENT || inFlight_ == 0) {
    finishStop();
    return;
  }
  stopTimer_ = platform::RunLoop::current().addRepeatingTimer(ANSWERS_AT_STOP_SECONDS, [this] {
    onNotifierThread();
    finishStop();
  });
}

void DiskNotifier::finishStop() {
  if (stopTimer_) stopTimer_->invalidate();
  if (!stopDone_) return;
  if (service_) service_->flush();
  stopDone_->set_value();
  stopDone_.reset();
}

}  // namespace quorvel
