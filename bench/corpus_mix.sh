# shellcheck shell=bash
# Sourced by bench/large_file.sh: one large file that compresses as real data does.

# Writes to $1 the first $2 bytes of rounds of the corpus files under $3: each round takes
# every file once, in an order shuffled from a fixed seed, with one byte in every 4 KB
# changed, so that no round repeats the last (the window reaches 23 KB back: what matters
# is the files' own redundancy, text and binary alike).
make_corpus_mix() {
  python3 - "$1" "$2" "$3" <<'PY'
import os, random, sys
out, size, root = sys.argv[1], int(sys.argv[2]), sys.argv[3]
files = []
for base, _, names in sorted(os.walk(root)):
    for name in sorted(names):
        with open(os.path.join(base, name), 'rb') as f:
            files.append(f.read())
if not files:
    sys.exit('no files under ' + root)
rng = random.Random(25)
written = 0
with open(out, 'wb') as f:
    while written < size:
        order = list(range(len(files)))
        rng.shuffle(order)
        for i in order:
            data = bytearray(files[i])
            for _ in range(len(data) // 4096 + 1):
                data[rng.randrange(len(data))] = rng.randrange(256)
            piece = bytes(data[:size - written])
            f.write(piece)
            written += len(piece)
            if written >= size:
                break
PY
}
