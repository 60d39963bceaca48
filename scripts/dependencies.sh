# The dependency check of scripts/test.sh and scripts/windows.sh, sourced by both. The caller
# sets `dependencies` (what it is | "command NAME" or "files PATTERN..." below IXO_PROBE_ROOT
# | the Debian packages that give it), `dependency_script` (its own name),
# `dependency_title` (what is missing) and `dependency_advice` (the words before "and run").
probe_root="${IXO_PROBE_ROOT:-}"

present() {  # "command NAME" or "files PATTERN...": found
  local kind="$1" pattern file
  shift
  if [ "$kind" = command ]; then
    command -v "$1" >/dev/null
    return
  fi
  for pattern in "$@"; do
    for file in "$probe_root"/$pattern; do [ -e "$file" ] && return 0; done
  done
  return 1
}

missing=()
missing_packages=()
find_missing() {
  local entry what probe packages
  missing=()
  missing_packages=()
  for entry in "${dependencies[@]}"; do
    IFS='|' read -r what probe packages <<<"$entry"
    # shellcheck disable=SC2086 # the probe is a kind and its words
    if ! present $probe; then
      missing+=("$what: Debian package ${packages// /, }")
      read -ra packages <<<"$packages"
      missing_packages+=("${packages[@]}")
    fi
  done
}

report_missing() {  # $1: why nothing (more) was installed
  {
    echo "$dependency_script: $dependency_title:"
    printf '  %s\n' "${missing[@]}"
    echo "$1 Install them with"
    echo "  sudo apt-get install ${missing_packages[*]}"
    echo "${dependency_advice}and run $dependency_script again."
  } >&2
  exit 1
}

# Installs what is missing with apt-get as root; else names it and ends with status 1.
see_to_dependencies() {
  find_missing
  [ ${#missing[@]} -gt 0 ] || return 0
  if ! command -v apt-get >/dev/null; then
    report_missing "apt-get was not found: nothing was installed."
  elif [ "$(id -u)" != 0 ]; then
    report_missing "Not root: nothing was installed."
  fi
  echo "$dependency_script: installing ${missing_packages[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing_packages[@]}"
  find_missing
  [ ${#missing[@]} -eq 0 ] || report_missing "apt-get install ran, yet these are still missing."
}
