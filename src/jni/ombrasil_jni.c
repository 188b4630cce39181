/*
 * The Java bridge: the native methods of tech.ombrasil.NativeBridge, each
 * forwarding one call to the ombrasil library that `load` opened by path.
 * It links against the C library alone and never parses or changes a JSON
 * text; byte arrays are copied in and replies copied out.
 *
 * Threads: the forwarding methods may run on any number of Java threads at
 * once. The function table is written by `load` with release and read with
 * acquire order, so a call never sees a half-published pointer; `load` is
 * still meant to finish before calls start.
 */
#include <dlfcn.h>
#include <jni.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

typedef char *(*lp_plain_fn)(void);
typedef char *(*lp_text_fn)(const char *);
typedef char *(*lp_handle_fn)(int64_t);
typedef char *(*lp_handle_text_fn)(int64_t, const char *);
typedef void (*lp_free_fn)(void *);

enum {
  FN_VERSION,
  FN_HARDWARE_ID,
  FN_CLIENT_CREATE,
  FN_REPORT_USAGE,
  FN_USAGE,
  FN_DISPOSE,
  FN_FREE,
  FN_METER_BALANCE,
  FN_METER_CONSUME,
  FN_COUNT
};

static const char *const kNames[FN_COUNT] = {
    "lp_version",       "lp_hardware_id",          "lp_client_create",
    "lp_client_report_usage", "lp_client_usage",   "lp_client_dispose",
    "lp_free",          "lp_client_meter_balance", "lp_client_meter_consume",
};

static const char kNotLoaded[] = "the library could not be loaded";
static const char kMissing[] =
    "the library is missing lp_* functions (an older Ombrasil native library?)";

/* Empty until the first load; every load rewrites all nine entries. */
static _Atomic(void *) table[FN_COUNT];

static void *Lookup(int index) {
  return atomic_load_explicit(&table[index], memory_order_acquire);
}

/* The reply as a new Java array (null for a NULL reply or when the array
 * cannot be made), the reply freed once by the library's own lp_free. */
static jbyteArray CopyOut(JNIEnv *env, char *reply, lp_free_fn lp_free) {
  if (reply == NULL) return NULL;
  jbyteArray array = NULL;
  const size_t n = strlen(reply);
  if (n <= INT32_MAX) {
    array = (*env)->NewByteArray(env, (jsize)n);
    if (array != NULL) (*env)->SetByteArrayRegion(env, array, 0, (jsize)n, (const jbyte *)reply);
  }
  lp_free(reply);
  return array;
}

/* A NUL-terminated copy of a Java array. *text stays NULL for a null array;
 * 0 when no copy could be made. */
static int CopyIn(JNIEnv *env, jbyteArray array, char **text) {
  *text = NULL;
  if (array == NULL) return 1;
  const jsize n = (*env)->GetArrayLength(env, array);
  char *copy = malloc((size_t)n + 1);
  if (copy == NULL) return 0;
  (*env)->GetByteArrayRegion(env, array, 0, n, (jbyte *)copy);
  copy[n] = '\0';
  *text = copy;
  return 1;
}

JNIEXPORT jstring JNICALL Java_tech_ombrasil_NativeBridge_load(JNIEnv *env, jclass unused,
                                                              jstring path) {
  (void)unused;
  if (path == NULL) return (*env)->NewStringUTF(env, kNotLoaded);
  const char *chars = (*env)->GetStringUTFChars(env, path, NULL);
  if (chars == NULL) {
    /* The JVM could not give the characters (it has an OutOfMemoryError
     * pending); the answer is that nothing was loaded. */
    (*env)->ExceptionClear(env);
    return (*env)->NewStringUTF(env, kNotLoaded);
  }
  void *library = dlopen(chars, RTLD_NOW);
  (*env)->ReleaseStringUTFChars(env, path, chars);
  if (library == NULL) return (*env)->NewStringUTF(env, kNotLoaded);

  int all_found = 1;
  for (int i = 0; i < FN_COUNT; ++i) {
    void *fn = dlsym(library, kNames[i]);
    if (fn == NULL) all_found = 0;
    atomic_store_explicit(&table[i], fn, memory_order_release);
  }
  return (*env)->NewStringUTF(env, all_found ? "" : kMissing);
}

