import sys
from datetime import datetime, timezone

import ombrasil
from ombrasil import Client, OmbrasilError, UsageEvent

# The service endpoint, such as the one ombrasil-emulator prints; without
# it the settings files next to the program name it.
endpoint = sys.argv[1] if len(sys.argv) > 1 else None
print("library", ombrasil.version())

with Client(license_key="DEMO-LICENSE-KEY", server_endpoint=endpoint,
            api_key="demo-api-key") as client:
    # Keep the operation id: retrying with the same id never charges twice.
    operation_id = ombrasil.new_operation_id()
    charge = client.consume("export", operation_id)
    if charge.success:
        print("charged", charge.cost_applied, "balance", charge.balance)
    elif charge.is_retryable:
        print("not charged yet, retry with", operation_id, "-", charge.message)
    else:
        print("refused:", charge.error_code, "-", charge.message)

    print("balance", client.balance().balance)

    try:
        report = client.report_usage([
            UsageEvent(event_id="req-1", model="m1", input_tokens=1200,
                       output_tokens=310, occurred_at=datetime.now(timezone.utc)),
        ])
        print("accepted", report.accepted, "duplicates", report.duplicates)
    except OmbrasilError as e:
        print("report failed:", e.code, "-", e.message)
