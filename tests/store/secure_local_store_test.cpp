// The protected store: paths, round trips, safe file forms and every kind of
// bad file reading as "not found".
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "store/local_data_protector.h"
#include "store/secure_local_store.h"
#include "store_test_util.h"

namespace ombrasil {
namespace {

using store_test::ModeOf;
using store_test::ReadFile;
using store_test::View;
using store_test::WriteFile;

class SecureLocalStoreTest : public store_test::TempFolder {
 protected:
  // Each call builds a new object on the same root, so a value written through one and read
  // through another must have gone through the file.
  SecureLocalStore Store(std::optional<std::string_view> name = "hwid") const {
    return SecureLocalStore(name, root());
  }
  // Spells out the folder layout by hand, so that a change to it in the store fails the tests
  // instead of moving along with them.
  std::string Folder(const std::string& name) const {
    return root() + "/Ombrasil/Ombrasil.SDK/secure/" + name;
  }
};

TEST_F(SecureLocalStoreTest, ValuesRoundTripUnderCaseSensitiveKeys) {
  const SecureLocalStore store = Store();
  struct Case {
    std::string key;
    std::string value;
  };
  // Two keys differ only in case, one is not ASCII and one would climb out of the folder if used
  // as a path. The 10000-character value goes well beyond a small buffer. The literal is split
  // before "e" because the hex escape would otherwise take that letter as another digit.
  const Case cases[] = {
      {"device-fingerprint", "0f1e2d"},
      {"Device-Fingerprint", "another"},
      {"with space and \xc3\xbc", "Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x8c\x8d"},
      {"../../escape", std::string(10000, 'v')},
  };
  // Writes all the values before reading one back, so two keys that shared a file would show up as
  // an overwritten value.
  for (const Case& c : cases) store.SetString(c.key, c.value);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::string got;
    EXPECT_TRUE(store.TryGetString(c.key, got));
    EXPECT_EQ(got, c.value);
  }
  // Starts with old content to show that a failed lookup clears the output instead of leaving it
  // as it was.
  std::string got = "stale";
  EXPECT_FALSE(store.TryGetString("DEVICE-FINGERPRINT", got));
  EXPECT_EQ(got, "");

  // Invalid UTF-8 in a file is read with replacement characters.
  WriteFile(store.GetPath("raw"), LocalDataProtector::Protect(View("\xff" "abc")));
  // The single byte 0xff is not valid UTF-8 and becomes U+FFFD, the bytes ef bf bd, while "abc"
  // after it is kept.
  EXPECT_TRUE(store.TryGetString("raw", got));
  EXPECT_EQ(got, "\xef\xbf\xbd" "abc");
  // Removed again so that the file count below matches the table.
  store.Remove("raw");

