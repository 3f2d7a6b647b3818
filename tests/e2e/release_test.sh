#!/usr/bin/env bash
# The operators' release, end to end, as the README gives it: scripts/release.sh with a signing key
# (a throw-away one made here), then dist/ must hold the four programs and a SHA256SUMS that
# verifies. Then, in a private network and mount namespace where the release's host name means
# 127.0.0.1, a local launcher server answers on port 8088 with a signed server.json: the Windows
# launcher under Wine and the Linux launcher must each fetch their announcement from it by that
# name, and both manifest tools must write the same manifest.
#
# Two ways to run it:
#   (default)    release.sh in two fresh clones of the committed HEAD, in different folders (one
#                with a blank in its path), with the same options: every file of dist/ must also be
#                byte-identical. Two full release builds: about ten minutes on two cores.
#   --in-place   release.sh once, in this working tree (dist/ and build-release/ here), as an
#                operator runs it; what the test command runs (uncommitted changes included).
#
# Usage (as root, from anywhere): bash tests/e2e/release_test.sh [--in-place] [--host NAME] [--keep]
# Screenshots and dist/ stay in out/release-test/.
set -Eeuo pipefail
script=$(realpath "$0")
trap 'echo "[release-test] ${BASH_SOURCE[0]}:$LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR

host=launcher.example.net keep=0 in_place=0
while (($#)); do
  case $1 in
    --host) host=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --in-place) in_place=1; shift ;;
    *) echo "usage: $0 [--in-place] [--host NAME] [--keep]" >&2; exit 2 ;;
  esac
done
chat=https://open.kakao.com/o/release-test

say() { printf '[release-test] %s\n' "$*" >&2; }
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "run as root: the host name is mapped in a private mount namespace"

# ---- inside the private namespaces: the release's launchers against a local server -------------
if [ -n "${SORVAN_RELEASE_INSIDE:-}" ]; then
  dist=$SORVAN_RELEASE_INSIDE out=$SORVAN_RELEASE_OUT work=$(mktemp -d)
  server= pid=
  stop() { [ -n "$1" ] || return 0; kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }
  trap 'stop "$pid"; stop "$server"; wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
  unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY
  ip link set lo up
  getent hosts "$host" | grep -q '^127\.0\.0\.1 ' || fail "$host does not resolve to 127.0.0.1 here"

  mkdir -p "$work/www/patch/data" "$work/install" "$work/linux"
  printf '{"ip": "127.0.0.1", "port": 2000, "announcement": "릴리스 확인\\n%s"}\n' "$host" >"$work/www/server.json"
  # Signed as the operator signs it: the release takes no unsigned document.
  minisign -S -s "$SORVAN_RELEASE_KEY" -m "$work/www/server.json" >/dev/null
  printf 'patch file\n' >"$work/www/patch/data/a.pak"
  # Logs every request with the Host header it came with.
  python3 -u - "$work/www" >"$work/server.log" 2>&1 <<'PY' &
import functools, http.server, sys
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, fmt, *args):
        print("%s %s host=%s" % (self.command, self.path, self.headers.get("Host")), flush=True)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 8088), functools.partial(Handler, directory=sys.argv[1]))
print("ready", flush=True)
server.serve_forever()
PY
  server=$!
  for _ in $(seq 100); do grep -q ready "$work/server.log" && break; sleep 0.1; done

  # Both manifest tools describe the same folder alike.
  "$dist/sorvan-manifest" "$work/www/patch" --version r --output "$work/linux.json"
  export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
  mkdir -p "$WINEPREFIX"
  wineserver -p 900 </dev/null >/dev/null 2>&1 || true
  wineboot -i </dev/null >/dev/null 2>&1 || true
  wine "$dist/sorvan-manifest.exe" "$(winepath -w "$work/www/patch")" --version r --output "$(winepath -w "$work/win.json")" \
    </dev/null >/dev/null 2>&1
  cmp "$work/linux.json" "$work/win.json" || fail "the two manifest tools disagree"
  say "both manifest tools: $(cat "$work/linux.json")"

  announced() { # launcher command...: started in its own folder; waits for its request by name
    local before shot=$1
    shift
    before=$(grep -c "GET /server.json host=$host:8088" "$work/server.log" || true)
    "$@" </dev/null >>"$work/launcher.log" 2>&1 &
    pid=$!
    for _ in $(seq 120); do
      [ "$(grep -c "GET /server.json host=$host:8088" "$work/server.log" || true)" -gt "$before" ] && break
      kill -0 "$pid" 2>/dev/null || fail "$* ended: $(cat "$work/launcher.log")"
      sleep 0.5
    done
    [ "$(grep -c "GET /server.json host=$host:8088" "$work/server.log" || true)" -gt "$before" ] ||
      fail "$* did not ask http://$host:8088/server.json; the server saw: $(cat "$work/server.log")"
    sleep 3 # the announcement on the status line
    import -window root "$out/$shot" 2>/dev/null || true
    stop "$pid"
    pid=
  }
  cp "$dist/sorvan-launcher.exe" "$work/install/"
  announced release-windows.png wine "$work/install/sorvan-launcher.exe"
  say "the Windows launcher asked http://$host:8088/server.json"
  cp "$dist/sorvan-launcher" "$work/linux/"
  announced release-linux.png "$work/linux/sorvan-launcher"
  say "the Linux launcher asked http://$host:8088/server.json"
  exit 0
