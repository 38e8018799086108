import core.reader.example.com.cryptography.qvDESImplementation;

import java.util.Arrays;
import java.util.Random;
import javax.crypto.Cipher;
import javax.crypto.SecretKey;

/**
 * desEnc beside javax.crypto's Cipher "DES/ECB/NoPadding" (init + doFinal per call), a fresh key
 * every call, in one JVM. Contenders alternate inside every round; after warm-up rounds the
 * median of the measured rounds is quoted, with the ratio Cipher time / desEnc time.
 */
public class DesBridgeBench {
    private static final int KEYS = 64;
    private static final int[] SIZES = {8, 64, 1024, 1 << 20};
    private static final int WARMUP_ROUNDS = 3;
    private static final int ROUNDS = 15;
    private static final long ROUND_NANOS = 300_000_000L;

    interface Contender {
        byte[] call(byte[] key, byte[] data) throws Exception;
    }

    static volatile int sink;

    static double nanosPerCall(Contender c, byte[][] keys, byte[] data, int calls) throws Exception {
        long start = System.nanoTime();
        for (int i = 0; i < calls; i++) {
            byte[] out = c.call(keys[i % KEYS], data);
            sink += out[out.length - 1];
        }
        return (System.nanoTime() - start) / (double) calls;
    }

    static double median(double[] v) {
        double[] s = v.clone();
        Arrays.sort(s);
        return s[s.length / 2];
    }

    public static void main(String[] args) throws Exception {
        Random r = new Random(42);
        byte[][] keys = new byte[KEYS][8];
        for (byte[] k : keys) {
            r.nextBytes(k);
        }
        Cipher cipher = Cipher.getInstance("DES/ECB/NoPadding");
        Contender ours = (key, data) -> qvDESImplementation.desEnc(key, data, data.length / 8);
        Contender floor = (key, data) -> DesJniFloor.desEnc(key, data, data.length / 8);
        Contender jce = (key, data) -> {
            cipher.init(Cipher.ENCRYPT_MODE, new RawDesKey(key));
            return cipher.doFinal(data);
        };
        // Both must agree before anything is timed.
        byte[] probe = new byte[64];
        r.nextBytes(probe);
        if (!Arrays.equals(ours.call(keys[0], probe), jce.call(keys[0], probe))) {
            throw new AssertionError("desEnc and Cipher disagree");
        }

        System.out.printf("%-10s %12s %12s %8s %14s%n", "size", "desEnc ns", "Cipher ns", "ratio",
                          "JNI floor ns");
        for (int size : SIZES) {
            byte[] data = new byte[size];
            r.nextBytes(data);
            // Calls per round from a warmed-up Cipher, so that every round runs a similar time.
            int probeCalls = Math.max(1, 4096 / Math.max(1, size / 8));
            nanosPerCall(jce, keys, data, probeCalls);
            int calls = Math.max(3, (int) (ROUND_NANOS / Math.max(1.0,
                nanosPerCall(jce, keys, data, probeCalls))));
            double[] a = new double[ROUNDS];
            double[] b = new double[ROUNDS];
            double[] f = new double[ROUNDS];
            for (int round = -WARMUP_ROUNDS; round < ROUNDS; round++) {
                boolean oursFirst = (round & 1) == 0;
                double x = oursFirst ? nanosPerCall(ours, keys, data, calls) : 0;
                double y = nanosPerCall(jce, keys, data, calls);
                if (!oursFirst) {
                    x = nanosPerCall(ours, keys, data, calls);
                }
                double z = nanosPerCall(floor, keys, data, calls);
                if (round >= 0) {
                    a[round] = x;
                    b[round] = y;
                    f[round] = z;
                }
            }
            double ma = median(a);
            double mb = median(b);
            System.out.printf("%-10s %12.1f %12.1f %7.2fx %14.1f%n", label(size), ma, mb, mb / ma,
                              median(f));
        }
    }

    static String label(int size) {
        return size >= 1 << 20 ? (size >> 20) + " MiB" : size >= 1024 ? (size >> 10) + " KiB" : size + " B";
    }

    /** Raw key bytes as a JCE key for DES. */
    static final class RawDesKey implements SecretKey {
        private static final long serialVersionUID = 1L;
        private final byte[] bytes;

        RawDesKey(byte[] bytes) {
            this.bytes = bytes.clone();
        }

        @Override
        public String getAlgorithm() {
            return "DES";
        }

        @Override
        public String getFormat() {
            return "RAW";
        }

        @Override
        public byte[] getEncoded() {
            return bytes.clone();
        }
    }
}
