#include "platform/SocketSource.h"

#include <unistd.h>

#include "platform/RunLoop.h"

namespace quorvel::platform {

SocketSource::SocketSource(int fd, RunLoop& loop, Handler handler)
    : fd_(fd), handler_(std::move(handler)) {
  watch_ = loop.addReadWatch(fd_, [this] {
    if (handler_) handler_(*this, SocketEvent::READ);
  });
}

SocketSource::~SocketSource() { invalidate(); }

void SocketSource::invalidate() {
  if (watch_) {
    watch_->invalidate();
    watch_.reset();
  }
  if (fd_ >= 0) {
    // Linux releases the descriptor even when close reports an error, so
    // retrying could close a descriptor that another thread just got.
    close(fd_);
    fd_ = -1;
  }
}

}  // namespace quorvel::platform
