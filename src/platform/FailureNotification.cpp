#include "platform/FailureNotification.h"

#include <gio/gio.h>

namespace quorvel::platform {

namespace {

constexpr int NOTIFY_TIMEOUT_MS = 5000;
constexpr guchar URGENCY_NORMAL = 1;

// Valid UTF-8 for the bus, whatever bytes the text holds.
std::string busText(const std::string& text) {
  g_autofree char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  return valid;
}

}  // namespace

bool FailureNotification::send(const std::string& summary, const std::string& body,
                               std::string* whyNot) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    *whyNot = std::string("no session bus: ") + error->message;
    return false;
  }
  const std::string plainBody = busText(body);
  g_autofree char* markupBody = g_markup_escape_text(plainBody.c_str(), -1);
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(URGENCY_NORMAL));
  const char* noActions[] = {nullptr};
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susss^asa{sv}i)", "Quorvel", 0u, "dialog-error", busText(summary).c_str(),
                    markupBody, noActions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, NOTIFY_TIMEOUT_MS, nullptr, &error);
  if (reply == nullptr) {
    *whyNot = error->message;
    return false;
  }
  return true;
}

}  // namespace quorvel::platform
