# Sourced first by every script in scripts/: strict mode, a report of the step that failed, and
# the Debian package installer that both setup scripts use.
set -Eeuo pipefail

# No script may end without saying where: a failed command names its script, line and text.
# -E carries the trap into functions and subshells, so the innermost failure is the first line.
sorvan_report_failure() {
  printf '%s: line %s: command failed (status %s): %s\n' "$1" "$2" "$3" "$4" >&2
}
trap 'sorvan_report_failure "${BASH_SOURCE[0]##*/}" "$LINENO" "$?" "$BASH_COMMAND"' ERR

sorvan_sudo=()
[ "$(id -u)" -eq 0 ] || sorvan_sudo=(sudo)
sorvan_apt=(apt-get -o DPkg::Lock::Timeout=900 -o Acquire::Retries=3)
sorvan_apt_updated=0

# Refreshes the package lists, once per run.
sorvan_apt_update() {
  if [ "$sorvan_apt_updated" -eq 0 ]; then
    echo "refreshing the package lists" >&2
    DEBIAN_FRONTEND=noninteractive "${sorvan_sudo[@]}" "${sorvan_apt[@]}" update -qq
    sorvan_apt_updated=1
  fi
}

# Prints each of the named packages that is not installed, one per line. dpkg-query fails for a
# package this system has never heard of: that package is missing, not an error.
sorvan_missing_packages() {
  local p status
  for p in "$@"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) || status=
    [ "$status" = "install ok installed" ] || printf '%s\n' "$p"
  done
}

# Installs the named packages that are missing; nothing happens when all are there.
# SORVAN_SETUP_DRY_RUN=1 only prints "would install: ..." for them.
sorvan_install_packages() {
  local missing log
  mapfile -t missing < <(sorvan_missing_packages "$@")
  ((${#missing[@]})) || return 0
  if [ "${SORVAN_SETUP_DRY_RUN:-0}" = 1 ]; then
    echo "would install: ${missing[*]}"
    return 0
  fi
  sorvan_apt_update
  echo "installing ${missing[*]}" >&2
  log=$(mktemp)
  if ! DEBIAN_FRONTEND=noninteractive "${sorvan_sudo[@]}" "${sorvan_apt[@]}" install -y -qq \
    --no-install-recommends "${missing[@]}" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    rm -f "$log"
    echo "installing ${missing[*]} failed" >&2
    return 1
  fi
  rm -f "$log"
}
