#include "platform/FolderWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/FileManager.h"

namespace quorvel::platform {

namespace {

constexpr uint32_t EVENTS = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE;

}  // namespace

FolderWatch::FolderWatch(UniqueFd fd, Callback onChange)
    : fd_(std::move(fd)), onChange_(std::move(onChange)) {}

std::unique_ptr<FolderWatch> FolderWatch::start(RunLoop& loop, Callback onChange,
                                                std::string* whyNot) {
  UniqueFd fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd) {
    if (whyNot) *whyNot = FileManager::errorText(errno);
    return nullptr;
  }
  std::unique_ptr<FolderWatch> watch(new FolderWatch(std::move(fd), std::move(onChange)));
  FolderWatch* self = watch.get();
  watch->source_ = loop.addReadWatch(watch->fd_.get(), [self] { self->readEvents(); });
  return watch;
}

FolderWatch::~FolderWatch() {
  if (source_) source_->invalidate();
}

bool FolderWatch::watch(const std::string& folder) {
  const int wd = inotify_add_watch(fd_.get(), folder.c_str(), EVENTS | IN_ONLYDIR);
  if (wd < 0) return false;
  MutexLock guard(lock_);
  folders_[wd] = folder;
  return true;
}

void FolderWatch::readEvents() {
  alignas(inotify_event) char buffer[16384];
  std::vector<std::pair<std::string, std::string>> changes;
  while (true) {
    const ssize_t got = read(fd_.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    MutexLock guard(lock_);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->len == 0) continue;
      auto folder = folders_.find(event->wd);
      if (folder == folders_.end()) continue;
      changes.emplace_back(folder->second, std::string(event->name));
    }
  }
  for (const auto& [folder, name] : changes) onChange_(folder, name);
}

}  // namespace quorvel::platform
