import core.reader.example.com.cryptography.qvDESImplementation;

import java.util.Arrays;
import java.util.Random;
import javax.crypto.Cipher;
import javax.crypto.SecretKey;

/**
 * desEnc beside javax.crypto's Cipher "DES/ECB/NoPadding" (init + doFinal per call), a fresh key
 * every call, in one JVM. Contenders alternate inside every round; after warm-up rounds the
 * median of the measured rounds is quoted, with the ratio Cipher time / desEnc time. Then 8-byte
 * calls from 1, 2, 4 and 8 threads at once (a Cipher per thread): aggregate calls a second.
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

    /** Aggregate calls a second of `threads` threads, each with its own contender, for `nanos`. */
    static double callsPerSecond(java.util.function.Supplier<Contender> make, byte[][] keys,
                                 int threads, long nanos) throws Exception {
        Thread[] ts = new Thread[threads];
        long[] counts = new long[threads];
        java.util.concurrent.CyclicBarrier start = new java.util.concurrent.CyclicBarrier(threads + 1);
        java.util.concurrent.atomic.AtomicBoolean stop = new java.util.concurrent.atomic.AtomicBoolean();
        for (int t = 0; t < threads; t++) {
            final int id = t;
            ts[t] = new Thread(() -> {
                try {
                    Contender c = make.get();
                    byte[] data = new byte[8];
                    long n = 0;
                    for (int i = 0; i < 20000; i++) { // warm-up
                        sink += c.call(keys[(i + 7 * id) % KEYS], data)[7];
                    }
                    start.await();
                    for (int i = 7 * id; !stop.get(); i++) {
                        sink += c.call(keys[i % KEYS], data)[7];
                        n++;
                    }
                    counts[id] = n;
                } catch (Exception e) {
                    throw new RuntimeException(e);
                }
            });
            ts[t].start();
        }
        start.await();
        long begin = System.nanoTime();
        Thread.sleep(nanos / 1_000_000);
        stop.set(true);
        long elapsed = System.nanoTime() - begin;
        long total = 0;
        for (int t = 0; t < threads; t++) {
            ts[t].join();
            total += counts[t];
        }
        return total * 1e9 / elapsed;
    }

    static Contender newCipher() {
        try {
            Cipher c = Cipher.getInstance("DES/ECB/NoPadding");
            return (key, data) -> {
                c.init(Cipher.ENCRYPT_MODE, new RawDesKey(key));
                return c.doFinal(data);
            };
        } catch (Exception e) {
            throw new RuntimeException(e);
        }
    }

    public static void main(String[] args) throws Exception {
        for (String a : args) {
            if (a.equals("--help") || a.equals("-h")) {
                System.out.println("usage: DesBridgeBench\n  desEnc against javax.crypto's Cipher:"
                    + " calls of 8 B to 1 MiB, then 8-byte calls from 1, 2, 4 and 8 threads"
                    + " (takes no options)");
                return;
            }
            System.err.println("unknown option '" + a + "' (see --help)");
            System.exit(2);
        }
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

        // Threads: medians of three rounds of 400 ms each, the contenders alternating.
        System.out.printf("%n8-byte calls from N threads, aggregate Mcalls/s%n");
        System.out.printf("%-8s %10s %10s %8s%n", "threads", "desEnc", "Cipher", "ratio");
        for (int threads : new int[] {1, 2, 4, 8}) {
            double[] a = new double[3];
            double[] b = new double[3];
            for (int round = 0; round < 3; round++) {
                a[round] = callsPerSecond(() -> ours, keys, threads, 400_000_000L);
                b[round] = callsPerSecond(DesBridgeBench::newCipher, keys, threads, 400_000_000L);
            }
            double ma = median(a);
            double mb = median(b);
            System.out.printf("%-8d %10.2f %10.2f %7.2fx%n", threads, ma / 1e6, mb / 1e6, ma / mb);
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
