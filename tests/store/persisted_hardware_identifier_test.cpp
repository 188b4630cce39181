// The device identifier: made once, kept in the store "hwid", agreed on by
// separate instances and processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "store/persisted_hardware_identifier.h"
#include "store/secure_local_store.h"
#include "store_test_util.h"

namespace ombrasil {
namespace {

using store_test::IsLowerHex64;
using store_test::WriteFile;

// Puts both the machine-id file and the store below the test's temporary folder, so the tests
// using Sources() depend on neither the real machine id nor the user's own store.
class PersistedHardwareIdentifierTest : public store_test::TempFolder {
 protected:
  void SetUp() override {
    // The base class goes first because the next line already uses root().
    store_test::TempFolder::SetUp();
    machine_id_ = root() + "/machine-id";
    WriteFile(machine_id_, std::string("4f0c9b9d1f2e4c7a8b3a6d5e2f1a0b9c\n"));
  }
  // The data folder comes first, then the files to try in order. The second file does not exist,
  // so the identifier has to come from machine_id_.
  PersistedHardwareIdentifier::Sources Sources() const {
    return {root(), {machine_id_, root() + "/missing"}};
  }
  // Opens the same store that the identifier class uses, which lets a test plant a value
  // beforehand or look at what was written.
  SecureLocalStore Store() const { return SecureLocalStore(std::string_view("hwid"), root()); }
  std::string Stored() const {
    // The return value can be ignored: a value that is not found leaves the string empty, which no
    // expected identifier equals.
    std::string value;
    Store().TryGetString("device-fingerprint", value);
    return value;
  }
  std::string machine_id_;
};

TEST_F(PersistedHardwareIdentifierTest, MadeOnFirstUseAndKeptAfterwards) {
  PersistedHardwareIdentifier first(Sources());
  const std::string id = first.GetHardwareIdentifier();
  EXPECT_TRUE(IsLowerHex64(id)) << id;
  EXPECT_EQ(Stored(), id);
  EXPECT_EQ(first.GetHardwareIdentifier(), id);

  // Stored wins over derived: a new machine id changes nothing now.
  WriteFile(machine_id_, std::string("00000000000000000000000000000001\n"));
  // A new instance is needed here, since the first one would answer from its cache and prove
  // nothing about the store.
  PersistedHardwareIdentifier second(Sources());
  EXPECT_EQ(second.GetHardwareIdentifier(), id);
}

TEST_F(PersistedHardwareIdentifierTest, StoredValuesOfAnyFormAreUsedAsFoundAndCached) {
  // The value is neither hex nor 64 characters long. It must be returned unchanged, because
  // replacing it would give a device that already has an identifier a different one.
  Store().SetString("device-fingerprint", "Legacy-ID 42");
  PersistedHardwareIdentifier identifier(Sources());
  EXPECT_EQ(identifier.GetHardwareIdentifier(), "Legacy-ID 42");
  // The instance answers from its cache; a new one reads the store again.
  Store().SetString("device-fingerprint", "changed");
  EXPECT_EQ(identifier.GetHardwareIdentifier(), "Legacy-ID 42");
  EXPECT_EQ(PersistedHardwareIdentifier(Sources()).GetHardwareIdentifier(), "changed");
}

TEST_F(PersistedHardwareIdentifierTest, BlankOrUnreadableStoredValueIsReplaced) {
  // Deriving from machine_id_ alone gives the same result as Sources(), because the first file
  // that holds an id decides.
  const std::string derived = PersistedHardwareIdentifier::DeriveFreshIdentifier({machine_id_});
  for (const std::string stored : {"", "    ", "\t\r\n"}) {
    SCOPED_TRACE("'" + stored + "'");
    // The store accepts a blank value but reports it as not found, so the identifier is derived
    // again and written over it.
    Store().SetString("device-fingerprint", stored);
    EXPECT_EQ(PersistedHardwareIdentifier(Sources()).GetHardwareIdentifier(), derived);
    EXPECT_EQ(Stored(), derived);
  }
  // Seven bytes are fewer than the 29 that a protected blob needs, so the file cannot be opened
  // and counts as missing.
  WriteFile(Store().GetPath("device-fingerprint"), std::string("garbage"));
  EXPECT_EQ(PersistedHardwareIdentifier(Sources()).GetHardwareIdentifier(), derived);
  EXPECT_EQ(Stored(), derived);
}

TEST_F(PersistedHardwareIdentifierTest, UnwritableStoreStillGivesTheDerivedIdentifier) {
  // A regular file in place of the data folder makes creating folders fail even when the tests run
  // as root, which removing write permission would not.
  WriteFile(root() + "/file", std::string("x"));
  PersistedHardwareIdentifier::Sources sources = Sources();
  sources.data_folder = root() + "/file";
  PersistedHardwareIdentifier identifier(sources);
  const std::string id = identifier.GetHardwareIdentifier();
  EXPECT_EQ(id, PersistedHardwareIdentifier::DeriveFreshIdentifier({machine_id_}));
  // Nothing could be stored, yet a repeated call must not fail or give another value.
  EXPECT_EQ(identifier.GetHardwareIdentifier(), id);
}

TEST_F(PersistedHardwareIdentifierTest, FreshIdentifierIsAStableHashOfTheMachineId) {
  const std::string a = root() + "/a", b = root() + "/b", empty = root() + "/empty", none = root() + "/none";
  WriteFile(a, std::string("11111111111111111111111111111111\n"));
  WriteFile(b, std::string("  22222222222222222222222222222222  "));
  WriteFile(empty, std::string(" \n"));
  const std::string from_a = PersistedHardwareIdentifier::DeriveFreshIdentifier({a});
  const std::string from_b = PersistedHardwareIdentifier::DeriveFreshIdentifier({b});
  // With no readable file the host name is the only input left, so this value differs between
  // machines and is compared, not pinned.
  const std::string from_host = PersistedHardwareIdentifier::DeriveFreshIdentifier({none});

  for (const std::string& id : {from_a, from_b, from_host}) EXPECT_TRUE(IsLowerHex64(id)) << id;
  EXPECT_NE(from_a, from_b);
  EXPECT_NE(from_a, from_host);
  // The raw id is never the identifier, with or without a plain SHA-256.
  EXPECT_EQ(from_a.find("1111"), std::string::npos);
  EXPECT_NE(from_a, SdkCompat::Sha256Hex(std::string_view("11111111111111111111111111111111")));
  // Pinned: a different derivation gives every device that loses its stored
  // identifier a new one.
  EXPECT_EQ(from_a, "d3479e34d3b32ff2c3df7ee1b4d5e47806c8ba8d3dbecc9f9fe99a4ead29b1d6");
  EXPECT_EQ(from_b, "7aaa1072f9868256eed8773672c7bc50bb77f68853a111d3d90f8b3f9235fcfc");

  // Checks the order of the sources: files are tried from first to last, blank or missing ones are
  // passed over, and the host name is used once none is left.
  struct Case {
    std::vector<std::string> files;
    std::string expected;
  };
  const Case cases[] = {
      {{a}, from_a},                 // stable
      {{a, b}, from_a},              // the first file wins
      {{none, b}, from_b},           // the second when the first is missing
      {{empty, b}, from_b},          // a blank file holds no id
      {{none, empty}, from_host},    // host name only when no file holds one
      {{}, from_host},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.size());
    EXPECT_EQ(PersistedHardwareIdentifier::DeriveFreshIdentifier(c.files), c.expected);
  }
}

// Processes that start on an empty store at once derive, write and return
// the same identifier.
TEST_F(PersistedHardwareIdentifierTest, SeparateProcessesAgree) {
  constexpr int kChildren = 3;
  int fds[kChildren][2];
  pid_t pids[kChildren];
  // Starts all the children before reading from any of them, so that they can meet on the empty
  // store. Each has its own pipe, which keeps their answers apart.
  for (int i = 0; i < kChildren; ++i) {
    ASSERT_EQ(pipe(fds[i]), 0);
    pids[i] = fork();
    ASSERT_GE(pids[i], 0);
    if (pids[i] == 0) {
      close(fds[i][0]);
      std::string id;
      // An exception must not leave this block, or the child would go on running the parent's copy
      // of the test. The empty id reports the failure through the exit code.
      try {
        id = PersistedHardwareIdentifier(Sources()).GetHardwareIdentifier();
      } catch (...) {
      }
      ssize_t ignored = write(fds[i][1], id.data(), id.size());
      (void)ignored;
      // _exit skips destructors and exit handlers, which in a forked child would act on the
      // parent's temporary folder and repeat its buffered output.
      _exit(id.empty() ? 1 : 0);
    }
    // The parent has to drop its copy of the write end: as long as one is open, the read loop
    // below never sees the end of the data and blocks.
    close(fds[i][1]);
  }
  std::vector<std::string> ids;
  for (int i = 0; i < kChildren; ++i) {
    std::string id;
    char buffer[128];
    ssize_t got;
    while ((got = read(fds[i][0], buffer, sizeof(buffer))) > 0) id.append(buffer, static_cast<size_t>(got));
    close(fds[i][0]);
    int status = 0;
    // Collects the child after its pipe is drained, so no zombie is left and a crash shows up in
    // the status.
    ASSERT_EQ(waitpid(pids[i], &status, 0), pids[i]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ids.push_back(id);
  }
  ASSERT_TRUE(IsLowerHex64(ids[0])) << ids[0];
  for (const std::string& id : ids) EXPECT_EQ(id, ids[0]);
  EXPECT_EQ(Stored(), ids[0]);
  EXPECT_EQ(PersistedHardwareIdentifier(Sources()).GetHardwareIdentifier(), ids[0]);
}

TEST_F(PersistedHardwareIdentifierTest, DefaultsUseThePerUserStore) {
  // Copied into a string below because setenv may invalidate the pointer that getenv returned.
  const char* saved = getenv("XDG_DATA_HOME");
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("XDG_DATA_HOME", root().c_str(), 1);

  // Both calls must give one object, as its cache serves the whole process. Shared() must not have
  // made its identifier earlier in this process, or it would answer from that cache and leave this
  // folder's store empty.
  EXPECT_EQ(&PersistedHardwareIdentifier::Shared(), &PersistedHardwareIdentifier::Shared());
  const std::string id = GetOrCreateHardwareIdentifier();
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(Stored(), id);
  EXPECT_EQ(GetOrCreateHardwareIdentifier(), id);

  // A variable that was unset is removed again, not set to an empty text. The checks above are
  // EXPECT, not ASSERT, so a failed one still reaches this point.
  if (previous) {
    setenv("XDG_DATA_HOME", previous->c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace ombrasil
