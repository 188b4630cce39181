/*
 * ombrasil: client library for the vendor's licensing and usage service.
 *
 * Every function takes at most a client handle and one JSON text, and every
 * function but lp_free returns a new JSON reply:
 *
 *   {"ok":true, ...payload...}
 *   {"ok":false,"error":{"code":"...","message":"..."}}
 *
 * Conventions shared by all functions:
 * - A JSON argument is a NUL-terminated UTF-8 text, or NULL; it is read, not
 *   kept. NULL, "" and blank texts count as "{}". Malformed UTF-8 is not
 *   refused; the affected characters are read as U+FFFD.
 * - A reply is a NUL-terminated UTF-8 JSON text owned by the caller. Free it
 *   with lp_free, once, from any thread. Never pass it to free() yourself.
 * - A reply is NULL only when not even a reply could be made (for example
 *   when memory ran out). Treat NULL as "no reply"; lp_free ignores it.
 * - Service failures (network, refused charges, bad keys) are described
 *   inside an "ok" true reply; see each function.
 * - Every function may be called from any thread, concurrently, also with
 *   one handle. Calls that talk to the service block the calling thread
 *   until their operation has ended (each HTTP exchange is bounded by a
 *   30-second time-out).
 */
#ifndef OMBRASIL_OMBRASIL_H
#define OMBRASIL_OMBRASIL_H

#include <stdint.h>

#if defined(OMBRASIL_BUILDING)
#define LP_API __attribute__((visibility("default")))
#else
#define LP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Reports the library's version.
 *
 * Takes nothing. Returns a new reply {"ok":true,"version":"1.19.1"}, or NULL
 * when it could not be made; never an error reply. Free it with lp_free.
 * Does not block.
 */
LP_API char *lp_version(void);

/**
 * Returns the stable identifier of this device (64 lower-case hexadecimal
 * characters when the library made it), kept in a protected per-user store
 * after its first use.
 *
 * Takes nothing. Returns a new reply {"ok":true,"hardwareId":"..."}, or an
 * "Exception" error reply, or NULL. Free it with lp_free.
 * Blocks while the store is read (a key derivation, tens of milliseconds).
 */
LP_API char *lp_hardware_id(void);

/**
 * Creates a client.
 *
 * `options_json` is a JSON object or NULL: {"licenseKey":string,
 * "serverEndpoint":string, "apiKey":string, "enableLogging":true}; every key
 * is optional and case-sensitive. It is read, not kept.
 *
 * Returns a new reply {"ok":true,"handle":N} with a handle of 1 or more, or
 * {"ok":false,...} with "InvalidArgument" for text that is not JSON. Free it
 * with lp_free. The handle stays valid until lp_client_dispose.
 * Does not contact the service.
 */
LP_API char *lp_client_create(const char *options_json);

/**
 * Reports usage events of a client in batches.
 *
 * `handle` is a client handle from lp_client_create; it stays the caller's.
 * `events_json` is {"events":[...]} or the bare array, one object per event
 * with "eventId", "meter" (default "llm"), "model", the whole-number counts
 * "inputTokens", "outputTokens", "cachedInputTokens", "cacheWriteTokens",
 * "reasoningTokens", "quantity", and "occurredAt" (ISO 8601; no zone means
 * UTC); or NULL. It is read, not kept.
 *
 * Returns a new reply {"ok":true,"result":{"success":...,"errorCode":...,
 * "message":...,"accepted":...,"duplicates":...,"quarantined":...,
 * "rejected":...,"results":[{"eventId":...,"status":...,"code":...,
 * "message":...}]}} with the service's verdict on every event sent, or an
 * error reply: "InvalidHandle", "InvalidArgument", "Exception", or the
 * report's own code (such as "InvalidBatch" or "NetworkError") when its
 * first batch failed. When a later batch fails the reply is still "ok" true,
 * with "success" false and the verdicts of the batches that went through;
 * sending the rest again with the same event ids is safe. Free it with
 * lp_free.
 *
 * Blocks the calling thread until every batch of 100 has been sent, one
 * after another, retries included (at most 3 requests per batch). Safe to
 * call from any thread, also on one handle at once.
 */
LP_API char *lp_client_report_usage(int64_t handle, const char *events_json);

/**
 * Reads usage totals of a client for a period.
 *
 * `handle` is a client handle from lp_client_create; it stays the caller's.
 * `query_json` is {"from":...,"to":...} (ISO 8601 date-times, both
 * optional), or NULL; it is read, not kept.
 *
 * Returns a new reply {"ok":true,"usage":{"from":...,"to":...,
 * "lastEventAt":...,"appReportingAllowed":...,"total":{...},
 * "byModel":[{...}]}} whose totals hold "meter", "model", "eventCount",
 * the token counts, "quantity" and "totalTokens"; or an error reply:
 * "InvalidHandle", "InvalidArgument", "Exception", or the query's own code
 * (such as "Unauthorized" or "NetworkError"). Free it with lp_free.
 *
 * Blocks the calling thread until the service has answered (one request,
 * no retry). Safe to call from any thread, also on one handle at once.
 */
LP_API char *lp_client_usage(int64_t handle, const char *query_json);

/**
 * Reads the balance of the client's credit meter.
 *
 * `handle` is a client handle from lp_client_create.
 *
 * Returns a new reply {"ok":true,"balance":{"success":...,"errorCode":...,
 * "message":...,"meteringMode":...,"balance":...,"lowBalanceThreshold":...,
 * "unitLabel":...,"planName":...,"allowanceAmount":...,"allowancePeriod":...,
 * "allowanceUsed":...,"allowanceRemaining":...,"periodStart":...,
 * "nextRenewalAt":...,"isLowBalance":...}}, or "InvalidHandle" or
 * "Exception" error replies. A refused or failed read is an "ok" true reply
 * whose "success" is false. Free it with lp_free.
 * Blocks until the service has answered (one request, no retry).
 */
LP_API char *lp_client_meter_balance(int64_t handle);

/**
 * Consumes metered credit for one feature on a client.
 *
 * `handle` is a client handle from lp_client_create; it stays the caller's.
 * `request_json` is {"feature":string,"operationId":string,"quantity":int}
 * ("quantity" defaults to 1), or NULL; it is read, not kept. Reuse the same
 * "operationId" when retrying one logical operation: the service charges it
 * once.
 *
 * Returns a new reply {"ok":true,"result":{"success":...,"errorCode":...,
 * "message":...,"balance":...,"meteringMode":...,"costApplied":...,
 * "idempotentReplay":...,"isInsufficientBalance":...}}, or "InvalidHandle",
 * "InvalidArgument" or "Exception" error replies, or NULL. A refused or
 * failed charge is an "ok" true reply whose "success" is false. Free it with
 * lp_free.
 *
 * Blocks the calling thread until the operation ends, retries included (at
 * most 3 requests, 1.5 s of pauses). Safe to call from any thread, also on
 * one handle at once.
 */
LP_API char *lp_client_meter_consume(int64_t handle, const char *request_json);

/**
 * Disposes a client.
 *
 * `handle` is a client handle from lp_client_create; after this call it is
 * no longer valid. Operations already running on it finish normally.
 *
 * Returns a new reply {"ok":true}, or "InvalidHandle" for a handle that is
 * not (or no longer) registered. Free it with lp_free. Does not block.
 */
LP_API char *lp_client_dispose(int64_t handle);

/**
 * Frees a reply of this library. NULL is ignored. Give each reply once.
 */
LP_API void lp_free(void *reply);

#ifdef __cplusplus
}
#endif

#endif /* OMBRASIL_OMBRASIL_H */
