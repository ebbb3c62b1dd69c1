#include "platform/LauncherTrust.h"

#include <gio/gio.h>

namespace quorvel::platform {

namespace {

bool setAttribute(GFile* file, const char* attribute, const char* value, std::string* whyNot) {
  g_autoptr(GError) error = nullptr;
  bool set = g_file_set_attribute_string(file, attribute, value,
                                         G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, &error);
  if (!set && whyNot != nullptr) *whyNot = error != nullptr ? error->message : "unknown error";
  return set;
}

// An attribute of the invalid type unsets a metadata key.
bool unsetAttribute(GFile* file, const char* attribute, std::string* whyNot) {
  g_autoptr(GError) error = nullptr;
  bool unset = g_file_set_attribute(file, attribute, G_FILE_ATTRIBUTE_TYPE_INVALID, nullptr,
                                    G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, &error);
  if (!unset && whyNot != nullptr && whyNot->empty()) {
    *whyNot = error != nullptr ? error->message : "unknown error";
  }
  return unset;
}

}  // namespace

LauncherTrust::Outcome LauncherTrust::mark(const std::string& path, const std::string& sha256,
                                           const std::function<bool()>& holdsTheFileWritten,
                                           std::string* whyNot) {
  if (!holdsTheFileWritten()) return Outcome::NOT_OURS;
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  if (!setAttribute(file, TRUSTED_ATTRIBUTE, "true", whyNot) ||
      !setAttribute(file, CHECKSUM_ATTRIBUTE, sha256.c_str(), whyNot)) {
    return Outcome::UNAVAILABLE;
  }
  if (holdsTheFileWritten()) return Outcome::MARKED;
  clear(path);
  return Outcome::REPLACED;
}

bool LauncherTrust::clear(const std::string& path, std::string* whyNot) {
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  // Both are tried, whatever the first answers.
  const bool trusted = unsetAttribute(file, TRUSTED_ATTRIBUTE, whyNot);
  const bool checksum = unsetAttribute(file, CHECKSUM_ATTRIBUTE, whyNot);
  return trusted && checksum;
}

}  // namespace quorvel::platform
