#!/usr/bin/env bash
# The demo: installs what is missing, builds the library, the command-line
# client and the service emulator, starts the emulator on a free loopback
# port and runs a short session against it with the client.
#
# With arguments it builds the library and runs the quick-start program
# with them as client options instead, e.g. against your own service:
#   ./scripts/run.sh '{"licenseKey":"...","serverEndpoint":"https://.../api"}'
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

if [ $# -gt 0 ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j"$(nproc)" --target ombrasil_quickstart
  exec ./build/examples/ombrasil_quickstart "$@"
fi

build=build-demo
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOMBRASIL_BUILD_TESTS=OFF -DOMBRASIL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target ombrasil ombrasil_cli ombrasil_emulator

cli="$build/tools/cli/ombrasil"
emulator="$build/tools/emulator/ombrasil-emulator"
work="$(mktemp -d)"
emulator_pid=""
stop() {
  if [ -n "$emulator_pid" ]; then
    kill -TERM "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
    emulator_pid=""
  fi
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$emulator" --port 0 >"$work/endpoint" &
emulator_pid=$!
for _ in $(seq 100); do
  [ -s "$work/endpoint" ] && break
  kill -0 "$emulator_pid" 2>/dev/null || { echo "demo: the emulator did not start" >&2; exit 1; }
  sleep 0.1
done
endpoint="$(head -n 1 "$work/endpoint")"
[ -n "$endpoint" ] || { echo "demo: the emulator printed no endpoint" >&2; exit 1; }

# Licence, API key and prices come from the emulator's built-in seed:
# 10.00 credits, "export" costs 2.50 a unit.
client=(--endpoint "$endpoint" --license-key DEMO-LICENSE-KEY --api-key demo-api-key)

step=0
show() {
  step=$((step + 1))
  printf '\n== %d. %s\n$ ombrasil %s\n' "$step" "$1" "${*:2}"
}
# Runs a step that must succeed.
run() {
  local title="$1"
  shift
  show "$title" "$@"
  "$cli" "$@"
}
# Runs a step that must fail with exit status 1 (the service refused).
run_refused() {
  local title="$1"
  shift
  show "$title" "$@"
  local status=0
  "$cli" "$@" || status=$?
  if [ "$status" -ne 1 ]; then
    echo "demo: expected the service to refuse this step (exit 1), got $status" >&2
    return 1
  fi
}

cat >"$work/events.json" <<'EOF'
{"events":[
  {"eventId":"demo-req-1","model":"demo-model","inputTokens":1200,"outputTokens":310},
  {"eventId":"demo-req-2","model":"demo-model","inputTokens":800,"outputTokens":95,"reasoningTokens":40},
  {"eventId":"demo-req-1","model":"demo-model","inputTokens":1200,"outputTokens":310}
]}
EOF

echo "Emulator listening at $endpoint"
run "The library's version" version
run "This device's identifier" hardware-id
run "Consume 1 unit of \"export\" (2.50 credits) under operation id demo-order-1" \
  "${client[@]}" consume --feature export --operation-id demo-order-1
run "The same consume again: an idempotent replay, nothing charged twice" \
  "${client[@]}" consume --feature export --operation-id demo-order-1
run "The balance: 7.50 credits left" "${client[@]}" balance
run "Report three usage events, one of them sent twice (a duplicate)" \
  "${client[@]}" report "$work/events.json"
run "Usage totals of this month" "${client[@]}" usage
run_refused "Consume 4 units (10.00 credits), more than the balance: InsufficientBalance" \
  "${client[@]}" consume --feature export --operation-id demo-order-2 --quantity 4

printf '\nDemo finished; the emulator stops now.\n'
