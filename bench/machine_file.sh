# shellcheck shell=bash
# Sourced by bench/large_file.sh and bench/peers.sh: the one large file both measure.

# Writes to $1 the first $2 bytes of this machine's /usr/include, /usr/lib and
# /usr/share/doc concatenated in sorted path order (headers, then libraries, then
# documents); fails when they hold fewer bytes than that.
make_machine_file() {
  local file=$1 bytes=$2 made
  find /usr/lib /usr/share/doc /usr/include -type f -print0 2>/dev/null | LC_ALL=C sort -z |
    xargs -0 cat 2>/dev/null | head -c "$bytes" >"$file" || true
  made=$(stat -c %s "$file")
  if [ "$made" -ne "$bytes" ]; then
    echo "this machine's /usr/lib, /usr/share/doc and /usr/include hold only $made bytes; ask for fewer MiB" >&2
    return 1
  fi
}

# Prints a byte count with thousands separators (344683993 -> 344,683,993).
with_commas() {
  echo "$1" | sed -E ':a; s/([0-9])([0-9]{3})($|,)/\1,\2\3/; ta'
}
