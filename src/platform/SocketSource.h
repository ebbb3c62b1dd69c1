#pragma once

#include <functional>
#include <memory>

#include "base/UniqueFd.h"

namespace quorvel::platform {

class RunLoop;
class RunLoopSource;

// What a socket source reports to its handler.
enum class SocketEvent { READ = 1 };

// A socket descriptor paired with a read watch on a run loop: the handler
// runs on that run loop's thread while data waits (level-triggered, so it
// runs again as long as something is left to read).
//
// The source owns the descriptor. invalidate() (also run by the destructor)
// first takes the watch off its run loop, so no handler runs afterwards,
// then closes the descriptor. Used on the thread of its run loop only.
class SocketSource {
 public:
  using Handler = std::function<void(SocketSource& source, SocketEvent event)>;

  // Takes the descriptor over and starts watching it.
  SocketSource(UniqueFd fd, RunLoop& loop, Handler handler);
  ~SocketSource();
  SocketSource(const SocketSource&) = delete;
  SocketSource& operator=(const SocketSource&) = delete;

  // The descriptor, or -1 once invalidated.
  int native() const { return fd_.get(); }
  bool isValid() const { return fd_.valid(); }
  // Stops the watch and closes the descriptor; any number of times. Not
  // from within the handler of this source.
  void invalidate();

 private:
  UniqueFd fd_;
  Handler handler_;
  std::unique_ptr<RunLoopSource> watch_;
};

}  // namespace quorvel::platform