/* Each forwarding method returns null without calling anything when its own
 * function or lp_free is missing (before any load, or after a partial one). */

static jbyteArray CallPlain(JNIEnv *env, int index) {
  lp_plain_fn fn = (lp_plain_fn)Lookup(index);
  lp_free_fn lp_free = (lp_free_fn)Lookup(FN_FREE);
  if (fn == NULL || lp_free == NULL) return NULL;
  return CopyOut(env, fn(), lp_free);
}

static jbyteArray CallHandle(JNIEnv *env, int index, jlong handle) {
  lp_handle_fn fn = (lp_handle_fn)Lookup(index);
  lp_free_fn lp_free = (lp_free_fn)Lookup(FN_FREE);
  if (fn == NULL || lp_free == NULL) return NULL;
  return CopyOut(env, fn((int64_t)handle), lp_free);
}

static jbyteArray CallHandleText(JNIEnv *env, int index, jlong handle, jbyteArray json) {
  lp_handle_text_fn fn = (lp_handle_text_fn)Lookup(index);
  lp_free_fn lp_free = (lp_free_fn)Lookup(FN_FREE);
  if (fn == NULL || lp_free == NULL) return NULL;
  char *text;
  /* Forwarding a missing text instead would change what the call means. */
  if (!CopyIn(env, json, &text)) return NULL;
  jbyteArray reply = CopyOut(env, fn((int64_t)handle, text), lp_free);
  free(text);
  return reply;
}

JNIEXPORT jbyteArray JNICALL Java_tech_ombrasil_NativeBridge_version(JNIEnv *env, jclass unused) {
  (void)unused;
  return CallPlain(env, FN_VERSION);
}

JNIEXPORT jbyteArray JNICALL Java_tech_ombrasil_NativeBridge_hardwareId(JNIEnv *env,
                                                                       jclass unused) {
  (void)unused;
  return CallPlain(env, FN_HARDWARE_ID);
}

JNIEXPORT jbyteArray JNICALL Java_tech_ombrasil_NativeBridge_clientCreate(JNIEnv *env,
                                                                         jclass unused,
                                                                         jbyteArray options) {
  (void)unused;
  lp_text_fn fn = (lp_text_fn)Lookup(FN_CLIENT_CREATE);
  lp_free_fn lp_free = (lp_free_fn)Lookup(FN_FREE);
  if (fn == NULL || lp_free == NULL) return NULL;
  char *text;
  /* A missing text would create a client with no options at all. */
  if (!CopyIn(env, options, &text)) return NULL;
  jbyteArray reply = CopyOut(env, fn(text), lp_free);
  free(text);
  return reply;
}

JNIEXPORT jbyteArray JNICALL Java_tech_ombrasil_NativeBridge_reportUsage(JNIEnv *env,
                                                                        jclass unused,
                                                                        jlong handle,
                                                                        jbyteArray events) {
  (void)unused;
  return CallHandleText(env, FN_REPORT_USAGE, handle, events);
}

JNIEXPORT jbyteArray JNICALL Java_tech_ombrasil_NativeBridge_usage(JNIEnv *env, jclass unused,
                                                                  jlong handle,
                                                                  jbyteArray query) {
  (void)unused;
  return CallHandleText(env, FN_USAGE, handle, query);
}

JNIEXPORT jbyteArray JNICALL Java_tech_ombrasil_NativeBridge_meterBalance(JNIEnv *env,
                                                                         jclass unused,
                                                                         jlong handle) {
  (void)unused;
  return CallHandle(env, FN_METER_BALANCE, handle);
}

JNIEXPORT jbyteArray JNICALL Java_tech_ombrasil_NativeBridge_meterConsume(JNIEnv *env,
                                                                         jclass unused,
                                                                         jlong handle,
                                                                         jbyteArray request) {
  (void)unused;
  return CallHandleText(env, FN_METER_CONSUME, handle, request);
}

JNIEXPORT jbyteArray JNICALL Java_tech_ombrasil_NativeBridge_dispose(JNIEnv *env, jclass unused,
                                                                    jlong handle) {
  (void)unused;
  return CallHandle(env, FN_DISPOSE, handle);
}
