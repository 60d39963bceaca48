#!/usr/bin/env bash
# Names every skipped test of a CTest run with its reason, from the run's JUnit file.
#
# Usage: scripts/skipped_tests.sh JUNIT.xml
#
# The reason is the message a GoogleTest skip printed (the lines between "FILE:LINE: Skipped"
# and "[  SKIPPED ]"), else a script's own "SKIP: ..." line, else what CTest recorded.
set -euo pipefail
junit="${1:?usage: scripts/skipped_tests.sh JUNIT.xml}"
awk '
  function attribute(line, name) {
    if (!match(line, " " name "=\"[^\"]*\"")) return ""
    return unescape(substr(line, RSTART + length(name) + 3, RLENGTH - length(name) - 4))
  }
  function unescape(text) {
    gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text); gsub(/&quot;/, "\"", text)
    gsub(/&apos;/, "\047", text); gsub(/&amp;/, "\\&", text)
    return text
  }
  function output_line(line) {
    line = unescape(line)
    if (in_gtest_message) {
      if (line ~ /^\[  SKIPPED \]/) in_gtest_message = 0
      else gtest_reason = gtest_reason (gtest_reason == "" ? "" : " ") line
    } else if (line ~ /:[0-9]+: Skipped$/) {
      in_gtest_message = 1
    } else if (script_reason == "" && line ~ /^SKIP: /) {
      script_reason = substr(line, 7)
    }
  }
  /<testcase / {
    name = attribute($0, "name"); skipped = ($0 ~ / status="notrun"/)
    recorded = ""; gtest_reason = ""; script_reason = ""; in_output = 0; in_gtest_message = 0
  }
  skipped && /<skipped / { recorded = attribute($0, "message") }
  skipped && !in_output && /<system-out>/ { in_output = 1; sub(/.*<system-out>/, "") }
  skipped && in_output {
    line = $0
    ended = sub(/<\/system-out>.*/, "", line)
    if (!ended || line != "") output_line(line)
    if (ended) in_output = 0
  }
  skipped && /<\/testcase>/ {
    reason = gtest_reason != "" ? gtest_reason : script_reason != "" ? script_reason : recorded
    skips[++count] = "  " name ": " reason
  }
  END {
    if (count == 0) { print "No test was skipped."; exit }
    print count " skipped test" (count == 1 ? "" : "s") ", with the reason each gave:"
    for (i = 1; i <= count; ++i) print skips[i]
  }
' "$junit"
