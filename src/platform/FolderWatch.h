#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/Mutex.h"
#include "base/UniqueFd.h"
#include "platform/RunLoop.h"

namespace quorvel::platform {

// Tells when a file in a watched folder was written and closed, or a file
// was renamed or moved into it (inotify): the way the file managers replace
// their bookmark files. The callback gets the folder and the file's name,
// on the thread of the run loop given to start, once per event read.
//
// Threads: watch() from any thread; the callback on the run loop's thread.
// Ownership: the watch owns its inotify descriptor and its run-loop source.
class FolderWatch {
 public:
  using Callback = std::function<void(const std::string& folder, const std::string& name)>;

  // None with the reason when inotify cannot be had.
  static std::unique_ptr<FolderWatch> start(RunLoop& loop, Callback onChange, std::string* whyNot);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Adds the folder; true when it is watched (also when it was already).
  bool watch(const std::string& folder);

 private:
  FolderWatch(UniqueFd fd, Callback onChange);
  void readEvents();

  UniqueFd fd_;
  Callback onChange_;
  std::unique_ptr<RunLoopSource> source_;
  Mutex lock_;
  std::map<int, std::string> folders_ GUARDED_BY(lock_);
};

}  // namespace quorvel::platform
