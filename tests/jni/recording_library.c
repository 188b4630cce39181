/* A stand-in library for the bridge's tests. Each function answers with
 * what it was given and with the reply bookkeeping so far:
 *
 *   {"fn":"lp_client_usage","handle":7,"arg":"text"|null,
 *    "made":M,"freed":F,"freedNull":Z}
 *
 * made counts the replies handed out, freed the non-NULL pointers given to
 * lp_free, freedNull the NULL ones. The argument text "null-reply" makes a
 * function answer NULL. */
#include <inttypes.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static atomic_long made;
static atomic_long freed;
static atomic_long freed_null;

static char *Reply(const char *fn, int64_t handle, const char *arg) {
  if (arg != NULL && strcmp(arg, "null-reply") == 0) return NULL;
  /* The argument quoted, with every byte outside printable ASCII, '"' and
   * '\\' as \u00XX. */
  size_t n = arg ? strlen(arg) : 0;
  char *quoted = malloc(n * 6 + 5); /* or "null" */
  if (quoted == NULL) return NULL;
  if (arg == NULL) {
    strcpy(quoted, "null");
  } else {
    char *q = quoted;
    *q++ = '"';
    for (const unsigned char *p = (const unsigned char *)arg; *p; ++p) {
      if (*p < 0x20 || *p >= 0x7f || *p == '"' || *p == '\\') {
        q += sprintf(q, "\\u%04x", *p);
      } else {
        *q++ = (char)*p;
      }
    }
    *q++ = '"';
    *q = '\0';
  }
  const long m = atomic_fetch_add(&made, 1) + 1;
  const char *format =
      "{\"fn\":\"%s\",\"handle\":%" PRId64 ",\"arg\":%s,\"made\":%ld,\"freed\":%ld,"
      "\"freedNull\":%ld}";
  const int size = snprintf(NULL, 0, format, fn, handle, quoted, m, atomic_load(&freed),
                            atomic_load(&freed_null));
  char *out = malloc((size_t)size + 1);
  if (out != NULL) {
    snprintf(out, (size_t)size + 1, format, fn, handle, quoted, m, atomic_load(&freed),
             atomic_load(&freed_null));
  }
  free(quoted);
  return out;
}

EXPORT char *lp_version(void) { return Reply("lp_version", 0, NULL); }
EXPORT char *lp_hardware_id(void) { return Reply("lp_hardware_id", 0, NULL); }
EXPORT char *lp_client_create(const char *options) {
  return Reply("lp_client_create", 0, options);
}
EXPORT char *lp_client_report_usage(int64_t handle, const char *events) {
  return Reply("lp_client_report_usage", handle, events);
}
EXPORT char *lp_client_usage(int64_t handle, const char *query) {
  return Reply("lp_client_usage", handle, query);
}
EXPORT char *lp_client_meter_balance(int64_t handle) {
  return Reply("lp_client_meter_balance", handle, NULL);
}
EXPORT char *lp_client_meter_consume(int64_t handle, const char *request) {
  return Reply("lp_client_meter_consume", handle, request);
}
EXPORT char *lp_client_dispose(int64_t handle) {
  return Reply("lp_client_dispose", handle, NULL);
}
EXPORT void lp_free(void *reply) {
  if (reply == NULL) {
    atomic_fetch_add(&freed_null, 1);
    return;
  }
  atomic_fetch_add(&freed, 1);
  free(reply);
}
