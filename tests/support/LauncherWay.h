#pragma once

#include <memory>
#include <optional>
#include <string>

#include "controller/Controller.h"
#include "presentation/LauncherPublisher.h"

namespace quorvel::testkit {

// Gives the controller's options the desktop launcher as a way of showing a
// disk, switched on, before any way they hold already, as the daemon makes
// it; returns the publisher, which the options share. openerProgram and
// systemVersion as for LauncherPublisher.
std::shared_ptr<LauncherPublisher> addLauncherWay(
    Controller::Options& options, std::optional<std::string> openerProgram = std::nullopt,
    LauncherPublisher::SystemVersionQuery systemVersion = {});

}  // namespace quorvel::testkit
