#include "daemon/ConfigurationFile.h"

#include <sys/stat.h>

#include <algorithm>

#include "daemon/ConfigurationKeys.h"
#include "daemon/ListenerConfiguration.h"
#include "log/Logger.h"
#include "platform/DirectoryFinder.h"
#include "platform/PropertyListFile.h"

namespace quorvel {

namespace {

std::optional<std::string> pathIn(const std::optional<std::string>& directory) {
  if (!directory) return std::nullopt;
  return *directory + "/" + ConfigurationFile::FILE_NAME;
}

std::optional<std::string> userFolder(ConfigurationFile::Lookup lookup) {
  return lookup == ConfigurationFile::Lookup::DAEMON
             ? platform::DirectoryFinder::UserApplicationSupportDirectory()
             : platform::DirectoryFinder::userApplicationSupportDirectoryIfAny();
}

struct FileReading {
  std::optional<PropertyValue> dictionary;
  // Something stands at the path and was not refused for what it is.
  bool present = false;
};

FileReading readFile(const std::optional<std::string>& path) {
  FileReading result;
  if (!path) return result;
  std::string refusal;
  result.dictionary = platform::readPropertyListFile(*path, &refusal);
  if (!refusal.empty()) {
    Logger::logMessage(Logger::ignoredFileMessage(*path, refusal), LOG_TYPE_WARNING);
    return result;
  }
  struct stat info {};
  result.present = result.dictionary || stat(path->c_str(), &info) == 0;
  return result;
}

constexpr const char* NOT_A_DICTIONARY =
    "it does not read as a property list whose top level is a dictionary";

bool hasEntries(const FileReading& file) {
  return file.dictionary && !file.dictionary->asDictionary()->empty();
}

}  // namespace

std::optional<std::string> ConfigurationFile::userPath(Lookup lookup) {
  return pathIn(userFolder(lookup));
}

std::optional<std::string> ConfigurationFile::localPath() {
  return pathIn(platform::DirectoryFinder::LocalApplicationSupportDirectory(FILE_NAME));
}

std::vector<std::string> ConfigurationFile::paths(Lookup lookup) {
  std::vector<std::string> result;
  if (auto user = userPath(lookup)) result.push_back(*user);
  for (const std::string& folder : platform::DirectoryFinder::localApplicationSupportDirectories()) {
    result.push_back(*pathIn(folder));
  }
  return result;
}

std::optional<PropertyValue> ConfigurationFile::read(Lookup lookup) {
  return readReporting(lookup).dictionary;
}

ConfigurationFile::Reading ConfigurationFile::readReporting(Lookup lookup) {
  Reading reading;
  const std::optional<std::string> user = userPath(lookup);
  const std::optional<std::string> local = localPath();
  if (user) reading.folders.push_back(user->substr(0, user->rfind('/')));
  for (const std::string& folder : platform::DirectoryFinder::localApplicationSupportDirectories()) {
    reading.folders.push_back(folder);
  }

  const FileReading userFile = readFile(user);
  if (hasEntries(userFile)) {
    reading.dictionary = userFile.dictionary;
    reading.path = user;
  } else {
    if (userFile.present) {
      const char* why = userFile.dictionary ? "it holds no keys" : NOT_A_DICTIONARY;
      reading.warnings.push_back(Logger::ignoredFileMessage(*user, why));
      reading.ignored.emplace_back(*user, why);
    }
    const FileReading localFile = readFile(local);
    reading.dictionary = localFile.dictionary;
    if (localFile.dictionary) {
      reading.path = local;
    } else if (localFile.present) {
      // Said as for the user's file: a machine-wide file that is garbage is
      // not the same as none.
      reading.warnings.push_back(Logger::ignoredFileMessage(*local, NOT_A_DICTIONARY));
      reading.ignored.emplace_back(*local, NOT_A_DICTIONARY);
    }
  }
  if (!reading.dictionary) return reading;

  for (const auto& [key, value] : *reading.dictionary->asDictionary()) {
    (void)value;
    if (std::find(KNOWN_CONFIGURATION_KEYS.begin(), KNOWN_CONFIGURATION_KEYS.end(), key) ==
        KNOWN_CONFIGURATION_KEYS.end()) {
      reading.warnings.push_back("Unknown key \"" + key + "\" in " + *reading.path +
                                 " is ignored");
    }
  }

  // The user's file hides the machine-wide one completely; when it names
  // no listener of its own, the daemon hears nothing the machine-wide file
  // would have made it hear.
  if (reading.path == user && local &&
      ListenerConfiguration::read(reading.dictionary).entries.empty()) {
    std::string refusal;
    std::optional<PropertyValue> hidden =
        platform::readPropertyListFile(*local, &refusal);
    if (!ListenerConfiguration::read(hidden).entries.empty()) {
      reading.warnings.push_back("File " + *user + " hides the machine-wide " + *local +
                                 " but sets no listener of its own (no usable " +
                                 KEY_MULTICAST_ADDRESSES + ")");
    }
  }
  return reading;
}

std::string ConfigurationFile::summaryLine(const Reading& reading) {
  if (reading.path) return "Using the configuration file " + *reading.path;
  std::string folders;
  for (const std::string& folder : reading.folders) {
    folders += (folders.empty() ? "" : " and ") + folder;
  }
  if (folders.empty()) folders = "no folder (there is no home folder)";
  // A file was there, but not one to use: the warnings that follow say why.
  return std::string(reading.ignored.empty() ? "No configuration file found"
                                             : "No usable configuration file found") +
         ": looked for \"" + FILE_NAME + "\" in " + folders;
}

}  // namespace quorvel
