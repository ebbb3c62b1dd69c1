#include "platform/ApplicationFramework.h"

#include <gio/gio.h>

namespace quorvel::platform {

bool loadApplicationFramework(std::string* whyNot) {
  g_autoptr(GError) error = nullptr;
  // The connection is kept for the life of the process; GIO shares it with
  // every later user of the session bus.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr && whyNot != nullptr) *whyNot = error != nullptr ? error->message : "";
  return bus != nullptr;
}

}  // namespace quorvel::platform
