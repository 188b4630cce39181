import tech.ombrasil.Ombrasil;
import tech.ombrasil.OmbrasilClient;

public class QuickStart {
    public static void main(String[] args) {
        // The path of libombrasil.so, for example from your application's settings.
        Ombrasil.load(args[0]);
        System.out.println("version " + Ombrasil.version());

        try (OmbrasilClient client = Ombrasil.createClient(
                "{\"licenseKey\":\"YOUR-LICENSE-KEY\",\"enableLogging\":false}")) {
            System.out.println("client " + client.handle());
            // Each reply is the library's JSON text; service failures are inside it.
            // client.meterConsume("{\"feature\":\"export\",\"operationId\":\"job-42\",\"quantity\":1}");
        }
    }
}
