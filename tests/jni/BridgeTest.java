import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.CountDownLatch;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import tech.ombrasil.NativeBridge;
import tech.ombrasil.Ombrasil;
import tech.ombrasil.OmbrasilClient;
import tech.ombrasil.OmbrasilException;

/**
 * The Java bridge on a real JVM, against the real library and two stand-ins:
 *
 *   BridgeTest <libombrasil> <library without lp_free> <recording library> <missing path>
 *
 * Runs every case in order (the bridge's function table is process-wide, so
 * the cases before the first successful load come first) and exits with 1
 * when any check failed.
 */
public final class BridgeTest {
    static final String NOT_LOADED = "the library could not be loaded";
    static final String MISSING =
            "the library is missing lp_* functions (an older Ombrasil native library?)";

    static final ConcurrentLinkedQueue<String> failures = new ConcurrentLinkedQueue<>();

    static void check(boolean ok, String what) {
        if (!ok) failures.add(what);
    }

    static void checkEquals(Object expected, Object actual, String what) {
        boolean same = expected == null ? actual == null : expected.equals(actual);
        check(same, what + ": expected <" + expected + "> but was <" + actual + ">");
    }

    static byte[] utf8(String s) {
        return s.getBytes(StandardCharsets.UTF_8);
    }

    static String text(byte[] reply) {
        return reply == null ? null : new String(reply, StandardCharsets.UTF_8);
    }

    /** Every forwarding method, each with a JSON argument where it takes one. */
    static List<byte[]> callEveryMethod(long handle) {
        List<byte[]> replies = new ArrayList<>();
        replies.add(NativeBridge.version());
        replies.add(NativeBridge.hardwareId());
        replies.add(NativeBridge.clientCreate(utf8("{}")));
        replies.add(NativeBridge.reportUsage(handle, utf8("{}")));
        replies.add(NativeBridge.usage(handle, utf8("{}")));
        replies.add(NativeBridge.meterBalance(handle));
        replies.add(NativeBridge.meterConsume(handle, utf8("{}")));
        replies.add(NativeBridge.dispose(handle));
        return replies;
    }

    static void everyMethodAnswersNull(String when) {
        List<byte[]> replies = callEveryMethod(1);
        for (int i = 0; i < replies.size(); i++) {
            check(replies.get(i) == null, when + ": method " + i + " answered " + text(replies.get(i)));
        }
    }

    static String field(String json, String name) {
        Matcher m = Pattern.compile("\"" + name + "\":(\"(?:[^\"\\\\]|\\\\.)*\"|[^,}]*)").matcher(json);
        return m.find() ? m.group(1) : "<absent>";
    }

    static long handleOf(String reply) {
        Matcher m = Pattern.compile("^\\{\"ok\":true,\"handle\":(\\d+)\\}$").matcher(reply);
        check(m.matches(), "create reply " + reply);
        return m.matches() ? Long.parseLong(m.group(1)) : -1;
    }

    static void beforeAnyLoad(String missingPath, String partialPath) {
        everyMethodAnswersNull("before any load");
        checkEquals(NOT_LOADED, NativeBridge.load(missingPath), "load of a missing file");
        checkEquals(NOT_LOADED, NativeBridge.load(null), "load of null");
        everyMethodAnswersNull("after failed loads");
        // Its eight functions end the process when called.
        checkEquals(MISSING, NativeBridge.load(partialPath), "load without lp_free");
        everyMethodAnswersNull("without lp_free");
    }

