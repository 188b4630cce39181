package tech.ombrasil;

import java.util.concurrent.atomic.AtomicBoolean;

/**
 * One client of the ombrasil library, made by {@link Ombrasil#createClient}.
 * Every method returns the library's JSON reply and blocks until the
 * operation has ended; any thread may call at once. {@link #close} disposes
 * the client; later calls answer "InvalidHandle".
 */
public final class OmbrasilClient implements AutoCloseable {
    private final long handle;
    private final AtomicBoolean closed = new AtomicBoolean();

    OmbrasilClient(long handle) {
        this.handle = handle;
    }

    /** The library's handle of this client. */
    public long handle() {
        return handle;
    }

    /** Reports usage events (JSON); the reply holds "result". */
    public String reportUsage(String eventsJson) {
        return Ombrasil.text(NativeBridge.reportUsage(handle, Ombrasil.bytes(eventsJson)));
    }

    /** Reads usage totals for a period (JSON query); the reply holds "usage". */
    public String usage(String queryJson) {
        return Ombrasil.text(NativeBridge.usage(handle, Ombrasil.bytes(queryJson)));
    }

    /** Reads the meter balance; the reply holds "balance". */
    public String meterBalance() {
        return Ombrasil.text(NativeBridge.meterBalance(handle));
    }

    /**
     * Consumes metered credit: "feature", "operationId" (the same id makes a
     * repeated call the same charge) and "quantity"; the reply holds "result".
     */
    public String meterConsume(String requestJson) {
        return Ombrasil.text(NativeBridge.meterConsume(handle, Ombrasil.bytes(requestJson)));
    }

    /** Disposes the client; only the first call does anything. */
    @Override
    public void close() {
        if (closed.compareAndSet(false, true)) {
            NativeBridge.dispose(handle);
        }
    }
}