fi

# ---- the release(s) ---------------------------------------------------------------------------
repo=$(git -C "$(dirname "$script")" rev-parse --show-toplevel)
cd "$repo"
out=$repo/out/release-test
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d /tmp/sorvan-release-XXXXXX)
((keep)) || trap 'rm -rf "$work"' EXIT

# The operator's key pair, made as the README says (minisign -G), without a password.
minisign -G -W -p "$work/release.pub" -s "$work/release.key" >/dev/null
key=$(tail -n 1 "$work/release.pub")

release() { # folder: release.sh there, its output kept beside the work folder
  local t0=$SECONDS
  say "release in $1"
  (cd "$1" && bash scripts/release.sh --host "$host" --chat-url "$chat" --public-key "$key" >"$work/release.log" 2>&1) ||
    { tail -n 30 "$work/release.log" >&2; fail "release.sh failed in $1"; }
  say "  $((SECONDS - t0)) s"
}
check_dist() { # dist folder: the four programs and their sums, nothing else
  [ "$(cd "$1" && ls | tr '\n' ' ')" = "SHA256SUMS sorvan-launcher sorvan-launcher.exe sorvan-manifest sorvan-manifest.exe " ] ||
    fail "dist/ holds: $(ls "$1")"
  (cd "$1" && sha256sum -c SHA256SUMS) >&2 || fail "SHA256SUMS does not verify"
}

if ((in_place)); then
  release "$repo"
  check_dist "$repo/dist"
  cp -r "$repo/dist" "$out/dist"
else
  commit=$(git rev-parse HEAD)
  [ -z "$(git status --porcelain --untracked-files=no)" ] || say "uncommitted changes are not part of the clones"
  first=$work/first second="$work/another place/sorvan"
  for clone in "$first" "$second"; do
    git clone -q --no-checkout "$repo" "$clone"
    git -C "$clone" checkout -q "$commit"
  done
  for clone in "$first" "$second"; do release "$clone"; done
  check_dist "$first/dist"
  for f in $(ls "$first/dist"); do
    cmp "$first/dist/$f" "$second/dist/$f" || fail "$f differs between the two clones"
    say "identical: $f ($(stat -c %s "$first/dist/$f") bytes)"
  done
  for f in $(ls "$first/dist"); do
    for clone in "$first" "$second"; do
      if grep -aq -- "$clone" "$first/dist/$f"; then fail "$f names the folder $clone"; fi
    done
  done
  cp -r "$first/dist" "$out/dist"
fi

# A chroot whose root is no mount point (a fresh system made with mmdebstrap, say) cannot make a
# private mount namespace, where the host name is mapped: there the release is checked up to here.
if ! why=$(unshare --net --mount true 2>&1); then
  say "skipped: the launchers against a local server named $host (no private mount namespace here: $why)"
  say "ok: dist/ holds the four programs, SHA256SUMS verifies"
  exit 0
fi
say "the launchers against a local server named $host"
cp /etc/hosts "$work/hosts"
echo "127.0.0.1 $host" >>"$work/hosts"
SORVAN_RELEASE_INSIDE=$out/dist SORVAN_RELEASE_OUT=$out SORVAN_RELEASE_KEY=$work/release.key \
  unshare --net --mount bash -c '
    set -e
    mount --bind "$2" /etc/hosts
    exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "$0" --host "$1"' "$script" "$host" "$work/hosts" ||
  fail "the launchers did not reach $host"
if ((in_place)); then
  say "ok: dist/ holds the four programs, SHA256SUMS verifies, both launchers asked $host (screenshots in $out)"
else
  say "ok: the two releases are identical, SHA256SUMS verifies, both launchers asked $host (screenshots in $out)"
fi
