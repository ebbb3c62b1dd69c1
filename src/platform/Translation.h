#pragma once

#include <string>

namespace quorvel::platform {

// The texts that people read outside the log (notifications, --help,
// --status, the tools' messages) in the user's language, through gettext
// and the catalogues of the text domain "quorvel". The log stays English:
// the process keeps the "C" locale, and only a lookup here switches the
// calling thread to the user's message locale (LC_MESSAGES, LANG,
// LANGUAGE), so that no error text of the C library or of GLib that goes
// into a log line is translated behind our back.
//
// The catalogues are looked for beside the program's own folder first
// (BIN/../share/locale: the build's build/share/locale, or a moved
// install), then in the installed prefix.
//
// Thread-safe: the set-up runs once, on the first lookup.
class Translation {
 public:
  // The folder the catalogues are read from, found on the first call.
  static const std::string& catalogueFolder();

  static const char* translate(const char* text) __attribute__((format_arg(1)));
  // The form for `count` of the user's language (English: one, many).
  static const char* translatePlural(const char* one, const char* many, unsigned long count)
      __attribute__((format_arg(1))) __attribute__((format_arg(2)));
  // What strerror says of the errno value, in the user's language.
  static std::string errorText(int error);
};

// printf into a std::string: a translated text with placeholders, whose
// catalogues may reorder them ("%2$s ... %1$s").
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace quorvel::platform

// The marks that xgettext looks for: _() translates, N_() only marks a
// text that is translated later, where it is used.
#define _(text) ::quorvel::platform::Translation::translate(text)
#define N_(text) text