    static void againstTheRecorder(String recorderPath) {
        checkEquals("", NativeBridge.load(recorderPath), "load of the recorder");

        // Each method reaches its own function with the handle and text unchanged.
        Object[][] cases = {
            {NativeBridge.version(), "lp_version", "0", "null"},
            {NativeBridge.hardwareId(), "lp_hardware_id", "0", "null"},
            {NativeBridge.clientCreate(utf8("{\"a\":1}")), "lp_client_create", "0", "\"{\\u0022a\\u0022:1}\""},
            {NativeBridge.clientCreate(null), "lp_client_create", "0", "null"},
            {NativeBridge.reportUsage(7, utf8("events")), "lp_client_report_usage", "7", "\"events\""},
            {NativeBridge.reportUsage(7, null), "lp_client_report_usage", "7", "null"},
            {NativeBridge.usage(-3, utf8("query")), "lp_client_usage", "-3", "\"query\""},
            {NativeBridge.usage(-3, null), "lp_client_usage", "-3", "null"},
            {NativeBridge.meterBalance(Long.MAX_VALUE), "lp_client_meter_balance", "9223372036854775807", "null"},
            {NativeBridge.meterConsume(Long.MIN_VALUE, utf8("consume")), "lp_client_meter_consume", "-9223372036854775808", "\"consume\""},
            {NativeBridge.meterConsume(0, null), "lp_client_meter_consume", "0", "null"},
            {NativeBridge.dispose(42), "lp_client_dispose", "42", "null"},
            // The library sees a byte array only up to its first zero byte.
            {NativeBridge.clientCreate(new byte[] {'a', 'b', 0, 'c', 'd'}), "lp_client_create", "0", "\"ab\""},
            {NativeBridge.clientCreate(new byte[0]), "lp_client_create", "0", "\"\""},
            // UTF-8 both ways, unchanged.
            {NativeBridge.usage(1, utf8("\u00e9")), "lp_client_usage", "1", "\"\\u00c3\\u00a9\""},
        };
        for (Object[] c : cases) {
            byte[] raw = (byte[]) c[0];
            String reply = text(raw);
            check(reply != null, c[1] + " answered null");
            if (reply == null) continue;
            check(raw[raw.length - 1] == '}', c[1] + ": reply ends with a zero byte or is cut: " + reply);
            checkEquals("\"" + c[1] + "\"", field(reply, "fn"), "function of " + reply);
            checkEquals(c[2], field(reply, "handle"), "handle of " + reply);
            checkEquals(c[3], field(reply, "arg"), "argument of " + reply);
        }

        // A NULL reply is null in Java and is not handed to lp_free.
        check(NativeBridge.clientCreate(utf8("null-reply")) == null, "NULL reply");
        check(NativeBridge.meterConsume(1, utf8("null-reply")) == null, "NULL reply");

        // Every reply so far was freed once: all but the one being built.
        String books = text(NativeBridge.version());
        long made = Long.parseLong(field(books, "made"));
        checkEquals(made - 1, Long.parseLong(field(books, "freed")), "replies freed in " + books);
        checkEquals("0", field(books, "freedNull"), "NULL replies freed in " + books);
    }

    static void againstTheLibrary(String libraryPath, String missingPath) throws Exception {
        checkEquals("", NativeBridge.load(libraryPath), "load of the library");

        String version = text(NativeBridge.version());
        check(version != null && version.matches("\\{\"ok\":true,\"version\":\"\\d+\\.\\d+\\.\\d+\"\\}"),
                "version " + version);
        String hardwareId = text(NativeBridge.hardwareId());
        check(hardwareId != null && hardwareId.matches("\\{\"ok\":true,\"hardwareId\":\"[0-9a-f]{64}\"\\}"),
                "hardware id " + hardwareId);

        // A null text creates a client with the default options.
        long h = handleOf(text(NativeBridge.clientCreate(null)));
        // Only the text before the zero byte is read; the rest is not JSON.
        long h2 = handleOf(text(NativeBridge.clientCreate(utf8("{\"licenseKey\":\"\"}\0 not json"))));
        check(h2 > h, "handles grow");
        String created = text(NativeBridge.clientCreate(utf8("{not json")));
        check(created.startsWith("{\"ok\":false,\"error\":{\"code\":\"InvalidArgument\""), "bad options " + created);

        for (byte[] events : new byte[][] {null, utf8("{}")}) {
            String what = events == null ? "null" : "{}";
            String report = text(NativeBridge.reportUsage(h, events));
            check(report != null && report.startsWith("{\"ok\":"), "report usage " + what + ": " + report);
            String usage = text(NativeBridge.usage(h, events));
            check(usage != null && usage.startsWith("{\"ok\":"), "usage " + what + ": " + usage);
            String consume = text(NativeBridge.meterConsume(h, events));
            checkEquals("{\"ok\":false,\"error\":{\"code\":\"InvalidArgument\",\"message\":"
                    + "\"feature and operationId are required, and quantity must be at least 1.\"}}",
                    consume, "consume " + what);
        }
        String balance = text(NativeBridge.meterBalance(h));
        check(balance != null && balance.startsWith("{\"ok\":true,\"balance\":{"), "balance " + balance);
        checkEquals("{\"ok\":false,\"error\":{\"code\":\"InvalidHandle\",\"message\":\"No client with handle 0.\"}}",
                text(NativeBridge.meterBalance(0)), "balance of handle 0");
        checkEquals("{\"ok\":true}", text(NativeBridge.dispose(h)), "dispose");
        checkEquals("{\"ok\":false,\"error\":{\"code\":\"InvalidHandle\",\"message\":\"No client with handle " + h + ".\"}}",
                text(NativeBridge.dispose(h)), "second dispose");
        text(NativeBridge.dispose(h2));

        // A failed load leaves the table as it was.
        checkEquals(NOT_LOADED, NativeBridge.load(missingPath), "failed load after a good one");
        checkEquals(version, text(NativeBridge.version()), "version after a failed load");
    }

