package tech.ombrasil;

import java.nio.charset.StandardCharsets;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Entry point of the ombrasil library from Java. Every reply is the
 * library's JSON text, {"ok":true,...} or {"ok":false,"error":{...}};
 * service failures are described inside the reply, not thrown.
 *
 * <pre>{@code
 * Ombrasil.load("/path/to/libombrasil.so.1");
 * try (OmbrasilClient client = Ombrasil.createClient("{\"licenseKey\":\"...\"}")) {
 *     String balance = client.meterBalance();
 * }
 * }</pre>
 */
public final class Ombrasil {
    private static final Pattern CREATED = Pattern.compile("\\{\"ok\":true,\"handle\":(-?\\d+)\\}");

    private Ombrasil() {}

    /**
     * Opens the ombrasil library at {@code libraryPath}. Call it once, before
     * anything else, and not while other calls run.
     *
     * @throws OmbrasilException with the bridge's message when the library
     *     cannot be opened or lacks functions
     */
    public static void load(String libraryPath) {
        String message = NativeBridge.load(libraryPath);
        if (message == null || !message.isEmpty()) {
            throw new OmbrasilException("Cannot load the Ombrasil library from " + libraryPath
                    + ": " + (message == null ? "no answer" : message));
        }
    }

    /** {"ok":true,"version":"..."}. */
    public static String version() {
        return text(NativeBridge.version());
    }

    /** {"ok":true,"hardwareId":"..."} or an error reply. Reads the protected store. */
    public static String hardwareId() {
        return text(NativeBridge.hardwareId());
    }

    /**
     * Creates a client from its options JSON ("licenseKey", "serverEndpoint",
     * "apiKey", "enableLogging"); null gives the default options.
     *
     * @throws OmbrasilException with the reply when the client was not created
     */
    public static OmbrasilClient createClient(String optionsJson) {
        String reply = text(NativeBridge.clientCreate(bytes(optionsJson)));
        Matcher m = CREATED.matcher(reply);
        if (!m.matches()) {
            throw new OmbrasilException("The client was not created: " + reply);
        }
        return new OmbrasilClient(Long.parseLong(m.group(1)));
    }

    static byte[] bytes(String json) {
        return json == null ? null : json.getBytes(StandardCharsets.UTF_8);
    }

    static String text(byte[] reply) {
        if (reply == null) {
            throw new OmbrasilException(
                    "The Ombrasil library gave no reply (is it loaded? is memory short?)");
        }
        return new String(reply, StandardCharsets.UTF_8);
    }
}
