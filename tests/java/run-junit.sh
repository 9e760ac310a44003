#!/bin/sh
# run-junit.sh JAVA JUNIT_JAR BUILD_DIR LIBRARY BMCSIM: runs every JUnit test of the test
# jar in a real JVM with the real library and the real simulator; rmdecode, the recording
# decoder built next to them, is passed along for the tests that decode outside the JVM.
set -e
java=$1 junit=$2 build=$3 lib=$4 sim=$5
data=$(cd "$(dirname "$0")/../data" && pwd)
exec "$java" -Dcorvane.library="$lib" -Dcorvane.bmcsim="$sim" -Dcorvane.rmdecode="$build/rmdecode" \
  -Dcorvane.testdata="$data" \
  -Djava.awt.headless=true \
  -jar "$junit" --disable-banner --details=summary --fail-if-no-tests \
  --class-path "$build/corvane.jar:$build/corvane_tests.jar" \
  --scan-class-path "$build/corvane_tests.jar"