    static void eightThreadsAtOnce() throws Exception {
        final int threads = 8;
        final int rounds = 50;
        CountDownLatch start = new CountDownLatch(1);
        List<Thread> workers = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            Thread worker = new Thread(() -> {
                try {
                    start.await();
                    for (int i = 0; i < rounds; i++) {
                        long h = handleOf(text(NativeBridge.clientCreate(utf8("{\"licenseKey\":\"\"}"))));
                        for (byte[] reply : callEveryMethod(h)) {
                            String s = text(reply);
                            check(s != null && s.startsWith("{\"ok\":") && s.endsWith("}"), "threaded reply " + s);
                            if (s != null && s.startsWith("{\"ok\":true,\"handle\":")) {
                                text(NativeBridge.dispose(handleOf(s)));
                            }
                        }
                    }
                } catch (InterruptedException e) {
                    failures.add("interrupted");
                }
            });
            workers.add(worker);
            worker.start();
        }
        start.countDown();
        for (Thread worker : workers) worker.join();
    }

    static void throughTheWrapper(String libraryPath, String missingPath) {
        Ombrasil.load(libraryPath);
        try {
            Ombrasil.load(missingPath);
            failures.add("a failed load did not throw");
        } catch (OmbrasilException e) {
            check(e.getMessage().contains(NOT_LOADED), "load message " + e.getMessage());
        }
        check(Ombrasil.version().startsWith("{\"ok\":true,\"version\":"), "wrapper version");
        OmbrasilClient kept;
        try (OmbrasilClient client = Ombrasil.createClient("{\"licenseKey\":\"\u00e9t\u00e9\"}")) {
            kept = client;
            check(client.meterBalance().startsWith("{\"ok\":true,\"balance\":"), "wrapper balance");
            check(client.meterConsume(null).contains("\"InvalidArgument\""), "wrapper consume");
        }
        check(kept.meterBalance().contains("\"InvalidHandle\""), "a closed client's calls");
        kept.close();
        try {
            Ombrasil.createClient("[");
            failures.add("bad options did not throw");
        } catch (OmbrasilException e) {
            check(e.getMessage().contains("InvalidArgument"), "create message " + e.getMessage());
        }
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 4) {
            System.err.println("usage: BridgeTest <library> <partial library> <recorder> <missing path>");
            System.exit(2);
        }
        beforeAnyLoad(args[3], args[1]);
        againstTheRecorder(args[2]);
        againstTheLibrary(args[0], args[3]);
        eightThreadsAtOnce();
        throughTheWrapper(args[0], args[3]);
        for (String f : failures) System.out.println("FAILED: " + f);
        System.out.println(failures.isEmpty() ? "all bridge checks passed" : failures.size() + " checks failed");
        System.exit(failures.isEmpty() ? 0 : 1);
    }
}
