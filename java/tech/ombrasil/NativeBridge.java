package tech.ombrasil;

/**
 * The native methods of the {@code ombrasil_jni} bridge, one per exported
 * function of the ombrasil library. JSON travels as UTF-8 byte arrays
 * without a terminating zero, both ways; a null array is a missing text or
 * a missing reply. Most code uses {@link Ombrasil} and
 * {@link OmbrasilClient} instead.
 *
 * <p>The bridge itself is loaded when this class is first used: from the
 * path in the system property {@code tech.ombrasil.jni.library} when set,
 * else as {@code ombrasil_jni} from {@code java.library.path}.
 *
 * <p>{@link #load} must have succeeded before the other methods are called
 * (they return null until then), and must not run while they do. The other
 * methods may be called from any thread at once.
 */
public final class NativeBridge {
    /** The system property naming the bridge library's file. */
    public static final String LIBRARY_PROPERTY = "tech.ombrasil.jni.library";

    static {
        String path = System.getProperty(LIBRARY_PROPERTY);
        if (path != null && !path.isEmpty()) {
            System.load(path);
        } else {
            System.loadLibrary("ombrasil_jni");
        }
    }

    private NativeBridge() {}

    /**
     * Opens the ombrasil library at {@code path} (a file path, not kept) and
     * looks up its nine functions; a later call opens the given path again
     * and replaces them. Nothing is ever unloaded.
     *
     * <p>Returns the empty string on success, "the library could not be
     * loaded" when the file cannot be opened (also for a null path), or "the
     * library is missing lp_* functions (an older Ombrasil native library?)".
     * Blocks while the dynamic loader runs; must not run while other calls do.
     */
    public static native String load(String path);

    /*
     * The methods below forward one call each. A JSON argument is UTF-8
     * without a terminating zero, or null for a missing text; it is copied,
     * not kept, and the library sees it only up to a zero byte inside it.
     * Each returns a new array with the library's UTF-8 JSON reply, or null
     * when there is none: before a successful load, when the library gave
     * none, or when memory ran out. The native reply is freed by the bridge.
     * Calls that talk to the service block until their operation has ended;
     * any thread may call at once.
     */

    /** lp_version: {"ok":true,"version":"..."}. Does not block. */
    public static native byte[] version();

    /** lp_hardware_id: {"ok":true,"hardwareId":"..."}. Blocks while the protected store is read. */
    public static native byte[] hardwareId();

    /** lp_client_create: {"ok":true,"handle":n} from the options JSON. */
    public static native byte[] clientCreate(byte[] options);

    /** lp_client_report_usage: sends usage events in batches; "result". */
    public static native byte[] reportUsage(long handle, byte[] events);

    /** lp_client_usage: usage totals for a period; "usage". */
    public static native byte[] usage(long handle, byte[] query);

    /** lp_client_meter_balance: the meter's balance; "balance". */
    public static native byte[] meterBalance(long handle);

    /** lp_client_meter_consume: consumes credit under an operation id; "result". */
    public static native byte[] meterConsume(long handle, byte[] request);

    /** lp_client_dispose: {"ok":true}, or "InvalidHandle" when not registered. */
    public static native byte[] dispose(long handle);
}
