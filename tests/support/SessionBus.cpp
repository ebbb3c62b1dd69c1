#include "support/SessionBus.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string_view>

#include <gio/gio.h>

#include "support/TemporaryHome.h"
#include "support/Wait.h"

namespace quorvel::testkit {

namespace {

using namespace std::chrono_literals;

GDBusConnection* connectTo(const std::string& address, GError** error) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error);
}

// Text for an XML element's content.
std::string xmlText(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

}  // namespace

// A session bus as dbus-daemon's own session configuration sets it up,
// less its standard service folders (and those of XDG_DATA_DIRS) and its
// included local files: only the folder of the services named here, and
// the test's own folders.
bool SessionBus::writeConfiguration(const Services& services, std::string* whyNot) {
  const std::string offered = folder_ + "/services";
  if (mkdir(offered.c_str(), 0700) != 0) {
    *whyNot = "cannot create " + offered;
    return false;
  }
  const std::vector<std::string> installed = listFolder(INSTALLED_SERVICES);
  for (const std::string& wanted : services.installed) {
    const bool prefix = !wanted.empty() && wanted.back() == '*';
    const std::string stem = prefix ? wanted.substr(0, wanted.size() - 1) : wanted;
    size_t found = 0;
    for (const std::string& name : installed) {
      const bool matches = prefix ? name.rfind(stem, 0) == 0 && name.ends_with(".service")
                                  : name == stem + ".service";
      if (!matches) continue;
      const std::string target = std::string(INSTALLED_SERVICES) + "/" + name;
      if (symlink(target.c_str(), (offered + "/" + name).c_str()) != 0) {
        *whyNot = "cannot offer " + target;
        return false;
      }
      ++found;
    }
    if (found == 0) {
      *whyNot = "the session service " + wanted + " is not installed";
      return false;
    }
  }
  std::string folders = "  <servicedir>" + xmlText(offered) + "</servicedir>\n";
  for (const std::string& folder : services.folders) {
    folders += "  <servicedir>" + xmlText(folder) + "</servicedir>\n";
  }
  const std::string configuration =
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig>\n"
      "  <type>session</type>\n"
      "  <keep_umask/>\n"
      "  <listen>unix:dir=" + xmlText(folder_) + "</listen>\n"
      "  <auth>EXTERNAL</auth>\n" +
      folders +
      "  <policy context=\"default\">\n"
      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
      "    <allow eavesdrop=\"true\"/>\n"
      "    <allow own=\"*\"/>\n"
      "  </policy>\n"
      "</busconfig>\n";
  if (!writeWholeFile(folder_ + "/bus.conf", configuration)) {
    *whyNot = "cannot write the bus configuration";
    return false;
  }
  return true;
}

bool SessionBus::start(std::string* whyNot, const Services& services) {
  const char* program = "/usr/bin/dbus-daemon";
  if (access(program, X_OK) != 0) {
    *whyNot = "dbus-daemon is not installed";
    return false;
  }
  const char* temporary = std::getenv("TMPDIR");
  std::string pattern = std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
                        "/quorvel-bus-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    *whyNot = "cannot create a folder for the bus";
    return false;
  }
  folder_ = pattern;
  if (!writeConfiguration(services, whyNot)) return false;
  daemon_.keepStandardOutputApart();
  if (!daemon_.start(program,
                     {"--config-file=" + folder_ + "/bus.conf", "--nofork", "--nopidfile",
                      "--print-address=1"},
                     {}, whyNot)) {
    return false;
  }
  if (!waitFor([&] { return daemon_.standardOutput().find('\n') != std::string::npos; }, 20s)) {
    *whyNot = "dbus-daemon printed no address: " + daemon_.output();
    return false;
  }
  address_ = daemon_.standardOutput();
  address_.resize(address_.find('\n'));
  if (const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS")) savedAddress_ = saved;
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  started_ = true;
  return true;
}

