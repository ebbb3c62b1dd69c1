#include "presentation/DiskNotifier.h"

#include <algorithm>
#include <utility>

#include "base/TextRules.h"
#include "log/Logger.h"
#include "platform/ChildProcess.h"
#include "platform/NotificationService.h"
#include "platform/ProgramFolder.h"
#include "platform/RunLoop.h"

namespace quorvel {

namespace {

constexpr const char* OPEN_ACTION = "default";
constexpr const char* OPEN_LABEL = "Open";
constexpr const char* DISK_ICON = "drive-removable-media";
constexpr const char* OPENER = "quorvel-open";

}  // namespace

std::shared_ptr<DiskNotifier> DiskNotifier::create() { return create(Options()); }

std::shared_ptr<DiskNotifier> DiskNotifier::create(Options options) {
  std::shared_ptr<DiskNotifier> notifier(new DiskNotifier(std::move(options)));
  onMainThread();
  notifier->start();
  return notifier;
}

DiskNotifier::DiskNotifier(Options options) : options_(std::move(options)) {
  openerProgram_ = options_.openerProgram
                       ? *options_.openerProgram
                       : platform::ProgramFolder::siblingProgram(OPENER);
}

DiskNotifier::~DiskNotifier() = default;

std::string DiskNotifier::openUrl(const std::string& host, const std::string& label) {
  return "smb://guest:@" + host + "/" + percentEncodePathElement(label);
}

void DiskNotifier::start() {
  std::string whyNot;
  // The handler runs on the main thread; the notifier outlives the service,
  // which it owns.
  service_ = platform::NotificationService::connect(
      [this](uint32_t id, const std::string& action) {
        onMainThread();
        onAction(id, action);
      },
      &whyNot);
  std::optional<std::vector<std::string>> capabilities;
  if (service_) capabilities = service_->capabilities(&whyNot);
  if (!capabilities) {
    Logger::logMessage("No notification service on the session bus (" + whyNot +
                           "); disks are shown without notifications",
                       LOG_TYPE_INFORMATION);
    // Without a bus nothing is tried later; a service that starts after
    // the daemon is used from its first answer on.
    return;
  }
  MutexLock guard(lock_);
  markup_ = std::find(capabilities->begin(), capabilities->end(), "body-markup") !=
            capabilities->end();
}

bool DiskNotifier::markup() {
  if (!markup_ && service_) {
    if (auto capabilities = service_->capabilities()) {
      markup_ = std::find(capabilities->begin(), capabilities->end(), "body-markup") !=
                capabilities->end();
    }
  }
  return markup_.value_or(false);
}

std::string DiskNotifier::body(const std::string& name, const std::string& host) {
  const bool escape = markup();
  auto text = [escape](const std::string& value) { return escape ? escapeMarkup(value) : value; };
  return text(name) + " on " + text(host);
}

bool DiskNotifier::roomForOne() {
  const auto now = Clock::now();
  const auto window = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(options_.windowSeconds));
  while (!sent_.empty() && now - sent_.front() >= window) sent_.pop_front();
  return sent_.size() < options_.limit;
}

void DiskNotifier::showAvailable(const Waiting& disk) {
  platform::NotificationService::Notification notification;
  notification.appIcon = DISK_ICON;
  notification.summary = "Disk " + disk.name + " is available";
  notification.body = body(disk.name, disk.host);
  notification.actions = {{OPEN_ACTION, OPEN_LABEL}};
  notification.category = "device.added";
  sent_.push_back(Clock::now());
  std::optional<uint32_t> id = service_->notify(notification);
  if (!id) return;
  shown_[disk.uuid] = {*id, disk.name, disk.host};
  urls_[*id] = disk.url;
}

bool DiskNotifier::publish(const DiskRef& disk) {
  if (!disk || !service_) return true;
  const std::string label = disk->label().value_or(std::string());
  const std::string host = disk->ipAddress().value_or(std::string());
  Waiting waiting{disk->uuid().value_or(std::string()), displayName(label), displayName(host),
                  openUrl(host, label)};
  MutexLock guard(lock_);
  if (roomForOne() && waiting_.empty()) {
    showAvailable(waiting);
    return true;
  }
  waiting_.push_back(std::move(waiting));
  scheduleWaiting();
  return true;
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
    MutexLock guard(lock_);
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
  platform::NotificationService::Notification notification;
  notification.appIcon = DISK_ICON;
  notification.summary = std::to_string(disks.size()) + " disks are available";
  const bool escape = markup();
  for (const Waiting& disk : disks) {
    if (!notification.body.empty()) notification.body += ", ";
    notification.body += escape ? escapeMarkup(disk.name) : disk.name;
  }
  notification.category = "device.added";
  sent_.push_back(Clock::now());
  (void)service_->notify(notification);
}

void DiskNotifier::withdraw(const DiskRef& listed, RemovalReason reason) {
  if (!listed || !service_) return;
  const std::string uuid = listed->uuid().value_or(std::string());
  MutexLock guard(lock_);
  auto waiting = std::find_if(waiting_.begin(), waiting_.end(),
                              [&](const Waiting& disk) { return disk.uuid == uuid; });
  if (waiting != waiting_.end()) {
    waiting_.erase(waiting);
    return;
  }
  auto shown = shown_.find(uuid);
  if (shown == shown_.end()) return;
  const Shown notice = shown->second;
  shown_.erase(shown);
  urls_.erase(notice.id);
  if (reason == RemovalReason::DAEMON_STOPPED || !roomForOne()) {
    service_->close(notice.id);
    return;
  }
  platform::NotificationService::Notification notification;
  notification.replacesId = notice.id;
  notification.appIcon = DISK_ICON;
  notification.summary = "Disk " + notice.name + " was removed";
  notification.body = body(notice.name, notice.host);
  notification.category = "device.removed";
  sent_.push_back(Clock::now());
  (void)service_->notify(notification);
}

void DiskNotifier::onAction(uint32_t id, const std::string& action) {
  if (action != OPEN_ACTION) return;
  std::string url;
  {
    MutexLock guard(lock_);
    auto found = urls_.find(id);
    if (found == urls_.end()) return;
    url = found->second;
  }
  std::string whyNot;
  if (!platform::startProgram({openerProgram_, url}, &whyNot)) {
    Logger::logMessage("Could not run " + openerProgram_ + ": " + whyNot, LOG_TYPE_ERROR);
  }
}

}  // namespace quorvel
