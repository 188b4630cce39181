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
     * Opens the ombrasil library at {@code path} and finds its functions.
     * Returns the empty string on success, else a message.
     */
    public static native String load(String path);

    public static native byte[] version();

    public static native byte[] hardwareId();

    public static native byte[] clientCreate(byte[] options);

    public static native byte[] reportUsage(long handle, byte[] events);

    public static native byte[] usage(long handle, byte[] query);

    public static native byte[] meterBalance(long handle);

    public static native byte[] meterConsume(long handle, byte[] request);

    public static native byte[] dispose(long handle);
}
