/** The bridge's shape with no DES behind it; see jni_floor.cpp. */
public class DesJniFloor {
    static {
        System.loadLibrary("des_jni_floor");
    }

    public static native byte[] desEnc(byte[] key, byte[] data, int blocks);
}
