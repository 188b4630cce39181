// Reads every log file and console capture that the test run left and
// fails when one holds an API key or a licence key in the clear.
//   log_scan <build folder> [more folders...]
// It looks for the markers of the scan keys (support/test_keys.h), which
// a masked key never shows, in:
//   - every daily log file "ombrasil-*.log" below the given folders,
//   - CTest's capture of every test's output (Testing/Temporary/LastTest.log*),
//   - the temporary folder's log fallbacks ($TMPDIR or /tmp, "Ombrasil*/Logs").
// A finding is reported by file and line, with the key itself blanked out.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/test_keys.h"

namespace fs = std::filesystem;

namespace {

bool IsLogFile(const fs::path& p) {
  const std::string name = p.filename().string();
  return name.rfind("ombrasil-", 0) == 0 && p.extension() == ".log";
}

bool IsConsoleCapture(const fs::path& p) {
  return p.filename().string().rfind("LastTest", 0) == 0 &&
         p.parent_path().filename() == "Temporary";
}

void Collect(const fs::path& root, std::vector<fs::path>& into) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    if (IsLogFile(it->path()) || IsConsoleCapture(it->path())) into.push_back(it->path());
  }
}

std::string Blanked(std::string line) {
  for (std::string_view marker : {ombrasil::test::kScanApiKeyMarker, ombrasil::test::kScanLicenseKeyMarker}) {
    for (size_t at = line.find(marker); at != std::string::npos; at = line.find(marker, at)) {
      size_t end = at;
      while (end < line.size() && line[end] != '"' && line[end] != ' ' && line[end] != ',') ++end;
      line.replace(at, end - at, "<key>");
    }
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: log_scan <folder>...\n");
    return 2;
  }
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) Collect(argv[i], files);
  const char* tmp = std::getenv("TMPDIR");
  const fs::path tmp_root = (tmp != nullptr && tmp[0] != '\0') ? tmp : "/tmp";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(tmp_root, ec)) {
    if (entry.path().filename().string().rfind("Ombrasil", 0) == 0) Collect(entry.path() / "Logs", files);
  }

  int findings = 0, log_files = 0, masked_seen = 0;
  for (const fs::path& path : files) {
    std::ifstream in(path, std::ios::binary);
    log_files += IsLogFile(path);
    std::string line;
    for (long number = 1; std::getline(in, line); ++number) {
      masked_seen += line.find("LK-S...") != std::string::npos;
      if (line.find(ombrasil::test::kScanApiKeyMarker) == std::string::npos &&
          line.find(ombrasil::test::kScanLicenseKeyMarker) == std::string::npos) {
        continue;
      }
      if (++findings <= 50) {
        std::printf("%s:%ld: a key in the clear: %s\n", path.c_str(), number, Blanked(line).c_str());
      }
    }
  }
  std::printf("scanned %zu files (%d log files); %d lines show a scan licence key masked; %d findings\n",
              files.size(), log_files, masked_seen, findings);
  if (masked_seen == 0) {
    std::printf("note: no masked scan key seen; did the tests that log with the scan keys run?\n");
  }
  return findings == 0 ? 0 : 1;
}
