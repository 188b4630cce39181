#pragma once
// Where the library keeps the files it writes: next to the host program when
// that directory is writable, else under the user's data folder, and as a
// last resort under the temporary folder.
//
// All members are static and may be called from any thread. Only the write
// check of the base directory keeps state: it runs once per process under
// its own lock.
#include <optional>
#include <string>

namespace ombrasil {

class SdkFolders {
 public:
  // The directory of the running executable with a trailing "/", or nullopt
  // when the executable's path cannot be found.
  static std::optional<std::string> BaseDirectory();

  // XDG_DATA_HOME when set and absolute, else the home directory joined with
  // ".local/share". Always absolute, never empty; it need not exist yet
  // (writers create what they need under it with EnsureDirectory).
  static std::string PerUserDataFolder();

  // Creates the missing parents and the directory itself, each with mode
  // 0700. True when `path` is a directory afterwards. Never throws.
  static bool EnsureDirectory(const std::string& path);

  // PerUserDataFolder() + "/Ombrasil/OmbrasilApp"; computed on every call,
  // never created here.
  static std::string UserFolder();

  // Whether a file can be created in `dir` (nothing is left behind).
  static bool CanCreateFileIn(const std::string& dir);

  // Whether the base directory is writable. Checked on the first call of the
  // process and answered from then on; false when there is no base directory.
  static bool AppFolderWritable();

  // The base directory when AppFolderWritable(), else UserFolder().
  static std::string WritableFolder();

  // The folder for log files: "<WritableFolder>Logs", else
  // "<UserFolder>/Logs", created when chosen; when neither can be created,
  // "<TMPDIR or /tmp/>Ombrasil/Logs", not created here. Other local users
  // can create that shared name first, so it is taken only while each of
  // its folders is missing or a real folder of the effective user that
  // nobody else may write to; otherwise "Ombrasil-<euid>/Logs" is used.
  static std::string LogsFolder();

  // Test seams, not exported: forget the write-check answer; point the base
  // directory elsewhere (nullopt = as if the executable could not be found;
  // ResetBaseDirectoryForTesting returns to the real one).
  static void ResetForTesting();
  static void SetBaseDirectoryForTesting(std::optional<std::string> dir);
  static void ResetBaseDirectoryForTesting();
};

}  // namespace ombrasil
