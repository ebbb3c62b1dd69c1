#include "platform/SocketSource.h"

#include <utility>

#include "platform/RunLoop.h"

namespace quorvel::platform {

SocketSource::SocketSource(UniqueFd fd, RunLoop& loop, Handler handler)
    : fd_(std::move(fd)), handler_(std::move(handler)) {
  watch_ = loop.addReadWatch(fd_.get(), [this] {
    if (handler_) handler_(*this, SocketEvent::READ);
  });
}

SocketSource::~SocketSource() { invalidate(); }

void SocketSource::invalidate() {
  if (watch_) {
    watch_->invalidate();
    watch_.reset();
  }
  // Linux releases the descriptor even when close reports an error, so
  // it is never retried: that could close one another thread just got.
  fd_.reset();
}

}  // namespace quorvel::platform
