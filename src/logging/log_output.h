#pragma once
// Where log text goes: the process's standard output and append-only log
// files. Both swallow every failure; a text that cannot be written is lost.
#include <mutex>
#include <string>
#include <string_view>

namespace ombrasil::logging {

// Writes `text` to file descriptor 1 as one write where the system allows.
// A reader that has gone away does not raise SIGPIPE in the host: the
// signal is blocked in this thread around the write and a SIGPIPE raised by
// it is consumed; the process's signal dispositions are left alone.
// False when the text could not be written whole.
bool WriteToStdout(std::string_view text);

// Appends `text` to the regular file at `path` in one write, creating it
// (mode 0600) when missing, and puts the UTF-8 byte-order mark first when
// the file is new or empty. A symbolic link or any non-regular file at
// `path` is refused. `lock` must be LogFileLock(path): appends to one file
// are serialised by it, so the mark is written once even with several
// loggers on one file. A file of another owner, or one with more than one
// name (a hard link), is refused too: checked on the opened file, so a name
// swapped after the check cannot redirect the append. False when nothing
// was written, with errno telling
// why (ENOENT: the folder is missing).
bool AppendToLogFile(const std::string& path, std::mutex& lock, std::string_view text);

// The process-wide lock of one log file, the same for every spelling of the
// path that names the same file lexically ("a/./b" and "a/b"). Never
// destroyed.
std::mutex& LogFileLock(const std::string& path);

}  // namespace ombrasil::logging
