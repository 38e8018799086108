import core.reader.example.com.cryptography.qvDESImplementation;

import java.util.HexFormat;

/**
 * Encrypts and decrypts one buffer through the native library and prints the hex results.
 * Usage: java DesDemo [KEY_HEX [DATA_HEX]]; by default the classic worked example.
 */
public class DesDemo {
    public static void main(String[] args) {
        HexFormat hex = HexFormat.of().withUpperCase();
        String keyText = args.length > 0 ? args[0] : "133457799BBCDFF1";
        String dataText = args.length > 1 ? args[1] : "0123456789ABCDEF";
        byte[] key;
        byte[] data;
        try {
            key = hex.parseHex(keyText);
            data = hex.parseHex(dataText);
        } catch (IllegalArgumentException e) {
            System.err.println("KEY_HEX and DATA_HEX must be hex digits in pairs: " + e.getMessage());
            System.exit(2);
            return;
        }
        int blocks = data.length / 8;
        try {
            byte[] encrypted = qvDESImplementation.desEnc(key, data, blocks);
            byte[] decrypted = qvDESImplementation.desDec(key, encrypted, blocks);
            System.out.println("key        " + hex.formatHex(key));
            System.out.println("plaintext  " + hex.formatHex(data));
            System.out.println("ciphertext " + hex.formatHex(encrypted) + "  (" + blocks
                + " block" + (blocks == 1 ? "" : "s") + ", DES-ECB)");
            System.out.println("decrypted  " + hex.formatHex(decrypted));
        } catch (IllegalArgumentException e) {
            System.err.println("rejected: " + e.getMessage());
            System.exit(2);
        }
    }
}
