// The bridge's C code under the sanitizers, which a real JVM cannot load:
// its native methods are called here through a small stand-in for the
// JNI function table that keeps Java strings and arrays as plain objects
// and counts what the bridge asks of it.
#include <jni.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
jstring Java_tech_ombrasil_NativeBridge_load(JNIEnv*, jclass, jstring);
jbyteArray Java_tech_ombrasil_NativeBridge_version(JNIEnv*, jclass);
jbyteArray Java_tech_ombrasil_NativeBridge_hardwareId(JNIEnv*, jclass);
jbyteArray Java_tech_ombrasil_NativeBridge_clientCreate(JNIEnv*, jclass, jbyteArray);
jbyteArray Java_tech_ombrasil_NativeBridge_reportUsage(JNIEnv*, jclass, jlong, jbyteArray);
jbyteArray Java_tech_ombrasil_NativeBridge_usage(JNIEnv*, jclass, jlong, jbyteArray);
jbyteArray Java_tech_ombrasil_NativeBridge_meterBalance(JNIEnv*, jclass, jlong);
jbyteArray Java_tech_ombrasil_NativeBridge_meterConsume(JNIEnv*, jclass, jlong, jbyteArray);
jbyteArray Java_tech_ombrasil_NativeBridge_dispose(JNIEnv*, jclass, jlong);
}

namespace {

struct FakeString : _jstring {
  std::string utf;
};
struct FakeArray : _jbyteArray {
  std::vector<jbyte> bytes;
};

// One per thread, as a JVM gives each thread its own JNIEnv.
class FakeJvm {
 public:
  FakeJvm() {
    table_.GetStringUTFChars = &GetStringUTFChars;
    table_.ReleaseStringUTFChars = &ReleaseStringUTFChars;
    table_.NewStringUTF = &NewStringUTF;
    table_.GetArrayLength = &GetArrayLength;
    table_.GetByteArrayRegion = &GetByteArrayRegion;
    table_.NewByteArray = &NewByteArray;
    table_.SetByteArrayRegion = &SetByteArrayRegion;
    table_.ExceptionClear = &ExceptionClear;
    env_.env.functions = &table_;
    env_.jvm = this;
  }

  JNIEnv* env() { return &env_.env; }

  jstring String(std::string utf) {
    auto s = std::make_unique<FakeString>();
    s->utf = std::move(utf);
    return Keep(std::move(s));
  }
  jbyteArray Bytes(std::string_view bytes) {
    auto a = std::make_unique<FakeArray>();
    a->bytes.assign(bytes.begin(), bytes.end());
    return Keep(std::move(a));
  }
  static std::string Text(jstring s) {
    return s == nullptr ? "<null>" : static_cast<FakeString*>(s)->utf;
  }
  static std::string Text(jbyteArray a) {
    if (a == nullptr) return "<null>";
    const std::vector<jbyte>& b = static_cast<FakeArray*>(a)->bytes;
    return std::string(b.begin(), b.end());
  }

  bool refuse_chars = false;
  bool refuse_arrays = false;
  int chars_given = 0;
  int chars_released = 0;
  int arrays_made = 0;
  int exceptions_cleared = 0;

 private:
  struct Env {
    JNIEnv env;  // first, so a JNIEnv* is an Env*
    FakeJvm* jvm;
  };
  static FakeJvm& Of(JNIEnv* env) { return *reinterpret_cast<Env*>(env)->jvm; }

  FakeString* Keep(std::unique_ptr<FakeString> s) {
    strings_.push_back(std::move(s));
    return strings_.back().get();
  }
  FakeArray* Keep(std::unique_ptr<FakeArray> a) {
    arrays_.push_back(std::move(a));
    return arrays_.back().get();
  }

  static const char* JNICALL GetStringUTFChars(JNIEnv* env, jstring s, jboolean* copy) {
    FakeJvm& jvm = Of(env);
    if (jvm.refuse_chars) return nullptr;
    ++jvm.chars_given;
    if (copy) *copy = JNI_FALSE;
    return static_cast<FakeString*>(s)->utf.c_str();
  }
  static void JNICALL ReleaseStringUTFChars(JNIEnv* env, jstring, const char*) {
    ++Of(env).chars_released;
  }
  static jstring JNICALL NewStringUTF(JNIEnv* env, const char* utf) {
    return Of(env).String(utf);
  }
  static jsize JNICALL GetArrayLength(JNIEnv*, jarray a) {
    return static_cast<jsize>(static_cast<FakeArray*>(a)->bytes.size());
  }
  static void JNICALL GetByteArrayRegion(JNIEnv*, jbyteArray a, jsize start, jsize n, jbyte* out) {
    std::memcpy(out, static_cast<FakeArray*>(a)->bytes.data() + start, static_cast<size_t>(n));
  }
  static jbyteArray JNICALL NewByteArray(JNIEnv* env, jsize n) {
    FakeJvm& jvm = Of(env);
    if (jvm.refuse_arrays) return nullptr;
    ++jvm.arrays_made;
    auto a = std::make_unique<FakeArray>();
    a->bytes.resize(static_cast<size_t>(n));
    return jvm.Keep(std::move(a));
  }
  static void JNICALL SetByteArrayRegion(JNIEnv*, jbyteArray a, jsize start, jsize n,
                                         const jbyte* in) {
    std::memcpy(static_cast<FakeArray*>(a)->bytes.data() + start, in, static_cast<size_t>(n));
  }
  static void JNICALL ExceptionClear(JNIEnv* env) { ++Of(env).exceptions_cleared; }

