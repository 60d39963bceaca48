# Sourced by the install tests: builds the example program against an installed IXO library
# four ways (find_package and pkg-config, each against libixo.so and libixo.a) and runs each
# build on an archive that ixo made. Needs $work and the IXO_* variables of the tests.

# make_archive IXO: an archive made by IXO of text, data, an empty file, a long name (alias)
# and a subdirectory, at $work/MADE.IXO.
make_archive() {
  mkdir -p "$work/files/sub"
  cp "$IXO_SOURCE_DIR/README.md" "$work/files/readme.md"
  head -c 150000 "$IXO_BINARY" >"$work/files/program.bin"
  : >"$work/files/empty"
  printf 'notes for the meeting\n%.0s' $(seq 200) >"$work/files/Meeting notes.txt"
  seq 1 3000 | tr '\n' ' ' >"$work/files/sub/numbers.dat"
  (cd "$work/files" && "$1" a /r ../MADE.IXO >/dev/null)
  [ -f "$work/MADE.IXO" ] || { echo "$1 made no archive"; exit 1; }
}

# check_run PROGRAM: the example lists every entry and rebuilds the archive identically.
check_run() {
  local output
  output="$("$1" "$work/MADE.IXO")" || { echo "$1 failed:"; echo "$output"; exit 1; }
  for name in README.MD PROGRAM.BIN EMPTY. MEETIN~1.TXT 'SUB\\NUMBERS.DAT'; do
    grep -q -- "$name" <<<"$output" || { echo "$1 did not list $name:"; echo "$output"; exit 1; }
  done
  grep -q "^5 entries, all CRCs OK, rebuilt archive identical (library $IXO_VERSION)" <<<"$output" ||
    { echo "unexpected summary from $1:"; echo "$output"; exit 1; }
}

# check_linkage PROGRAM shared|static LIBDIR: a shared build needs libixo.so.0 and finds the
# one in LIBDIR; a static build needs no libixo at all.
check_linkage() {
  local needed
  needed="$(readelf -d "$1" | grep NEEDED || true)"
  if [ "$2" = shared ]; then
    grep -q '\[libixo\.so\.0\]' <<<"$needed" || { echo "$1 does not need libixo.so.0:"; echo "$needed"; exit 1; }
    LD_LIBRARY_PATH="$3" LD_TRACE_LOADED_OBJECTS=1 "$1" | grep -q "libixo\.so\.0 => $3/libixo\.so\.0 " ||
      { echo "$1 does not load $3/libixo.so.0"; exit 1; }
  else
    if grep -q libixo <<<"$needed"; then echo "$1 is linked statically but needs:"; echo "$needed"; exit 1; fi
  fi
}

# build_examples EXAMPLES_DIR PREFIX LIBDIR: the four builds, each checked and run.
build_examples() {
  local examples="$1" prefix="$2" libdir="$3" link
  for link in shared static; do
    local build="$work/cmake-$link" static=OFF
    [ "$link" = static ] && static=ON
    "$IXO_CMAKE" -S "$examples" -B "$build" -G "$IXO_GENERATOR" -DCMAKE_CXX_COMPILER="$IXO_CXX" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
      -DIXO_EXAMPLE_STATIC=$static >"$work/configure-$link.log" || { cat "$work/configure-$link.log"; exit 1; }
    grep -q "^ixo_DIR:PATH=$prefix/" "$build/CMakeCache.txt" || { echo "find_package found another ixo"; exit 1; }
    "$IXO_CMAKE" --build "$build" >"$work/build-$link.log" || { cat "$work/build-$link.log"; exit 1; }
    check_linkage "$build/ixo_example" $link "$libdir"
    # The build's own run path leads to the library of the prefix.
    check_run "$build/ixo_example"
  done

  if ! command -v pkg-config >/dev/null || ! command -v make >/dev/null; then
    echo "SKIP: pkg-config or make is not installed (the find_package builds passed)"
    exit 77
  fi
  [ "$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --modversion ixo)" = "$IXO_VERSION" ] ||
    { echo "pkg-config reports another version"; exit 1; }
  for link in shared static; do
    mkdir "$work/pc-$link"
    # PKG_CONFIG_PATH as a make argument, as the Makefile's comment allows.
    make -s -C "$work/pc-$link" -f "$examples/Makefile" CXX="$IXO_CXX" LINK=$link \
      PKG_CONFIG_PATH="$libdir/pkgconfig" >"$work/make-$link.log" 2>&1 || { cat "$work/make-$link.log"; exit 1; }
    check_linkage "$work/pc-$link/ixo_example" $link "$libdir"
    LD_LIBRARY_PATH="$libdir" check_run "$work/pc-$link/ixo_example"
  done

  # A static link by the C compiler's driver, as a C program's or another language's link
  # is made, adds no C++ runtime: what libixo.a needs comes from pkg-config --static alone.
  if command -v cc >/dev/null; then
    local pc="PKG_CONFIG_PATH=$libdir/pkgconfig" cflags libs
    cflags="$(env "$pc" pkg-config --cflags ixo)"
    libs="$(env "$pc" pkg-config --libs --static ixo | sed 's/-lixo\b/-l:libixo.a/')"
    mkdir "$work/c-driver"
    # shellcheck disable=SC2086 # pkg-config's flags are words
    "$IXO_CXX" -std=c++20 -O2 $cflags -c "$examples/ixo_example.cpp" -o "$work/c-driver/ixo_example.o" &&
      cc -o "$work/c-driver/ixo_example" "$work/c-driver/ixo_example.o" $libs >"$work/c-driver.log" 2>&1 ||
      { echo "a static link by cc with pkg-config --static --libs ($libs) failed:"; head -n 20 "$work/c-driver.log"; exit 1; }
    check_linkage "$work/c-driver/ixo_example" static "$libdir"
    check_run "$work/c-driver/ixo_example"
  fi
}