  store.SetString("device-fingerprint", "replaced");
  EXPECT_TRUE(store.TryGetString("device-fingerprint", got));
  EXPECT_EQ(got, "replaced");
  // Every key stays one file in the store folder; no temporary is left.
  size_t files = 0;
  // A leftover temporary would fail the extension check or raise the count. Replacing a value
  // above must not have added a file either, so four keys leave four files.
  for (const auto& entry : std::filesystem::directory_iterator(Folder("hwid"))) {
    EXPECT_EQ(entry.path().extension(), ".bin") << entry.path();
    ++files;
  }
  EXPECT_EQ(files, std::size(cases));
}

TEST_F(SecureLocalStoreTest, PathIsTheStoreFolderAndTheKeyHash) {
  // The file name is the plain SHA-256 of the key in lower-case hex, so a key such as
  // "../../escape" never reaches the path. HashKey takes an empty key, which SetString refuses.
  EXPECT_EQ(SecureLocalStore::HashKey("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(SecureLocalStore::HashKey(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Store().GetPath("abc"),
            Folder("hwid") + "/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.bin");
  // A slash at the end of the root must not be doubled, or equal roots would give different paths.
  EXPECT_EQ(SecureLocalStore(std::string_view("x"), root() + "/").GetPath("abc"), Store("x").GetPath("abc"));
}

TEST_F(SecureLocalStoreTest, StoreNamesAreTrimmedAndUnsafeOnesBecomeDefault) {
  using namespace std::string_literals;
  struct Case {
    std::optional<std::string> given;
    std::string used;
  };
  // Trimming comes before the check: " .. " turns into ".." and is then refused. Only a name that
  // is exactly "." or ".." is refused for its dots, so "..hidden" stays. The s suffix gives "a\0b"
  // its full 3 characters; without it the name would be just "a".
  const Case cases[] = {
      {"hwid", "hwid"},        {"  hwid\t\n", "hwid"},  {std::nullopt, "default"},
      {"", "default"},         {" \t ", "default"},     {"a/b", "default"},
      {"/", "default"},        {"..", "default"},       {".", "default"},
      {" .. ", "default"},     {"a\0b"s, "default"},    {"..hidden", "..hidden"},
      {"my store", "my store"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.value_or("<none>"));
    // The view points into c.given, which outlives the store built from it. An absent name is
    // passed on as nullopt, not as an empty text.
    std::optional<std::string_view> name;
    if (c.given) name = *c.given;
    const SecureLocalStore store(name, root());
    EXPECT_EQ(store.store_name(), c.used);
    EXPECT_EQ(store.GetPath("k"), Folder(c.used) + "/" + SecureLocalStore::HashKey("k") + ".bin");
  }
  // Names that are equal after trimming mean the same store, so one object finds what the other
  // wrote.
  Store("  hwid ").SetString("k", "shared");
  std::string got;
  EXPECT_TRUE(Store("hwid").TryGetString("k", got));
  EXPECT_EQ(got, "shared");
}

TEST_F(SecureLocalStoreTest, BlankValuesAreStoredButReadAsNotFound) {
  const SecureLocalStore store = Store();
  for (const std::string value : {"", "   ", "\t\n"}) {
    SCOPED_TRACE("'" + value + "'");
    store.SetString("k", value);
    // A blank value still becomes a full blob: three spaces take 29 + 3 = 32 bytes.
    EXPECT_EQ(ReadFile(store.GetPath("k")).size(), 29 + value.size());
    std::string got = "stale";
    EXPECT_FALSE(store.TryGetString("k", got));
    // Although the call returns false, the output holds the blank text that was read, unlike a
    // missing file, which leaves it empty.
    EXPECT_EQ(got, value);
  }
}

TEST_F(SecureLocalStoreTest, FilesAre0600AndFoldersWeCreate0700) {
  Store().SetString("k", "v");
  EXPECT_EQ(ModeOf(Store().GetPath("k")), 0600u);
  // Each level is checked because creating the whole path in one step could give only the last
  // folder the strict mode.
  for (const std::string folder : {"/Ombrasil", "/Ombrasil/Ombrasil.SDK", "/Ombrasil/Ombrasil.SDK/secure",
                                   "/Ombrasil/Ombrasil.SDK/secure/hwid"}) {
    EXPECT_EQ(ModeOf(root() + folder), 0700u) << folder;
  }
}

// Every damaged, foreign or odd file in place of a value reads as not found.
TEST_F(SecureLocalStoreTest, BadFilesReadAsNotFound) {
  const SecureLocalStore store = Store();
  const std::string path = store.GetPath("k");
  store.SetString("other", "a good value of another key");
  const std::string good_other = store.GetPath("other");
  store.SetString("k", "the value");
  const Bytes good = ReadFile(path);
  // "the value" has 9 characters, so the blob has 38 bytes and the offsets used below lie inside
  // it.
  ASSERT_EQ(good.size(), 29u + 9u);

  // Returns an action that the loop runs later. The offset is captured by value because this call
  // has ended by then; good and path are locals of the test and can be referenced.
  auto flip = [&](size_t offset) {
    return [&, offset] {
      Bytes b = good;
      b[offset] ^= 0x80;
      WriteFile(path, b);
    };
  };
  // Writes only the first bytes of the good blob. At 29 the length is valid for an empty value, so
  // the file has to fail on its tag instead of its size.
  auto truncate = [&](size_t size) {
    return [&, size] { WriteFile(path, Bytes(good.begin(), good.begin() + size)); };
  };
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  // The flips hit both ends of the nonce, the tag and the ciphertext. The link leads to a file
  // that would open, so it is the link itself that must be refused. The fifo has no writer: a
  // plain blocking open would hang the test there instead of failing it.
  const Case cases[] = {
      {"flip nonce start", flip(1)},
      {"flip nonce end", flip(12)},
      {"flip tag start", flip(13)},
      {"flip tag end", flip(28)},
      {"flip ciphertext start", flip(29)},
      {"flip last byte", flip(good.size() - 1)},
      {"version 2", [&] { Bytes b = good; b[0] = 0x02; WriteFile(path, b); }},
      {"empty", truncate(0)},
      {"28 bytes", truncate(28)},
      {"header only", truncate(29)},
      {"one byte short", truncate(good.size() - 1)},
      {"one byte more", [&] { Bytes b = good; b.push_back(0); WriteFile(path, b); }},
      {"other entropy (another machine or user)",
       [&] { WriteFile(path, LocalDataProtector::Protect(View("the value"), View("elsewhere"))); }},
      {"huge", [&] { WriteFile(path, Bytes(SecureLocalStore::kMaxFileSize + 1, 0x01)); }},
      {"symbolic link to a good file",
       [&] { ASSERT_EQ(symlink(good_other.c_str(), path.c_str()), 0); }},
      {"directory", [&] { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
      {"fifo", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Clears the previous case first: symlink, mkdir and mkfifo fail on an existing path, and
    // writing through the leftover link would damage the other key's file.
    std::filesystem::remove_all(path, ignored);
    c.damage();
    std::string got = "stale";
    EXPECT_FALSE(store.TryGetString("k", got));
    EXPECT_EQ(got, "");
  }
  // A symbolic link is never followed by a write either: it is replaced.
  std::filesystem::remove_all(path);
  ASSERT_EQ(symlink(good_other.c_str(), path.c_str()), 0);
  // If the write followed the link, the new value would land in the file of "other", which is why
  // that key is read back first.
  store.SetString("k", "new");
  std::string got;
  EXPECT_TRUE(store.TryGetString("other", got));
  EXPECT_EQ(got, "a good value of another key");
  EXPECT_TRUE(store.TryGetString("k", got));
  EXPECT_EQ(got, "new");
}

TEST_F(SecureLocalStoreTest, ArgumentErrorsNameTheArgumentAndTouchNothing) {
  struct Case {
    std::optional<std::string> key;
    std::optional<std::string> value;
    bool null_error;
    std::string param;
  };
  // A missing argument gives the null error, a blank key or an oversized value the general one.
  // The last value equals the file limit by itself, so the 29 bytes added by protection push it
  // over.
  const Case cases[] = {
      {std::nullopt, "v", true, "key"},
      {"", "v", false, "key"},
      {" \t", "v", false, "key"},
      {"k", std::nullopt, true, "value"},
      {"k", std::string(SecureLocalStore::kMaxFileSize, 'x'), false, "value"},
  };
  const SecureLocalStore store = Store();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param + (c.null_error ? " null" : " bad"));
    std::optional<std::string_view> key, value;
    if (c.key) key = *c.key;
    if (c.value) value = *c.value;
    try {
      store.SetString(key, value);
      FAIL() << "no error";
    } catch (const ArgumentNullError& e) {
      EXPECT_TRUE(c.null_error);
      EXPECT_EQ(e.param_name(), c.param);
    } catch (const ArgumentError& e) {
      EXPECT_FALSE(c.null_error);
      EXPECT_EQ(e.param_name(), c.param);
      if (c.param == "key") {
        EXPECT_STREQ(e.what(), "The value cannot be an empty string or composed entirely of whitespace.");
      }
    }
  }
  // The arguments are checked before a folder is created, so a refused call leaves no trace on
  // disk.
  EXPECT_FALSE(std::filesystem::exists(root() + "/Ombrasil"));
}

TEST_F(SecureLocalStoreTest, WriteFailuresReachTheCaller) {
  // A regular file where the root folder should be makes creating the store's folders fail,
  // whatever the user's permissions.
  WriteFile(root() + "/not-a-folder", std::string("x"));
  const SecureLocalStore blocked(std::string_view("hwid"), root() + "/not-a-folder");
  EXPECT_THROW(blocked.SetString("k", "v"), std::system_error);
  std::string got;
  // Reading from the same blocked place reports "not found" and does not throw; only the write
  // tells the caller about the problem.
  EXPECT_FALSE(blocked.TryGetString("k", got));

  // A directory where the file belongs cannot be replaced.
  const SecureLocalStore store = Store();
  std::filesystem::create_directories(store.GetPath("k"));
  EXPECT_THROW(store.SetString("k", "v"), std::system_error);
}

TEST_F(SecureLocalStoreTest, RemoveDeletesAndNeverFails) {
  const SecureLocalStore store = Store();
  // Removing a key that was never written is not an error, even before the store folder exists.
  store.Remove("never-written");
  store.SetString("k", "v");
  store.Remove("k");
  EXPECT_FALSE(std::filesystem::exists(store.GetPath("k")));
  std::string got;
  EXPECT_FALSE(store.TryGetString("k", got));
  // A directory in the file's place must not make Remove throw. Whether it is gone afterwards is
  // not checked.
  std::filesystem::create_directories(store.GetPath("dir"));
  store.Remove("dir");
}

// Without a test root the store lives under the per-user data folder,
// created on first write; XDG_DATA_HOME points that folder into ours.
TEST_F(SecureLocalStoreTest, DefaultRootIsThePerUserDataFolder) {
  const char* saved = getenv("XDG_DATA_HOME");
  // Keeps a copy, since setenv may invalidate the pointer from getenv, and remembers whether the
  // variable was set at all.
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  // Neither "xdg" nor "data" exists yet, so the first write has to create the data folder itself.
  const std::string data = root() + "/xdg/data";
  setenv("XDG_DATA_HOME", data.c_str(), 1);

  // Built after setenv so that the default root resolves to the test's folder.
  const SecureLocalStore store(std::string_view(" hwid "));
  EXPECT_EQ(store.GetPath("k"),
            data + "/Ombrasil/Ombrasil.SDK/secure/hwid/" + SecureLocalStore::HashKey("k") + ".bin");
  store.SetString("k", "v");
  std::string got;
  EXPECT_TRUE(SecureLocalStore(std::string_view("hwid")).TryGetString("k", got));
  EXPECT_EQ(got, "v");
  // The data folder was created by the store too, so it gets the same strict mode as the folders
  // below it.
  EXPECT_EQ(ModeOf(data), 0700u);

  // Restores the variable for later tests in this process, removing it if it was unset before.
  if (previous) {
    setenv("XDG_DATA_HOME", previous->c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace ombrasil
