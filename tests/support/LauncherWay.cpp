#include "support/LauncherWay.h"

#include <utility>

#include "platform/SystemVersion.h"

namespace quorvel::testkit {

std::shared_ptr<LauncherPublisher> addLauncherWay(
    Controller::Options& options, std::optional<std::string> openerProgram,
    LauncherPublisher::SystemVersionQuery systemVersion) {
  if (!systemVersion) systemVersion = &platform::systemVersion;
  auto publisher =
      std::make_shared<LauncherPublisher>(std::move(systemVersion), std::move(openerProgram));
  options.presenters.insert(options.presenters.begin(), {publisher, true});
  return publisher;
}

}  // namespace quorvel::testkit
