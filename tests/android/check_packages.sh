#!/usr/bin/env bash
# Packages the Android objects as apps ship them and checks the layouts:
#   APK: aapt2 links a manifest, both objects go in stored under lib/<abi>/, zipalign aligns to
#   16 KiB, apksigner signs and verifies; `zipalign -c 16384` passes on the signed APK (and fails
#   before alignment), and each object is stored, at an offset that is a multiple of 16384, with
#   the built bytes.
#   AAR (tools/android/make-aar.sh): exactly the expected entries; classes.jar holds the host
#   class of the objects' domain with its native methods, whose JNI names the objects export;
#   prefab metadata that names each ABI, the API level and the library.
# Usage: check_packages.sh ARM64_BUILD_DIR X86_64_BUILD_DIR WORK_DIR
set -uo pipefail
arm64=$1 x86_64=$2 work=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
rm -rf "$work" && mkdir -p "$work/apk/lib/arm64-v8a" "$work/apk/lib/x86_64"

# --- APK
cp "$arm64/libdes_alg.so" "$work/apk/lib/arm64-v8a/"
cp "$x86_64/libdes_alg.so" "$work/apk/lib/x86_64/"
cat >"$work/AndroidManifest.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android" package="com.example.desalg.check" />
XML
aapt2 link --manifest "$work/AndroidManifest.xml" -o "$work/unaligned.apk" || fail "aapt2 link"
(cd "$work/apk" && zip -q -0 -X "../unaligned.apk" lib/arm64-v8a/libdes_alg.so lib/x86_64/libdes_alg.so)
zipalign -c 16384 "$work/unaligned.apk" >/dev/null 2>&1 && fail "zipalign -c passes an unaligned APK"
zipalign -f 16384 "$work/unaligned.apk" "$work/aligned.apk" || fail "zipalign"
keytool -genkeypair -keystore "$work/check.jks" -storepass checking -keypass checking -alias check \
  -keyalg RSA -keysize 2048 -validity 2 -dname CN=des_alg-check >/dev/null 2>&1 || fail "keytool"
apksigner sign --ks "$work/check.jks" --ks-pass pass:checking --min-sdk-version 21 \
  --out "$work/signed.apk" "$work/aligned.apk" || fail "apksigner sign"
apksigner verify --min-sdk-version 21 "$work/signed.apk" || fail "apksigner verify"
zipalign -c 16384 "$work/signed.apk" || fail "zipalign -c 16384 on the signed APK"
python3 - "$work/signed.apk" "$arm64/libdes_alg.so" "$x86_64/libdes_alg.so" <<'PY' || fail "APK entries"
import struct, sys, zipfile
apk, built = sys.argv[1], {"lib/arm64-v8a/libdes_alg.so": sys.argv[2], "lib/x86_64/libdes_alg.so": sys.argv[3]}
with zipfile.ZipFile(apk) as z, open(apk, "rb") as raw:
    for name, path in built.items():
        info = z.getinfo(name)
        raw.seek(info.header_offset)
        header = raw.read(30)
        name_len, extra_len = struct.unpack("<HH", header[26:30])
        offset = info.header_offset + 30 + name_len + extra_len
        ok = info.compress_type == zipfile.ZIP_STORED and offset % 16384 == 0
        ok = ok and z.read(name) == open(path, "rb").read()
        print(f"{name}: {'stored' if info.compress_type == 0 else 'compressed'} at {offset} "
              f"({offset // 16384} x 16 KiB){'' if ok else '  <- wrong'}")
        if not ok:
            sys.exit(1)
PY

# --- AAR
aar=$work/des_alg.aar
bash "$(dirname "$0")/../../tools/android/make-aar.sh" "$arm64" "$x86_64" "$aar" || fail "make-aar.sh"
package=$(sed -n 's/^package \(.*\);/\1/p' "$(find "$arm64/generated/java" -name qvDESImplementation.java)")
class_path=${package//./\/}/qvDESImplementation.class
module=prefab/modules/des_alg
want=$(printf '%s\n' AndroidManifest.xml classes.jar proguard.txt R.txt \
  jni/arm64-v8a/libdes_alg.so jni/x86_64/libdes_alg.so prefab/prefab.json \
  $module/module.json $module/include/des_alg.h \
  $module/libs/android.arm64-v8a/abi.json $module/libs/android.arm64-v8a/libdes_alg.so \
  $module/libs/android.x86_64/abi.json $module/libs/android.x86_64/libdes_alg.so | sort)
have=$(unzip -Z1 "$aar" | grep -v '/$' | sort)
[ "$want" = "$have" ] || { fail "AAR entries differ"; diff <(echo "$want") <(echo "$have"); }
mkdir -p "$work/aar" && unzip -q -o "$aar" -d "$work/aar"
unzip -Z1 "$work/aar/classes.jar" | grep -qx "$class_path" || fail "classes.jar has no $class_path"
signatures=$(javap -cp "$work/aar/classes.jar" "$package.qvDESImplementation")
echo "$signatures"
for method in desEnc desDec; do
  grep -q "public static native byte\[\] $method(byte\[\], byte\[\], int);" <<<"$signatures" ||
    fail "no static native $method in the AAR's class"
done
prefix=Java_$(sed 's/_/_1/g; s/\./_/g' <<<"$package")_qvDESImplementation_
for abi in arm64-v8a x86_64; do
  cmp -s "$work/aar/jni/$abi/libdes_alg.so" "$work/aar/$module/libs/android.$abi/libdes_alg.so" ||
    fail "jni/ and prefab/ hold different $abi objects"
  for method in desEnc desDec; do
    readelf --dyn-syms -W "$work/aar/jni/$abi/libdes_alg.so" | grep -q " $prefix$method$" ||
      fail "$abi object does not export $prefix$method"
  done
  jq -e --arg abi "$abi" '.abi == $abi and .api == 21 and (.ndk | type) == "number"
      and .stl == "none" and .static == false' "$work/aar/$module/libs/android.$abi/abi.json" \
    >/dev/null || fail "$abi abi.json"
done
jq -e '.schema_version == 2 and .name == "des_alg" and (.version | test("^[0-9]+\\.[0-9]+\\.[0-9]+$"))
    and .dependencies == []' "$work/aar/prefab/prefab.json" >/dev/null || fail "prefab.json"
jq -e '.library_name == "libdes_alg"' "$work/aar/$module/module.json" >/dev/null || fail "module.json"
grep -q "keepclasseswithmembernames class $package.qvDESImplementation" "$work/aar/proguard.txt" ||
  fail "proguard.txt keeps no native methods"

[ "$failures" -eq 0 ] && echo "APK and AAR layouts checked"
[ "$failures" -eq 0 ]
