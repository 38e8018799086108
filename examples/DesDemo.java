import core.reader.example.com.cryptography.qvDESImplementation;

import java.util.HexFormat;

/**
 * Encrypts and decrypts one buffer through the native library and prints the hex results.
 * Usage: java DesDemo [KEY_HEX [DATA_HEX]]; by default the classic worked example.
 */
public class DesDemo {
    static final String USAGE = "usage: run-demo.sh [KEY_HEX [DATA_HEX]]\n"
        + "  Encrypts DATA_HEX (default 0123456789ABCDEF) under KEY_HEX (default 133457799BBCDFF1,\n"
        + "  8 bytes; more are ignored) with DES-ECB through the JVM and libdes_alg.so, then\n"
        + "  decrypts it again. Every whole 8-byte block is transformed; bytes after the last\n"
        + "  whole block pass through unchanged.";

    /** The bytes of one hex argument, or a message naming the argument and an exit. */
    static byte[] parse(HexFormat hex, String name, String text) {
        if (text.length() % 2 != 0 || !text.chars().allMatch(c -> Character.digit(c, 16) >= 0)) {
            System.err.println(name + " must be hex digits in pairs, not '" + text + "'\n" + USAGE);
            System.exit(2);
        }
        return hex.parseHex(text);
    }

    public static void main(String[] args) {
        if (args.length > 0 && (args[0].equals("-h") || args[0].equals("--help"))) {
            System.out.println(USAGE);
            return;
        }
        if (args.length > 2) {
            System.err.println("too many arguments\n" + USAGE);
            System.exit(2);
        }
        HexFormat hex = HexFormat.of().withUpperCase();
        String keyText = args.length > 0 ? args[0] : "133457799BBCDFF1";
        String dataText = args.length > 1 ? args[1] : "0123456789ABCDEF";
        byte[] key = parse(hex, "KEY_HEX", keyText);
        byte[] data = parse(hex, "DATA_HEX", dataText);
        int blocks = data.length / 8;
        try {
            byte[] encrypted = qvDESImplementation.desEnc(key, data, blocks);
            byte[] decrypted = qvDESImplementation.desDec(key, encrypted, blocks);
            String keyUsed = hex.formatHex(key, 0, Math.min(key.length, 8));
            System.out.println("key        " + keyUsed
                + (key.length > 8 ? "  (the first 8 of " + key.length + " bytes)" : ""));
            System.out.println("plaintext  " + hex.formatHex(data));
            int rest = data.length - 8 * blocks;
            System.out.println("ciphertext " + hex.formatHex(encrypted) + "  (" + blocks
                + " block" + (blocks == 1 ? "" : "s") + ", DES-ECB"
                + (rest > 0 ? "; the last " + rest + " byte" + (rest == 1 ? "" : "s")
                       + " pass through unchanged" : "") + ")");
            System.out.println("decrypted  " + hex.formatHex(decrypted));
        } catch (IllegalArgumentException e) {
            System.err.println("rejected: " + e.getMessage());
            System.exit(2);
        }
    }
}
