#include "formats/CompiledLauncher.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "base/TextRules.h"
#include "base/UniqueFd.h"
#include "formats/LauncherFile.h"
#include "platform/ProgramFolder.h"

namespace quorvel {

namespace {

constexpr mode_t LAUNCHER_MODE = 0755;
constexpr int TEMPORARY_NAME_ATTEMPTS = 16;

enum class Placement { Renamed, Linked, Failed };

// Gives the finished temporary file its name, never replacing what holds
// the name already. The hard link is the fallback for file systems that
// cannot rename without replacing.
Placement placeUnderName(int folder, const std::string& temporary, const std::string& name) {
  if (renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) {
    return Placement::Renamed;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return Placement::Failed;
  if (linkat(folder, temporary.c_str(), folder, name.c_str(), 0) == 0) return Placement::Linked;
  return Placement::Failed;
}

}  // namespace

std::string CompiledLauncher::execArgument(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

std::string CompiledLauncher::anonymousUrl(const std::string& url) {
  constexpr std::string_view SCHEME = "smb://";
  if (url.compare(0, SCHEME.size(), SCHEME) != 0) return url;
  const size_t authorityEnd = url.find('/', SCHEME.size());
  const size_t at = url.rfind('@', authorityEnd == std::string::npos ? url.size() : authorityEnd);
  if (at == std::string::npos || at < SCHEME.size()) return url;
  return std::string(SCHEME) + url.substr(at + 1);
}

std::optional<std::string> CompiledLauncher::desktopEntryText(const std::string& url,
                                                              const LauncherDetails& details) {
  if (url.find('\0') != std::string::npos) return std::nullopt;
  if (!url.empty() && url[0] == '-') return std::nullopt;
  const std::string opener =
      details.openerProgram.value_or(platform::ProgramFolder::siblingProgram(OPENER_PROGRAM));
  if (opener.find('\0') != std::string::npos) return std::nullopt;
  if (opener.empty() || (opener != OPENER_PROGRAM && opener[0] != '/')) return std::nullopt;
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Version=1.0\n";
  if (details.form == LauncherForm::LINKS_TO_SHARE) {
    text += "Type=Link\n";
    text += "Name=" + escapeDesktopEntryString(details.name) + "\n";
    text += "URL=" + escapeDesktopEntryString(anonymousUrl(url)) + "\n";
  } else {
    text += "Type=Application\n";
    text += "Name=" + escapeDesktopEntryString(details.name) + "\n";
    text += "Exec=" + escapeDesktopEntryString(execArgument(opener) + " " + execArgument(url)) + "\n";
  }
  if (details.iconPath) text += "Icon=" + escapeDesktopEntryString(*details.iconPath) + "\n";
  if (details.diskUuid) {
    text += std::string(MARK_KEY) + "=" + escapeDesktopEntryString(*details.diskUuid) + "\n";
  }
  return text;
}

bool CompiledLauncher::store(const std::string& posixPath, const std::string& url,
                             const LauncherDetails& details) {
  std::optional<std::string> text = desktopEntryText(url, details);
  if (!text) return false;
  size_t slash = posixPath.rfind('/');
  if (slash == std::string::npos || posixPath[0] != '/') return false;
  const std::string folderPath = slash == 0 ? "/" : posixPath.substr(0, slash);
  const std::string name = posixPath.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;

  auto failed = [&details](int error) {
    if (details.onFailed) details.onFailed(error);
    return false;
  };
  UniqueFd folder(open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return failed(errno);

  std::string temporary;
  UniqueFd file;
  for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS && !file; ++attempt) {
    // Hidden, so no desktop shows it while it is written; one left behind
    // by a killed daemon goes at the next start.
    temporary = LauncherFile::temporaryName();
    file.reset(openat(folder.get(), temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file && errno != EEXIST) break;
  }
  if (!file) return failed(errno);

  struct stat info {};
  bool written = writeAll(file.get(), *text) && fchmod(file.get(), LAUNCHER_MODE) == 0 &&
                 fsync(file.get()) == 0 && fstat(file.get(), &info) == 0;
  int writeError = written ? 0 : errno;
  // A write is only complete once close reports no error.
  if (!file.close()) {
    if (written) writeError = errno;
    written = false;
  }
  if (!written) {
    unlinkat(folder.get(), temporary.c_str(), 0);
    return failed(writeError);
  }
  if (written && details.onWritten) {
    details.onWritten(LauncherIdentity{static_cast<uint64_t>(info.st_dev),
                                       static_cast<uint64_t>(info.st_ino),
                                       LauncherFile::checksumOf(*text)});
  }
  Placement placement =
      written ? placeUnderName(folder.get(), temporary, name) : Placement::Failed;
  if (placement != Placement::Renamed) unlinkat(folder.get(), temporary.c_str(), 0);
  bool placed = placement != Placement::Failed;
  if (placed) fsync(folder.get());
  return placed;
}

bool CompiledLauncher::isLauncherOf(std::string_view text, const std::string& openerProgram) {
  // Our launchers hold the one group, [Desktop Entry], and the mark in it.
  if (text.rfind("[Desktop Entry]\n", 0) != 0) return false;
  const std::string mark = "\n" + std::string(MARK_KEY) + "=";
  if (text.find(mark) == std::string_view::npos) return false;
  const std::string exec = "\nExec=" + escapeDesktopEntryString(execArgument(openerProgram)) + " ";
  return text.find(exec) != std::string_view::npos;
}

}  // namespace quorvel
