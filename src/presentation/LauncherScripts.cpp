#include "presentation/LauncherScripts.h"

namespace quorvel {

std::string LauncherScripts::escapeScriptString(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size() + text.size() / 8 + 2);
  for (char c : text) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '"':
        escaped += "\\\"";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
        break;
    }
  }
  return escaped;
}

std::string LauncherScripts::launcherScript(const std::string& ipAddress,
                                            const std::string& encodedLabel,
                                            const std::string& launcherFileName) {
  std::string script;
  script += "script myScript\n";
  script += "tell application \"Finder\"\n";
  script += "open location \"smb://guest:@" + escapeScriptString(ipAddress) + "/" +
            escapeScriptString(encodedLabel) + "\"\n";
  script += "end tell\n";
  script += "end script\n";
  script += "store script myScript in (path to desktop as text) & \"" +
            escapeScriptString(launcherFileName) + "\"";
  return script;
}

std::string LauncherScripts::removalScript(const std::string& lastPathComponent) {
  std::string script;
  script += "set desktopFolder to (path to desktop folder as Unicode text)\n";
  script += "set myFile to desktopFolder & \"" + escapeScriptString(lastPathComponent) + "\"\n";
  script += "tell application \"Finder\"\n";
  script += "if exists myFile then\n";
  script += "delete myFile\n";
  script += "end if\n";
  script += "end tell";
  return script;
}

}  // namespace quorvel
