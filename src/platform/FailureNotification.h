#pragma once

#include <string>

namespace quorvel::platform {

// One desktop notification (org.freedesktop.Notifications Notify on the
// session bus) that says something went wrong: a summary and a body of
// plain text, marked as of normal urgency, from "Quorvel". The texts are
// escaped for the servers that read markup in the body. The call waits at
// most a few seconds for the notification server.
//
// No state: safe from any thread.
class FailureNotification {
 public:
  // True when the notification server took it; otherwise whyNot says why.
  static bool send(const std::string& summary, const std::string& body, std::string* whyNot);
};

}  // namespace quorvel::platform
