#include "presentation/LauncherScripts.h"

#include "base/TextRules.h"

namespace quorvel {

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