  JNINativeInterface_ table_{};
  Env env_{};
  std::vector<std::unique_ptr<FakeString>> strings_;
  std::vector<std::unique_ptr<FakeArray>> arrays_;
};

std::string Load(FakeJvm& jvm, const char* path) {
  return FakeJvm::Text(
      Java_tech_ombrasil_NativeBridge_load(jvm.env(), nullptr, path ? jvm.String(path) : nullptr));
}

// Cases run in order: the bridge's table is process-wide.
TEST(BridgeNativeTest, LoadsAndForwardsUnderTheSanitizers) {
  FakeJvm jvm;
  JNIEnv* env = jvm.env();

  // Nothing is called before a successful load.
  EXPECT_EQ(Java_tech_ombrasil_NativeBridge_version(env, nullptr), nullptr);
  EXPECT_EQ(Java_tech_ombrasil_NativeBridge_clientCreate(env, nullptr, jvm.Bytes("{}")), nullptr);
  EXPECT_EQ(Load(jvm, nullptr), "the library could not be loaded");
  EXPECT_EQ(Load(jvm, "/nonexistent/libombrasil.so"), "the library could not be loaded");
  jvm.refuse_chars = true;
  EXPECT_EQ(Load(jvm, OMBRASIL_LIBRARY_PATH), "the library could not be loaded");
  EXPECT_EQ(jvm.exceptions_cleared, 1);
  jvm.refuse_chars = false;
  EXPECT_EQ(Load(jvm, PARTIAL_LIBRARY_PATH),
            "the library is missing lp_* functions (an older Ombrasil native library?)");
  EXPECT_EQ(Java_tech_ombrasil_NativeBridge_version(env, nullptr), nullptr);
  EXPECT_EQ(jvm.arrays_made, 0);

  // A reply whose Java array cannot be made is still freed.
  ASSERT_EQ(Load(jvm, RECORDING_LIBRARY_PATH), "");
  jvm.refuse_arrays = true;
  EXPECT_EQ(Java_tech_ombrasil_NativeBridge_usage(env, nullptr, 5, jvm.Bytes("lost")), nullptr);
  jvm.refuse_arrays = false;
  const std::string books = FakeJvm::Text(Java_tech_ombrasil_NativeBridge_version(env, nullptr));
  EXPECT_NE(books.find("\"made\":2,\"freed\":1,"), std::string::npos) << books;

  ASSERT_EQ(Load(jvm, OMBRASIL_LIBRARY_PATH), "");
  EXPECT_EQ(jvm.chars_given, jvm.chars_released);
  const std::string created = FakeJvm::Text(Java_tech_ombrasil_NativeBridge_clientCreate(
      env, nullptr, jvm.Bytes(std::string("{\"licenseKey\":\"\"}\0trailing", 26))));
  ASSERT_EQ(created.rfind("{\"ok\":true,\"handle\":", 0), 0u) << created;
  const jlong handle = std::stoll(created.substr(20));
  EXPECT_EQ(FakeJvm::Text(Java_tech_ombrasil_NativeBridge_meterConsume(env, nullptr, handle,
                                                                        nullptr)),
            "{\"ok\":false,\"error\":{\"code\":\"InvalidArgument\",\"message\":\"feature and "
            "operationId are required, and quantity must be at least 1.\"}}");
  EXPECT_EQ(FakeJvm::Text(Java_tech_ombrasil_NativeBridge_dispose(env, nullptr, handle)),
            "{\"ok\":true}");

  // Eight threads at once, each with its own environment.
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&bad] {
      FakeJvm own;
      JNIEnv* e = own.env();
      for (int i = 0; i < 20; ++i) {
        const std::string c = FakeJvm::Text(
            Java_tech_ombrasil_NativeBridge_clientCreate(e, nullptr, own.Bytes("{}")));
        if (c.rfind("{\"ok\":true,\"handle\":", 0) != 0) {
          ++bad;
          continue;
        }
        const jlong h = std::stoll(c.substr(20));
        const std::string replies[] = {
            FakeJvm::Text(Java_tech_ombrasil_NativeBridge_version(e, nullptr)),
            FakeJvm::Text(Java_tech_ombrasil_NativeBridge_meterBalance(e, nullptr, h)),
            FakeJvm::Text(Java_tech_ombrasil_NativeBridge_reportUsage(e, nullptr, h, nullptr)),
            FakeJvm::Text(Java_tech_ombrasil_NativeBridge_usage(e, nullptr, h, own.Bytes("{}"))),
            FakeJvm::Text(Java_tech_ombrasil_NativeBridge_dispose(e, nullptr, h)),
        };
        for (const std::string& r : replies) {
          if (r.rfind("{\"ok\":", 0) != 0) ++bad;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
