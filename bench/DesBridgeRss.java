import core.reader.example.com.cryptography.qvDESImplementation;

import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Peak resident set growth over one 64 MiB desEnc and desDec, with the Java heap touched in
 * advance (run with -Xms equal to -Xmx and -XX:+AlwaysPreTouch), so that what grows is native
 * memory: the bridge's own buffers.
 */
public class DesBridgeRss {
    static long peakKiB() throws Exception {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith("VmHWM:")) {
                return Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        }
        throw new IllegalStateException("no VmHWM in /proc/self/status");
    }

    public static void main(String[] args) throws Exception {
        for (String a : args) {
            if (a.equals("--help") || a.equals("-h")) {
                System.out.println("usage: java -Xms1g -Xmx1g -XX:+AlwaysPreTouch DesBridgeRss\n"
                    + "  peak resident set growth over one 64 MiB desEnc and desDec"
                    + " (takes no options)");
                return;
            }
            System.err.println("unknown option '" + a + "' (see --help)");
            System.exit(2);
        }
        byte[] key = {1, 2, 3, 4, 5, 6, 7, 8};
        byte[] data = new byte[64 << 20];
        qvDESImplementation.desEnc(key, new byte[64], 8); // load the library first
        long before = peakKiB();
        byte[] enc = qvDESImplementation.desEnc(key, data, data.length / 8);
        byte[] dec = qvDESImplementation.desDec(key, enc, enc.length / 8);
        long after = peakKiB();
        System.out.printf("peak RSS growth over a 64 MiB desEnc + desDec: %.1f MiB (round trip %s)%n",
                          (after - before) / 1024.0, java.util.Arrays.equals(dec, data) ? "ok" : "WRONG");
    }
}
