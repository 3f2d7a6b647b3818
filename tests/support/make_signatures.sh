#!/usr/bin/env bash
# Throw-away minisign keys and documents signed with them, made afresh by the real minisign tool
# every time the tests run (ctest runs this before the tests that read them, on Linux and for
# the Windows build alike):
#
#   make_signatures.sh <folder>
#
# a.key, b.key           two public keys, as `minisign -G` prints them
# server.json            a server information document, signed with key a: server.json.minisig
#                        (prehashed, minisign's default), server.json.legacy.minisig (legacy),
#                        server.json.b.minisig (key b)
# server.json.b2         the 64-byte BLAKE2b of server.json, which its prehashed signature signs
# other.json             another document, signed with key a (other.json.minisig)
# patch/manifest.json    a manifest of patch/data/signed.bin, signed with key a
# stamped/<when>/        server.json and manifest.json (of stamped/patch/data/<when>.bin), signed
#                        with key a at fixed times given with -t, as minisign writes its default
#                        trusted comment: "old" at 1700000000, "new" at 1700086400, "same-time" at
#                        1700086400 with other content, "custom" with an operator's own comment
#                        (no timestamp, no file name)
set -euo pipefail

out=$1
command -v minisign >/dev/null || { echo "minisign is missing: run scripts/setup.sh" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out/patch/data"
cd "$out"

for k in a b; do
  minisign -G -W -p "$k.pub" -s "$k.sec" >/dev/null
  tail -n 1 "$k.pub" >"$k.key"
done

printf '{"ip":"10.0.0.7","port":2000,"announcement":"서명된 공지\\n오늘 밤"}\n' >server.json
printf '{"ip":"10.6.6.6","port":2000,"announcement":"다른 문서"}\n' >other.json
head -c 3000 /dev/urandom >patch/data/signed.bin
printf '{"version":"signed","files":[{"path":"data/signed.bin","sha256":"%s","size":%d}]}\n' \
  "$(sha256sum patch/data/signed.bin | cut -d' ' -f1)" "$(stat -c %s patch/data/signed.bin)" >patch/manifest.json

sign() { minisign -S -s "$@" >/dev/null; }
sign a.sec -m server.json other.json patch/manifest.json
sign a.sec -l -m server.json -x server.json.legacy.minisig
sign b.sec -m server.json -x server.json.b.minisig

mkdir -p stamped/patch/data
stamped() { # when trusted-comment-or-time
  local when=$1 comment=$2 n
  [[ $comment =~ ^[0-9]+$ ]] && comment=$'timestamp:'"$comment"$'\tfile:NAME\thashed'
  mkdir -p "stamped/$when"
  printf '%s contents\n' "$when" >"stamped/patch/data/$when.bin"
  n=$(printf '%s' "$when" | wc -c)
  printf '{"ip":"10.0.%d.1","port":2000,"announcement":"%s"}\n' "$n" "$when" >"stamped/$when/server.json"
  printf '{"version":"%s","files":[{"path":"data/%s.bin","sha256":"%s","size":%d}]}\n' "$when" "$when" \
    "$(sha256sum "stamped/patch/data/$when.bin" | cut -d' ' -f1)" "$(stat -c %s "stamped/patch/data/$when.bin")" \
    >"stamped/$when/manifest.json"
  for doc in server.json manifest.json; do
    minisign -S -s a.sec -m "stamped/$when/$doc" -t "${comment//NAME/$doc}" >/dev/null
  done
}
stamped old 1700000000
stamped new 1700086400
stamped same-time 1700086400
stamped custom "signed by the operator"

printf "$(b2sum -l 512 server.json | cut -c1-128 | sed 's/../\\x&/g')" >server.json.b2
rm -f a.sec b.sec
