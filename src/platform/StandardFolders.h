#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

// Folder codes and domain masks of the standard-folder search.
inline constexpr uint64_t FOLDER_DESKTOP = 12;
inline constexpr uint64_t FOLDER_APPLICATION_SUPPORT = 14;
inline constexpr uint64_t DOMAIN_USER = 1;
inline constexpr uint64_t DOMAIN_LOCAL = 2;

// The standard folders, after the XDG base-directory and user-dirs
// conventions:
//   desktop, user:              XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop
//   application support, user:  $XDG_CONFIG_HOME, else ~/.config
//   application support, local: every absolute entry of $XDG_CONFIG_DIRS in
//                               order, else /etc/xdg (a file is taken from the
//                               first of them that holds it)
// Relative or empty XDG values are ignored. Everything is read afresh on each
// call (no cache), and the functions are safe to call from any thread.
//
// The result lists absolute paths, best first; it is empty when nothing is
// found (an unknown code, or no home folder at all).
//
// user-dirs.dirs is read only when it is a regular file of at most
// MAXIMUM_USER_DIRS_FILE_SIZE bytes; otherwise the search goes on as if it
// were missing and, when passedOver is given, says which file it passed over
// and why, for the caller's log line.
struct PassedOverFile {
  std::string path;
  std::string reason;
};
inline constexpr size_t MAXIMUM_USER_DIRS_FILE_SIZE = 64 * 1024;
std::vector<std::string> searchPathForDirectoriesInDomains(
    uint64_t folder, uint64_t domain, std::optional<PassedOverFile>* passedOver = nullptr);

// The user's cache folder: $XDG_CACHE_HOME, else ~/.cache. Read afresh on
// each call, like the folders above.
std::optional<std::string> userCacheDirectory();
// The user's data folder: $XDG_DATA_HOME, else ~/.local/share. Read afresh
// on each call; nothing is created.
std::optional<std::string> userDataDirectory();

// The user's state folder: $XDG_STATE_HOME, else ~/.local/state. Read
// afresh on each call; nothing is created.
std::optional<std::string> userStateDirectory();

// An absolute path with "." and ".." parts and repeated slashes resolved as
// text ("/a/b/../c/./d//" is "/a/c/d"); a relative path is returned as it is.
std::string lexicallyNormalPath(const std::string& path);

// The folder as the kernel resolves it (realpath, symlinks included) when
// it exists, else its lexically normal path: the same folder spelt any way
// gives the same text.
std::string resolvedFolderPath(const std::string& folder);

// 16 hex digits that name this user's files about one folder (its lock, its
// record of launchers): a hash of the uid and the resolved path, the same in
// every build.
std::string folderKey(const std::string& folder);

// $HOME, else the password database's home of the current user.
std::optional<std::string> homeDirectory();

// Parses the text of a user-dirs.dirs file for one key (XDG_DESKTOP_DIR),
// with the home folder standing for a leading $HOME. None when the key is
// missing or its value is neither $HOME-relative nor absolute.
std::optional<std::string> parseUserDirsEntry(const std::string& fileText, const std::string& key,
                                              const std::string& home);

}  // namespace quorvel::platform
