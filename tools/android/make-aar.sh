#!/usr/bin/env bash
# Packs the Android builds into an AAR, the form an app's Gradle build consumes: the Java host
# class for the configured domain (classes.jar, Java 8 bytecode), both ABIs' libdes_alg.so under
# jni/<abi>/, the consumer keep rule (proguard.txt), and prefab metadata with the header, so that
# native code in the app can link the library too (find_package(des_alg) with prefab).
# Usage: tools/android/make-aar.sh ARM64_BUILD_DIR X86_64_BUILD_DIR OUTPUT.aar
#   e.g. tools/android/make-aar.sh build/android-arm64 build/android-x86_64 build/des_alg.aar
set -euo pipefail
usage() { sed -n '2,/^#   e.g./p' "$0" | sed 's/^# \{0,1\}//'; }
args=()
for arg in "$@"; do
  case "$arg" in
    -h|--help) usage; exit 0 ;;
    -*) echo "make-aar.sh: unknown option '$arg'" >&2; usage >&2; exit 2 ;;
    *) args+=("$arg") ;;
  esac
done
[ ${#args[@]} -eq 3 ] || { usage >&2; exit 2; }
arm64=${args[0]} x86_64=${args[1]} out=${args[2]}
src=$(cd "$(dirname "$0")/../.." && pwd)

cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }
domain=$(cache_value "$arm64" DES_ALG_DOMAIN)
[ "$domain" = "$(cache_value "$x86_64" DES_ALG_DOMAIN)" ] ||
  { echo "make-aar.sh: the two builds are for different domains" >&2; exit 1; }
version=$(cache_value "$arm64" CMAKE_PROJECT_VERSION)
system=$(ls "$arm64"/CMakeFiles/*/CMakeSystem.cmake | head -1)
api=$(sed -n 's/^set(CMAKE_SYSTEM_VERSION "\(.*\)")/\1/p' "$system")
ndk=$(sed -n 's/^set(CMAKE_ANDROID_NDK_VERSION "\([0-9]*\).*")/\1/p' "$system")
java=$(find "$arm64/generated/java" -name qvDESImplementation.java)
package=$(sed -n 's/^package \(.*\);/\1/p' "$java")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/aar" "$work/classes"
cat >"$work/aar/AndroidManifest.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android" package="$package">
  <uses-sdk android:minSdkVersion="$api" />
</manifest>
XML
javac --release 8 -Xlint:-options -d "$work/classes" "$java"
jar --create --file "$work/aar/classes.jar" -C "$work/classes" .
# The JNI names hold the class and method names; R8's default rules keep them already, this one
# keeps them for apps that start from no default rules.
printf -- '-keepclasseswithmembernames class %s.qvDESImplementation {\n    native <methods>;\n}\n' \
  "$package" >"$work/aar/proguard.txt"
: >"$work/aar/R.txt"

module=$work/aar/prefab/modules/des_alg
mkdir -p "$module/include"
cp "$src/include/des_alg.h" "$module/include/"
printf '{\n  "schema_version": 2,\n  "name": "des_alg",\n  "version": "%s",\n  "dependencies": []\n}\n' \
  "$version" >"$work/aar/prefab/prefab.json"
printf '{\n  "export_libraries": [],\n  "library_name": "libdes_alg"\n}\n' >"$module/module.json"
for pair in "arm64-v8a:$arm64" "x86_64:$x86_64"; do
  abi=${pair%%:*} dir=${pair#*:}
  mkdir -p "$work/aar/jni/$abi" "$module/libs/android.$abi"
  cp "$dir/libdes_alg.so" "$work/aar/jni/$abi/"
  cp "$dir/libdes_alg.so" "$module/libs/android.$abi/"
  # No C++ runtime is linked in or needed (the object imports only the C library), so "none".
  printf '{\n  "abi": "%s",\n  "api": %s,\n  "ndk": %s,\n  "stl": "none",\n  "static": false\n}\n' \
    "$abi" "$api" "$ndk" >"$module/libs/android.$abi/abi.json"
done
rm -f "$out"
(cd "$work/aar" && zip -q -r -X "$work/out.aar" .)
mv "$work/out.aar" "$out"
echo "$out: $package.qvDESImplementation, arm64-v8a and x86_64, prefab module des_alg $version"
