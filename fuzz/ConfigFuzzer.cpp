// The configuration file, from arbitrary bytes to the values the listener
// set-up takes from it.
//
// Each input is written as the user's "Quorvel Config.plist"; the machine's
// folder holds the shipped configuration. The daemon's lookup then reads
// the configuration as it does at start, and the set-up's reading of
// its keys runs on the result. Checked:
//   - the lookup gives the user file's dictionary exactly when the bytes
//     parse to a dictionary with at least one entry, else the shipped one;
//   - the set-up's reading takes its period and join flag as intValue and
//     boolValue read them, and no more entries than the list holds;
//   - intValue and boolValue answer for every value of the tree without
//     failing.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "base/PropertyValue.h"
#include "daemon/ConfigurationFile.h"
#include "daemon/ListenerConfiguration.h"
#include "daemon/ValueReading.h"
#include "platform/FileManager.h"
#include "platform/PropertyList.h"
#include "platform/PropertyListFile.h"

namespace {

using quorvel::fuzzing::fail;
using quorvel::PropertyValue;

std::string& userConfigPath() {
  static auto* path = new std::string;
  return *path;
}

std::optional<PropertyValue>& shippedConfig() {
  static auto* config = new std::optional<PropertyValue>;
  return *config;
}

// Reads every value of the tree as a number and as a flag; the answers are
// folded into a sum so that the calls cannot be left out.
int64_t readEverything(const PropertyValue& value, int depth) {
  int64_t sum = int64_t{quorvel::intValue(&value)} + (quorvel::boolValue(&value) ? 1 : 0);
  if (depth > 64) return sum;
  if (const PropertyValue::Array* elements = value.asArray()) {
    for (const PropertyValue& element : *elements) sum += readEverything(element, depth + 1);
  } else if (const PropertyValue::Dictionary* entries = value.asDictionary()) {
    for (const auto& entry : *entries) sum += readEverything(entry.second, depth + 1);
  }
  return sum;
}

// Equality that also holds between two NaN reals of the same bits, which
// the value type's own == rightly tells apart.
bool identical(const PropertyValue& a, const PropertyValue& b) {
  if (a.kind() != b.kind()) return false;
  if (const double* x = a.asReal()) return std::memcmp(x, b.asReal(), sizeof *x) == 0;
  if (const PropertyValue::Array* elements = a.asArray()) {
    const PropertyValue::Array& others = *b.asArray();
    if (elements->size() != others.size()) return false;
    for (size_t i = 0; i < elements->size(); ++i) {
      if (!identical((*elements)[i], others[i])) return false;
    }
    return true;
  }
  if (const PropertyValue::Dictionary* entries = a.asDictionary()) {
    const PropertyValue::Dictionary& others = *b.asDictionary();
    if (entries->size() != others.size()) return false;
    auto other = others.begin();
    for (const auto& entry : *entries) {
      if (entry.first != other->first || !identical(entry.second, other->second)) return false;
      ++other;
    }
    return true;
  }
  return a == b;
}

// The listener set-up's reading of the configuration, checked against the
// readings it is made of.
int64_t readListenerKeys(const std::optional<PropertyValue>& config) {
  const quorvel::ListenerConfiguration listeners = quorvel::ListenerConfiguration::read(config);
  auto lookUp = [&config](const char* key) -> const PropertyValue* {
    return config ? config->find(key) : nullptr;
  };
  if (listeners.refreshRate != quorvel::intValue(lookUp("IGMPMembershipRefreshRate")) ||
      listeners.joinIGMP != quorvel::boolValue(lookUp("JoinIGMP"))) {
    fail("the set-up reads another period or join flag");
  }
  const PropertyValue* addresses = lookUp("MulticastAddresses");
  const PropertyValue::Array* list = addresses ? addresses->asArray() : nullptr;
  if (listeners.entries.size() + listeners.skipped.size() != (list ? list->size() : 0)) {
    fail("entries made and skipped do not add up to the list");
  }
  if (listeners.addressesNotAList != (addresses != nullptr && list == nullptr)) {
    fail("a list of addresses taken for none, or none for a list");
  }
  int64_t sum = int64_t{listeners.refreshRate} + (listeners.joinIGMP ? 1 : 0);
  for (const quorvel::ListenerConfiguration::Entry& entry : listeners.entries) {
    sum += static_cast<int64_t>(entry.group.size()) + entry.port;
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  quorvel::fuzzing::makeTemporaryHome();
  quorvel::fuzzing::quietSystemLog();
  std::optional<std::string> user = quorvel::ConfigurationFile::userPath();
  std::optional<std::string> local = quorvel::ConfigurationFile::localPath();
  if (!user || !local) fail("no support directories");
  userConfigPath() = *user;
  const std::string shipped = quorvel::fuzzing::readWholeFile(
      std::string(QUORVEL_SOURCE_DIR "/packaging/xdg/Quorvel/") +
      quorvel::ConfigurationFile::FILE_NAME);
  const std::string& localPath = *local;
  // The daemon only looks for the machine-wide folder; the package makes it.
  if (!quorvel::platform::FileManager::createDirectory(
          localPath.substr(0, localPath.rfind('/')))) {
    fail("cannot make the machine's support folder");
  }
  if (!quorvel::fuzzing::writeWholeFile(localPath, reinterpret_cast<const uint8_t*>(shipped.data()),
                                        shipped.size())) {
    fail("cannot write the machine's configuration");
  }
  shippedConfig() = quorvel::platform::readPropertyListFile(localPath);
  if (!shippedConfig()) fail("the shipped configuration does not read");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!quorvel::fuzzing::writeWholeFile(userConfigPath(), data, size)) {
    fail("cannot write the user's configuration");
  }
  std::optional<PropertyValue> config = quorvel::ConfigurationFile::read();

  std::optional<PropertyValue> parsed = quorvel::platform::parsePropertyList(
      std::string_view(reinterpret_cast<const char*>(data), size));
  // A file beyond the size limit is not read at all.
  const bool userCounts = size <= quorvel::platform::MAXIMUM_PROPERTY_LIST_FILE_SIZE && parsed &&
                          parsed->asDictionary() && !parsed->asDictionary()->empty();
  if (!config) fail("no configuration although the shipped one is there");
  if (!identical(*config, userCounts ? *parsed : *shippedConfig())) {
    fail("the lookup took the wrong file");
  }

  volatile int64_t sink = readListenerKeys(config);
  if (parsed) sink = sink + readEverything(*parsed, 0);
  (void)sink;
  return 0;
}