std::vector<int> SessionBus::connectedProcesses() const {
  std::vector<int> processes;
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = connectTo(address_, &error);
  if (bus == nullptr) return processes;
  g_autoptr(GVariant) names = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
      nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (names == nullptr) return processes;
  g_autoptr(GVariantIter) iterator = nullptr;
  g_variant_get(names, "(as)", &iterator);
  const char* name = nullptr;
  while (g_variant_iter_next(iterator, "&s", &name)) {
    if (name[0] != ':') continue;
    g_autoptr(GVariant) pid = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (pid == nullptr) continue;
    guint32 number = 0;
    g_variant_get(pid, "(u)", &number);
    if (static_cast<pid_t>(number) != getpid()) processes.push_back(static_cast<int>(number));
  }
  return processes;
}

SessionBus::~SessionBus() {
  if (!started_) {
    if (!folder_.empty()) removeTree(folder_);
    return;
  }
  const std::vector<int> processes = connectedProcesses();
  daemon_.signal(SIGTERM);
  if (!daemon_.waitForExit(10s)) daemon_.kill();
  // Each service ends once its bus is gone; one that does not is killed.
  for (int process : processes) {
    const std::string entry = "/proc/" + std::to_string(process);
    if (!waitFor([&] { return !exists(entry); }, 10s)) {
      ::kill(process, SIGKILL);
      waitFor([&] { return !exists(entry); }, 10s);
    }
  }
  if (savedAddress_) {
    setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress_->c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  removeTree(folder_);
}

const char* const BusRecorder::NOTIFICATIONS_XML =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/></method>"
    "</interface></node>";

const char* const BusRecorder::FILE_MANAGER_XML =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/>"
    "</method>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/>"
    "</method>"
    "</interface></node>";

BusRecorder::BusRecorder(std::string address, std::string busName, std::string objectPath,
                         std::string interfaceXml, std::vector<Method> methods)
    : address_(std::move(address)),
      busName_(std::move(busName)),
      objectPath_(std::move(objectPath)),
      interfaceXml_(std::move(interfaceXml)),
      methods_(std::move(methods)) {
  context_ = g_main_context_new();
  thread_ = std::thread([this] { serve(); });
  waitFor([&] { return state_.load() != 0; }, 20s);
}

BusRecorder::~BusRecorder() {
  stop_ = true;
  g_main_context_wakeup(static_cast<GMainContext*>(context_));
  thread_.join();
  g_main_context_unref(static_cast<GMainContext*>(context_));
}

bool BusRecorder::ready(std::string* whyNot) const {
  if (state_.load() == 1) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  *whyNot = whyNot_.empty() ? "the recorder did not start in time" : whyNot_;
  return false;
}

std::vector<std::string> BusRecorder::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void BusRecorder::serve() {
  auto* context = static_cast<GMainContext*>(context_);
  g_main_context_push_thread_default(context);
  auto fail = [&](const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    whyNot_ = why;
    state_ = 2;
  };
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = connectTo(address_, &error);
  g_autoptr(GDBusNodeInfo) node =
      bus != nullptr ? g_dbus_node_info_new_for_xml(interfaceXml_.c_str(), &error) : nullptr;
  guint registration = 0;
  if (node != nullptr) {
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<BusRecorder*>(data);
          g_autofree char* text = g_variant_print(parameters, FALSE);
          {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->calls_.push_back(std::string(method) + " " + text);
          }
          for (const Method& known : self->methods_) {
            if (known.name == method && known.reply != "()") {
              GVariant* reply = g_variant_parse(nullptr, known.reply.c_str(), nullptr, nullptr,
                                                nullptr);
              g_dbus_method_invocation_return_value(invocation, reply);
              return;
            }
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {nullptr}};
    registration = g_dbus_connection_register_object(bus, objectPath_.c_str(),
                                                     node->interfaces[0], &vtable, this,
                                                     nullptr, &error);
  }
  if (registration == 0) {
    fail(std::string("cannot serve ") + busName_ + ": " +
         (error != nullptr ? error->message : "no bus"));
    g_main_context_pop_thread_default(context);
    return;
  }
  g_autoptr(GVariant) owner = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", busName_.c_str(), 4u /* do not queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  guint32 result = 0;
  if (owner != nullptr) g_variant_get(owner, "(u)", &result);
  if (result != 1) {
    fail("cannot own " + busName_);
  } else {
    state_ = 1;
    while (!stop_) g_main_context_iteration(context, TRUE);
  }
  g_dbus_connection_unregister_object(bus, registration);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_main_context_pop_thread_default(context);
}

}  // namespace quorvel::testkit
