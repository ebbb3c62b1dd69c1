#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/Image.h"
#include "presentation/LauncherPublisher.h"

namespace quorvel {

// The door to a launcher publisher's private steps for tests and
// benchmarks: each call runs one step on its own. The daemon never uses it.
// A peer refers to its publisher without holding it; the caller keeps the
// publisher alive.
class LauncherPublisherTestPeer {
 public:
  explicit LauncherPublisherTestPeer(LauncherPublisher& publisher) : publisher_(publisher) {}

  std::string _encodeURLString(const std::string& text) const {
    return publisher_._encodeURLString(text);
  }
  bool removesLaunchersDirectly() const { return publisher_.removesLaunchersDirectly(); }
  std::unique_ptr<platform::Image> _getImage() { return publisher_._getImage(); }

 private:
  LauncherPublisher& publisher_;
};

}  // namespace quorvel
