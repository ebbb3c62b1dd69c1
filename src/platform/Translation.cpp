#include "platform/Translation.h"

#include <dirent.h>
#include <libintl.h>
#include <locale.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ProgramFolder.h"

namespace quorvel::platform {

namespace {

constexpr const char* TEXT_DOMAIN = "quorvel";

// True when some LANG/LC_MESSAGES/quorvel.mo is in the folder.
bool holdsCatalogues(const std::string& folder) {
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    struct stat information {};
    const std::string catalogue =
        folder + "/" + entry->d_name + "/LC_MESSAGES/" + TEXT_DOMAIN + ".mo";
    if (stat(catalogue.c_str(), &information) == 0 && S_ISREG(information.st_mode)) {
      found = true;
      break;
    }
  }
  closedir(directory);
  return found;
}

struct Catalogues {
  std::string folder;
  // The user's message locale, or none: the texts stay English.
  locale_t messages = static_cast<locale_t>(nullptr);
};

const Catalogues& catalogues() {
  static const Catalogues* const found = [] {
    auto* result = new Catalogues;
    std::optional<std::string> programFolder = ProgramFolder::ofRunningProgram();
    const std::string beside = programFolder ? *programFolder + "/../share/locale" : "";
    result->folder = !beside.empty() && holdsCatalogues(beside) ? beside : QUORVEL_LOCALE_DIR;
    bindtextdomain(TEXT_DOMAIN, result->folder.c_str());
    // Notifications travel over D-Bus, which speaks UTF-8 only, whatever
    // the character set of the terminal's locale.
    bind_textdomain_codeset(TEXT_DOMAIN, "UTF-8");
    result->messages = newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (result->messages == static_cast<locale_t>(nullptr)) {
      // A character set the system lacks: the messages alone still can be.
      result->messages = newlocale(LC_MESSAGES_MASK, "", static_cast<locale_t>(nullptr));
    }
    return result;
  }();
  return *found;
}

// Runs the lookup in the user's message locale, on this thread only.
template <typename Lookup>
const char* inMessageLocale(Lookup lookup) {
  const Catalogues& found = catalogues();
  if (found.messages == static_cast<locale_t>(nullptr)) return lookup();
  locale_t previous = uselocale(found.messages);
  const char* text = lookup();
  uselocale(previous);
  return text;
}

}  // namespace

const std::string& Translation::catalogueFolder() { return catalogues().folder; }

const char* Translation::translate(const char* text) {
  return inMessageLocale([text] { return dgettext(TEXT_DOMAIN, text); });
}

const char* Translation::translatePlural(const char* one, const char* many, unsigned long count) {
  return inMessageLocale([=] { return dngettext(TEXT_DOMAIN, one, many, count); });
}

std::string Translation::errorText(int error) {
  const Catalogues& found = catalogues();
  if (found.messages != static_cast<locale_t>(nullptr)) return strerror_l(error, found.messages);
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);
}

std::string formatText(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list copy;
  va_copy(copy, arguments);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (length > 0) {
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
    text.assign(buffer.data(), static_cast<size_t>(length));
  }
  va_end(arguments);
  return text;
}

}  // namespace quorvel::platform
