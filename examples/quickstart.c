/* Quick start: asks the library for its version, creates a client, makes
 * one call on its handle and disposes it, printing every reply.
 *
 * Usage: ombrasil_quickstart [options-json]
 * Without an argument the client has no licence key, so the balance call
 * answers at once without contacting the service. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ombrasil/ombrasil.h"

static void show(const char *what, char *reply) {
  printf("%-8s %s\n", what, reply ? reply : "(no reply)");
  lp_free(reply);
}

/* Reads "handle":N from a creation reply; 0 when there is none. */
static int64_t handle_of(const char *reply) {
  const char *at = reply ? strstr(reply, "\"handle\":") : NULL;
  return at ? strtoll(at + strlen("\"handle\":"), NULL, 10) : 0;
}

int main(int argc, char **argv) {
  const char *options = argc > 1 ? argv[1] : "{}";

  show("version", lp_version());

  char *created = lp_client_create(options);
  int64_t handle = handle_of(created);
  show("create", created);
  if (handle == 0) return 1;

  show("balance", lp_client_meter_balance(handle));
  show("dispose", lp_client_dispose(handle));
  return 0;
}
