#!/usr/bin/env bash
# scripts/skipped_tests.sh on a small JUnit file of CTest's form: every skipped test, and no
# other, is named with the reason it printed (GoogleTest's message, a script's SKIP line, else
# CTest's own record), XML escapes undone; a run without skips says so.
set -euo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat >"$work/junit.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="6" failures="1" disabled="0" skipped="4" hostname="" time="1" timestamp="2027-01-01T00:00:00">
	<testcase name="cli/Fault.NeedsTwoCpus" classname="cli/Fault.NeedsTwoCpus" time="0.01" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>Running main() from gtest_main.cc
[ RUN      ] Fault.NeedsTwoCpus
/src/tests/cli/fault_cli_test.cpp:477: Skipped
one CPU &amp; no
second line
[  SKIPPED ] Fault.NeedsTwoCpus (0 ms)
[  SKIPPED ] 1 test, listed below:
</system-out>
	</testcase>
	<testcase name="install/passing" classname="install/passing" time="0.1" status="run">
		<system-out>SKIP: not a skip, the test passed
</system-out>
	</testcase>
	<testcase name="install/deb_package" classname="install/deb_package" time="9" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>built the packages
SKIP: lintian is not installed (apt-get install lintian); &lt;every&gt; other check &quot;passed&quot;
SKIP: a second line is not the reason
</system-out>
	</testcase>
	<testcase name="install/silent" classname="install/silent" time="0" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out></system-out>
	</testcase>
	<testcase name="cli/failing" classname="cli/failing" time="0" status="fail">
		<failure message="Failed"/>
		<system-out>SKIP: a failed test is no skip
</system-out>
	</testcase>
	<testcase name="engine/Corpus.Golden" classname="engine/Corpus.Golden" time="0" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>/src/tests/engine/file_compression_test.cpp:182: Skipped
shared corpus not found at /src/../shared
[  SKIPPED ] Corpus.Golden (0 ms)</system-out>
	</testcase>
</testsuite>
XML
expected='4 skipped tests, with the reason each gave:
  cli/Fault.NeedsTwoCpus: one CPU & no second line
  install/deb_package: lintian is not installed (apt-get install lintian); <every> other check "passed"
  install/silent: SKIP_RETURN_CODE=77
  engine/Corpus.Golden: shared corpus not found at /src/../shared'
actual="$("$IXO_SOURCE_DIR/scripts/skipped_tests.sh" "$work/junit.xml")"
[ "$actual" = "$expected" ] || { echo "skipped tests listed as:"; echo "$actual"; echo "expected:"; echo "$expected"; exit 1; }

sed -e 's/status="notrun"/status="run"/' -e '/<skipped /d' "$work/junit.xml" >"$work/none.xml"
actual="$("$IXO_SOURCE_DIR/scripts/skipped_tests.sh" "$work/none.xml")"
[ "$actual" = "No test was skipped." ] || { echo "a run without skips gave:"; echo "$actual"; exit 1; }
echo "every skipped test named with its reason"
