#!/usr/bin/env bash
# Builds ixo as a user does (build/user, no test dependency needed) and runs it on a real
# example, the machine's license texts, keeping everything in demo/ of the checkout:
#   demo/files/         the texts that were added
#   demo/LICENSES.IXO   the archive (ixo a /r)
#   demo/listing.txt    its listing (ixo l)
#   demo/test.txt       its test (ixo t)
#   demo/extracted/     what ixo x restored
# A second run replaces them.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="$top/build/user"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DIXO_BUILD_TESTS=OFF -DIXO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target ixo
ixo="$build/ixo"
demo="$top/demo"
source_tree=/usr/share/common-licenses
[ -d "$source_tree" ] || source_tree="$top/src"

mkdir -p "$demo"
[ ! -e "$demo/extracted" ] || chmod -R u+w "$demo/extracted"
rm -rf "$demo/files" "$demo/extracted" "$demo/LICENSES.IXO" "$demo/listing.txt" "$demo/test.txt"
mkdir "$demo/files" "$demo/extracted"
cp -r "$source_tree"/. "$demo/files/"
cd "$demo"
# -C runs the command in that directory; the archive name stays relative to demo/.
"$ixo" a /r -C files licenses.ixo
"$ixo" l licenses.ixo | tee listing.txt
"$ixo" t licenses.ixo | tee test.txt
"$ixo" x -C extracted licenses.ixo
echo
echo "Kept in $demo:"
echo "  files/         the $(find -L files -type f | wc -l) files added, from $source_tree"
echo "  LICENSES.IXO   the archive, $(stat -c %s LICENSES.IXO) bytes (ixo a /r -C files licenses.ixo)"
echo "  listing.txt    its listing (ixo l licenses.ixo)"
echo "  test.txt       its test (ixo t licenses.ixo)"
echo "  extracted/     the $(find extracted -type f | wc -l) files ixo x restored, under their DOS names:"
ls extracted | head -n 8 | sed 's/^/                   /'
