#pragma once

#include <string>

namespace quorvel::platform {

// One desktop notification (org.freedesktop.Notifications Notify on the
// session bus) that says something went wrong: a summary and a body of
// plain text, marked as of normal urgency, from "Quorvel". The body is
// escaped as markup for a server that lists "body-markup" among its
// capabilities, and left as it is for one that shows it as plain text; both
// texts are made valid UTF-8. Each of the two calls (capabilities, then the
// notification) waits at most a few seconds for the server, and a server
// that does not answer the first is not asked the second.
//
// No state: safe from any thread.
class FailureNotification {
 public:
  // True when the notification server took it; otherwise whyNot says why.
  static bool send(const std::string& summary, const std::string& body, std::string* whyNot);
};

}  // namespace quorvel::platform
