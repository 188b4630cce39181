/*
 * A stand-in for libombrasil with the same nine exports, for the Python
 * package's tests: canned replies, a ledger of every reply handed out so
 * that each lp_free is checked against it, the last argument received, and
 * a barrier that only opens when several callers are inside at once.
 */
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define API __attribute__((visibility("default")))
#define MAX_LIVE 4096

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t arrived = PTHREAD_COND_INITIALIZER;
static void *live[MAX_LIVE];
static long made, freed, bad_frees, disposes;
static char *override_reply; /* every reply, when set */
static int null_replies;     /* replies are NULL, when set */
static char last_argument[65536];
static int64_t last_handle;
static int barrier_size, barrier_inside;

static char *reply(const char *text) {
  pthread_mutex_lock(&lock);
  if (null_replies) {
    pthread_mutex_unlock(&lock);
    return NULL;
  }
  if (override_reply) text = override_reply;
  size_t n = strlen(text);
  char *out = malloc(n + 1);
  if (out) {
    memcpy(out, text, n + 1);
    for (int i = 0; i < MAX_LIVE; ++i) {
      if (!live[i]) {
        live[i] = out;
        break;
      }
    }
    ++made;
  }
  pthread_mutex_unlock(&lock);
  return out;
}

static void remember(int64_t handle, const char *argument) {
  pthread_mutex_lock(&lock);
  last_handle = handle;
  if (argument) {
    strncpy(last_argument, argument, sizeof last_argument - 1);
    last_argument[sizeof last_argument - 1] = '\0';
  } else {
    strcpy(last_argument, "(null)");
  }
  pthread_mutex_unlock(&lock);
}

/* Waits until barrier_size callers are inside; 1 when they all came. */
static int meet(void) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 10;
  pthread_mutex_lock(&lock);
  int size = barrier_size;
  int met = 1;
  if (size > 0) {
    ++barrier_inside;
    pthread_cond_broadcast(&arrived);
    while (barrier_inside < size) {
      if (pthread_cond_timedwait(&arrived, &lock, &deadline) == ETIMEDOUT) {
        met = barrier_inside >= size;
        break;
      }
    }
  }
  pthread_mutex_unlock(&lock);
  return met;
}

API char *lp_version(void) { return reply("{\"ok\":true,\"version\":\"9.8.7\"}"); }

API char *lp_hardware_id(void) {
  return reply("{\"ok\":true,\"hardwareId\":\"00112233445566778899aabbccddeeff"
               "00112233445566778899aabbccddeeff\"}");
}

API char *lp_client_create(const char *options) {
  remember(0, options);
  return reply("{\"ok\":true,\"handle\":7}");
}

API char *lp_client_report_usage(int64_t handle, const char *events) {
  remember(handle, events);
  return reply("{\"ok\":true,\"result\":{\"success\":true,\"errorCode\":null,\"message\":null,"
               "\"accepted\":1,\"duplicates\":0,\"quarantined\":0,\"rejected\":0,\"results\":"
               "[{\"eventId\":\"e-1\",\"status\":\"accepted\",\"code\":null,\"message\":null}]}}");
}

API char *lp_client_usage(int64_t handle, const char *query) {
  remember(handle, query);
  return reply("{\"ok\":true,\"usage\":{\"from\":\"2025-03-01T00:00:00.0000000Z\","
               "\"to\":\"2025-04-01T00:00:00.0000000Z\",\"lastEventAt\":null,"
               "\"appReportingAllowed\":true,\"total\":{\"meter\":\"llm\",\"model\":null,"
               "\"eventCount\":2,\"inputTokens\":100,\"outputTokens\":40,\"cachedInputTokens\":0,"
               "\"cacheWriteTokens\":0,\"reasoningTokens\":10,\"quantity\":0,\"totalTokens\":150},"
               "\"byModel\":[]}}");
}

API char *lp_client_meter_balance(int64_t handle) {
  remember(handle, NULL);
  return reply("{\"ok\":true,\"balance\":{\"success\":true,\"errorCode\":null,\"message\":null,"
               "\"meteringMode\":\"wallet\",\"balance\":12.50,\"lowBalanceThreshold\":null,"
               "\"unitLabel\":null,\"planName\":null,\"allowanceAmount\":null,"
               "\"allowancePeriod\":null,\"allowanceUsed\":null,\"allowanceRemaining\":null,"
               "\"periodStart\":null,\"nextRenewalAt\":null,\"isLowBalance\":false}}");
}

API char *lp_client_meter_consume(int64_t handle, const char *request) {
  remember(handle, request);
  if (!meet()) {
    return reply("{\"ok\":true,\"result\":{\"success\":false,\"errorCode\":\"NotConcurrent\","
                 "\"message\":null,\"balance\":0,\"meteringMode\":\"\",\"costApplied\":0,"
                 "\"idempotentReplay\":false,\"isInsufficientBalance\":false}}");
  }
  return reply("{\"ok\":true,\"result\":{\"success\":true,\"errorCode\":null,\"message\":null,"
               "\"balance\":10.50,\"meteringMode\":\"wallet\",\"costApplied\":2,"
               "\"idempotentReplay\":false,\"isInsufficientBalance\":false}}");
}

API char *lp_client_dispose(int64_t handle) {
  remember(handle, NULL);
  pthread_mutex_lock(&lock);
  ++disposes;
  pthread_mutex_unlock(&lock);
  return reply("{\"ok\":true}");
}

API void lp_free(void *p) {
  if (!p) return;
  pthread_mutex_lock(&lock);
  int found = 0;
  for (int i = 0; i < MAX_LIVE; ++i) {
    if (live[i] == p) {
      live[i] = NULL;
      found = 1;
      break;
    }
  }
  if (found) {
    ++freed;
    free(p);
  } else {
    ++bad_frees; /* a double free or a foreign pointer: counted, never freed */
  }
  pthread_mutex_unlock(&lock);
}

/* Controls for the tests. */

API void fake_reset(void) {
  pthread_mutex_lock(&lock);
  free(override_reply);
  override_reply = NULL;
  null_replies = 0;
  barrier_size = barrier_inside = 0;
  made = freed = bad_frees = disposes = 0;
  last_argument[0] = '\0';
  last_handle = 0;
  pthread_mutex_unlock(&lock);
}

API void fake_set_reply(const char *text) {
  pthread_mutex_lock(&lock);
  free(override_reply);
  override_reply = text ? strdup(text) : NULL;
  pthread_mutex_unlock(&lock);
}

API void fake_set_null_replies(int on) {
  pthread_mutex_lock(&lock);
  null_replies = on;
  pthread_mutex_unlock(&lock);
}

API void fake_set_barrier(int size) {
  pthread_mutex_lock(&lock);
  barrier_size = size;
  barrier_inside = 0;
  pthread_mutex_unlock(&lock);
}

static long read_locked(const long *counter) {
  pthread_mutex_lock(&lock);
  long value = *counter;
  pthread_mutex_unlock(&lock);
  return value;
}

API long fake_made(void) { return read_locked(&made); }
API long fake_freed(void) { return read_locked(&freed); }
API long fake_bad_frees(void) { return read_locked(&bad_frees); }
API long fake_disposes(void) { return read_locked(&disposes); }

API int64_t fake_last_handle(void) {
  pthread_mutex_lock(&lock);
  int64_t value = last_handle;
  pthread_mutex_unlock(&lock);
  return value;
}

API void fake_last_argument(char *out, size_t size) {
  pthread_mutex_lock(&lock);
  strncpy(out, last_argument, size - 1);
  out[size - 1] = '\0';
  pthread_mutex_unlock(&lock);
}
