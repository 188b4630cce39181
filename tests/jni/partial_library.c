/* An older library for the bridge's tests: eight of the nine functions,
 * without lp_free. The bridge must never call any of them, since a reply
 * could not be freed; each one ends the process if it is called. */
#include <stdint.h>
#include <stdlib.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT char *lp_version(void) { abort(); }
EXPORT char *lp_hardware_id(void) { abort(); }
EXPORT char *lp_client_create(const char *options) { (void)options; abort(); }
EXPORT char *lp_client_report_usage(int64_t h, const char *j) { (void)h; (void)j; abort(); }
EXPORT char *lp_client_usage(int64_t h, const char *j) { (void)h; (void)j; abort(); }
EXPORT char *lp_client_meter_balance(int64_t h) { (void)h; abort(); }
EXPORT char *lp_client_meter_consume(int64_t h, const char *j) { (void)h; (void)j; abort(); }
EXPORT char *lp_client_dispose(int64_t h) { (void)h; abort(); }
