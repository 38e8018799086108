#!/usr/bin/env bash
# Runs the Java bridge test with -Xcheck:jni and fails on any JNI warning as well as on failures.
# -XX:-UsePerfData: the JVM's per-PID file in /tmp can be locked by a process of another run,
# and its warning would read as a JNI problem.
# Usage: run_java_test.sh CLASSES LIBRARY_DIR SANITIZER_RUNTIME_OR_EMPTY JAVA [ARG...]
#   JAVA [ARG...] is the command that starts the JVM, e.g. a host java, or qemu-aarch64 -L /
#   followed by an arm64 java for the arm64 object.
set -u
classes=$1 libdir=$2 preload=$3
shift 3
out=$(mktemp)
trap 'rm -f "$out"' EXIT
if [ -n "$preload" ]; then
  # The JVM handles SIGSEGV itself and keeps memory ASan would call leaked; let it.
  export LD_PRELOAD=$preload
  export ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
fi
"$@" -Xcheck:jni -XX:-UsePerfData -Xmx256m -Djava.library.path="$libdir" -cp "$classes" DesBridgeTest >"$out" 2>&1
status=$?
cat "$out"
if grep -qiE 'warning|jni error|fatal error' "$out"; then
  echo "FAIL: the JVM reported JNI problems"
  exit 1
fi
exit $status
