#!/usr/bin/env bash
# Downloads from https sources, with the server's certificate checked against the system's own
# trust store, through the launcher's own code (tests/net/https_client.cpp: one downloadFile).
#
# A throw-away certificate authority, made here with openssl, is trusted the way the system trusts
# any: in a private mount namespace a copy of the system's CA bundle with the test authority added
# is bind-mounted over /etc/ssl/certs/ca-certificates.crt. Debian's libcurl reads that file, and so
# does Wine's crypt32 when it builds the root store of a Windows program. nginx serves every case
# on one https port, each host name its own certificate (chosen by SNI; an address, which sends
# none, gets the default one), and plain http on a second port; /etc/hosts, mounted the same way,
# sends the names to 127.0.0.1.
#
# Usage: https_test.sh [--wine] <sorvan-https-client> <source dir>
#   --wine   the client is the Windows build: run under Wine (through scripts/wine-gtest.sh, which
#            runs again a process that Wine lost before it printed anything).
# As root, for the mount namespace: exit 77 (skipped) for anyone else.
set -euo pipefail

args=("$@")
wine=0
if [ "${1:-}" = --wine ]; then
  wine=1
  shift
fi
client=$1 source=$2

say() { printf '[https-test] %s\n' "$*"; }

# ---- outside: into a mount namespace of our own -------------------------------------------------
if [ -z "${SORVAN_HTTPS_INSIDE:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "not root: skipped (the system's trust store is replaced inside a private mount namespace)"
    exit 77
  fi
  # A chroot whose root is no mount point (a fresh system made with mmdebstrap, say) cannot make
  # its mounts private; shared, the bind mounts below would reach the host's mount namespace.
  if ! why=$(unshare --mount true 2>&1); then
    echo "no private mount namespace here ($why): skipped (the system's trust store is replaced inside one)"
    exit 77
  fi
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  rc=0
  SORVAN_HTTPS_INSIDE=$work unshare --mount bash "$0" "${args[@]}" || rc=$?
  exit "$rc"
fi

# ---- inside -------------------------------------------------------------------------------------
work=$SORVAN_HTTPS_INSIDE
source "$(dirname "$0")/processes.sh" # running, stop
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY
nginx_pid=
trap 'stop "$nginx_pid"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

names=(good.sorvan.test moved.sorvan.test untrusted.sorvan.test wrong.sorvan.test expired.sorvan.test
  revoked.sorvan.test offline.sorvan.test)

# The authorities and the server certificates of the cases, in $certs. The revoked one names its
# authority's revocation list, served at $1; the "offline" one names a list at $2, where nothing
# answers.
make_certificates() {
  local crl_url=$1 offline_url=$2 now
  now=$(date -u +%s)
  rm -rf "$certs"
  mkdir -p "$certs"
  stamp() { date -u -d "@$((now + $1 * 86400))" +%Y%m%d%H%M%SZ; }
  # sign NAME ISSUER FROM TO EXTENSION...: a P-256 key and its certificate, valid from day FROM to
  # day TO (today is 0), issued by ISSUER or by itself ("self"). Serials are random: Wine keeps
  # what it learnt of a certificate's revocation under its serial alone, across runs.
  sign() {
    local name=$1 issuer=$2 from=$3 to=$4 db=$certs/db-$1
    shift 4
    mkdir -p "$db"
    : >"$db/index"
    echo 01 >"$db/serial"
    echo 01 >"$db/crlnumber"
    {
      printf '[ca]\ndefault_ca = authority\n[authority]\ndatabase = %s/index\nserial = %s/serial\n' "$db" "$db"
      printf 'crlnumber = %s/crlnumber\nnew_certs_dir = %s\ndefault_md = sha256\ndefault_crl_days = 7\n' "$db" "$db"
      printf 'policy = policy\nx509_extensions = extensions\nunique_subject = no\n'
      printf '[policy]\ncommonName = supplied\n[extensions]\n'
      printf '%s\n' "$@"
    } >"$certs/$name.cnf"
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=Sorvan test $name" \
      -keyout "$certs/$name.key" -out "$certs/$name.csr" 2>"$certs/$name.log"
    if [ "$issuer" = self ]; then
      set -- -selfsign -keyfile "$certs/$name.key"
    else
      set -- -cert "$certs/$issuer.crt" -keyfile "$certs/$issuer.key"
    fi
    openssl ca -batch -notext -rand_serial -config "$certs/$name.cnf" "$@" -in "$certs/$name.csr" \
      -out "$certs/$name.crt" -startdate "$(stamp "$from")" -enddate "$(stamp "$to")" 2>>"$certs/$name.log" ||
      fail "openssl could not make $name: $(cat "$certs/$name.log")"
  }
  authority() {
    sign "$1" self -30 30 basicConstraints=critical,CA:TRUE keyUsage=critical,keyCertSign,cRLSign \
      subjectKeyIdentifier=hash
  }
  server() { # NAME ISSUER FROM TO SUBJECT-ALT-NAMES [EXTENSION...]
    local name=$1 issuer=$2 from=$3 to=$4 san=$5
    shift 5
    sign "$name" "$issuer" "$from" "$to" basicConstraints=critical,CA:FALSE keyUsage=critical,digitalSignature \
      extendedKeyUsage=serverAuth "subjectAltName=$san" authorityKeyIdentifier=keyid "$@"
  }
  authority trusted-ca
  authority unknown-ca
  server good trusted-ca -1 1 DNS:good.sorvan.test,DNS:moved.sorvan.test
  server address trusted-ca -1 1 IP:127.0.0.1
  server untrusted unknown-ca -1 1 DNS:untrusted.sorvan.test
  server othername trusted-ca -1 1 DNS:other.sorvan.test
  server expired trusted-ca -10 -1 DNS:expired.sorvan.test
  server revoked trusted-ca -1 1 DNS:revoked.sorvan.test "crlDistributionPoints=URI:$crl_url"
  server offline trusted-ca -1 1 DNS:offline.sorvan.test "crlDistributionPoints=URI:$offline_url"
  openssl ca -config "$certs/revoked.cnf" -cert "$certs/trusted-ca.crt" -keyfile "$certs/trusted-ca.key" \
    -revoke "$certs/revoked.crt" 2>>"$certs/revoked.log" || fail "openssl could not revoke: $(cat "$certs/revoked.log")"
  openssl ca -gencrl -config "$certs/revoked.cnf" -cert "$certs/trusted-ca.crt" -keyfile "$certs/trusted-ca.key" \
    -out "$certs/trusted-ca.crl.pem" 2>>"$certs/revoked.log" || fail "no revocation list: $(cat "$certs/revoked.log")"
  openssl crl -in "$certs/trusted-ca.crl.pem" -outform DER -out "$www/trusted-ca.crl"
}

# nginx on 127.0.0.1: https on $tls, one server per case chosen by SNI (the certificate for
# 127.0.0.1 also on 127.0.0.2, which it does not name); plain http on $plain.
# Each request is logged with the host it was for and the port it came in on.
write_nginx_conf() {
  site() { # server names, certificate, " default_server" or "", further lines
    printf '  server {\n    listen 127.0.0.1:%s ssl%s;\n    server_name %s;\n' "$tls" "$3" "$1"
    printf '    ssl_certificate %s/%s.crt;\n    ssl_certificate_key %s/%s.key;\n%s  }\n' "$certs" "$2" "$certs" "$2" "${4:-}"
  }
  {
    printf 'worker_processes 1;\nuser root root;\npid %s/nginx.pid;\nerror_log %s/nginx-error.log;\n' "$work" "$work"
    printf 'events { worker_connections 64; }\nhttp {\n'
    printf '  log_format cases "$host $server_port \\"$request\\" $status";\n'
    printf '  access_log %s/access.log cases;\n  root %s;\n' "$work" "$www"
    for t in client_body proxy fastcgi uwsgi scgi; do printf '  %s_temp_path %s/nginx-temp;\n' $t "$work"; done
    site _ address ' default_server' "    listen 127.0.0.2:$tls ssl default_server;
"
    site 'good.sorvan.test moved.sorvan.test' good '' \
      "    location = /to-http { return 302 http://good.sorvan.test:$plain/file.bin; }
    location = /to-https { return 302 https://moved.sorvan.test:$tls/file.bin; }
"
    site untrusted.sorvan.test untrusted ''
    site wrong.sorvan.test othername ''
    site expired.sorvan.test expired ''
    site revoked.sorvan.test revoked ''
    site offline.sorvan.test offline ''
    printf '  server {\n    listen 127.0.0.1:%s;\n' "$plain"
    printf '    location = /to-https { return 302 https://good.sorvan.test:%s/file.bin; }\n  }\n}\n' "$tls"
  } >"$work/nginx.conf"
}

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

certs=$work/certs www=$work/www out=$work/out
mkdir -p "$www" "$out" "$work/nginx-temp"
head -c $((1024 * 1024 + 17)) /dev/urandom >"$www/file.bin"
sha=$(sha256sum "$www/file.bin" | cut -d' ' -f1)

# Ports chosen at random and tried: another program may hold one (nginx then cannot listen).
for attempt in 1 2 3 4 5; do
  tls=$((20000 + RANDOM % 30000)) plain=$((tls + 1)) closed=$((tls + 2))
  ! listening "$tls" && ! listening "$plain" && ! listening "$closed" || continue
  make_certificates "http://good.sorvan.test:$plain/trusted-ca.crl" "http://127.0.0.1:$closed/trusted-ca.crl"
  write_nginx_conf
  nginx -p "$work" -c "$work/nginx.conf" -g 'daemon off;' </dev/null >"$work/nginx.out" 2>&1 &
  nginx_pid=$!
  for _ in $(seq 50); do
    listening "$tls" && listening "$plain" && break
    running "$nginx_pid" || break
    sleep 0.1
  done
  running "$nginx_pid" && listening "$tls" && listening "$plain" && break
  say "nginx could not serve on $tls and $plain (attempt $attempt): $(cat "$work/nginx.out" "$work/nginx-error.log" 2>/dev/null | tail -n 3)"
  stop "$nginx_pid"
  nginx_pid=
done
[ -n "$nginx_pid" ] || fail "nginx did not start"

# The system's trust store, with the test authority in it, and the names of the cases.
cat /etc/ssl/certs/ca-certificates.crt "$certs/trusted-ca.crt" >"$work/ca-certificates.crt"
mount --bind "$work/ca-certificates.crt" /etc/ssl/certs/ca-certificates.crt
cp /etc/hosts "$work/hosts"
echo "127.0.0.1 ${names[*]}" >>"$work/hosts"
mount --bind "$work/hosts" /etc/hosts

if ((wine)); then
  windows_out=$(winepath -w "$out")
  target_arg() { printf '%s\\%s' "$windows_out" "$1"; }
  run_client() { bash "$source/scripts/wine-gtest.sh" "$client" "$@"; }
  # Schannel is not asked here at all (Wine's checks nothing); the launcher's own check before
  # each request, by the system's chain engine, asks the authority's list and refuses it.
  revoked=certificate
else
  target_arg() { printf '%s/%s' "$out" "$1"; }
  run_client() { "$client" "$@"; }
  # Debian's libcurl with OpenSSL asks no authority about revocation.
  revoked=arrives
fi

# case               address                                       expected
table="
trusted              https://good.sorvan.test:$tls/file.bin       arrives
trusted-address      https://127.0.0.1:$tls/file.bin              arrives
other-address        https://127.0.0.2:$tls/file.bin              certificate
unknown-authority    https://untrusted.sorvan.test:$tls/file.bin  certificate
other-name           https://wrong.sorvan.test:$tls/file.bin      certificate
expired              https://expired.sorvan.test:$tls/file.bin    certificate
revoked              https://revoked.sorvan.test:$tls/file.bin    $revoked
revocation-unknown   https://offline.sorvan.test:$tls/file.bin    arrives
https-to-http        https://good.sorvan.test:$tls/to-http        downgrade
https-to-https       https://good.sorvan.test:$tls/to-https       arrives
http-to-https        http://good.sorvan.test:$plain/to-https      arrives
"

failures=0
results=()
while read -r name address expected; do
  [ -n "$name" ] || continue
  file=$name.bin
  rc=0
  run_client "$address" "$(target_arg "$file")" "$sha" </dev/null >"$work/$name.out" 2>"$work/$name.err" || rc=$?
  said=$(tr -d '\r' <"$work/$name.out")
  host=${address#*://}
  host=${host%%[:/]*}
  why=()
  case $expected in
    arrives)
      [ "$rc" -eq 0 ] && [ "$said" = ok ] || why+=("the client said: $said (status $rc)")
      [ -f "$out/$file" ] && [ "$(sha256sum <"$out/$file" | cut -d' ' -f1)" = "$sha" ] ||
        why+=("$file is not there with its digest")
      ;;
    certificate | downgrade)
      if [ "$expected" = certificate ]; then
        cause="the server's certificate is not accepted: "
        # Nothing was asked of a server whose certificate was refused.
        ! grep -q "^$host $tls \"GET " "$work/access.log" || why+=("$host was sent a request: $(grep "^$host " "$work/access.log")")
      else
        cause="a redirect from https to plain http is not followed (http://good.sorvan.test:$plain/file.bin)"
        ! grep -q "^good.sorvan.test $plain \"GET /file.bin" "$work/access.log" || why+=("the plain http address was asked")
      fi
      [ "$rc" -eq 1 ] || why+=("exit status $rc")
      case $said in
        "error unreachable"*": Get \"$address\": $cause"*) ;;
        *) why+=("the client said: $said") ;;
      esac
      ;;
  esac
  # A refused download leaves nothing behind, an accepted one only its file.
  left=$(cd "$out" && ls -A | grep -vx "$file" || true)
  [ -z "$left" ] || why+=("left in $out: $left")
  [ "$expected" = arrives ] || [ ! -e "$out/$file" ] || why+=("$file was put in place")
  if [ "${#why[@]}" -eq 0 ]; then
    results+=("$(printf '%-20s %-12s ok    %s' "$name" "$expected" "$said")")
  else
    failures=$((failures + 1))
    results+=("$(printf '%-20s %-12s FAIL  %s' "$name" "$expected" "$(IFS=';' && echo "${why[*]}")")")
    say "$name: the client's log:"
    sed 's/^/    /' "$work/$name.err"
  fi
  rm -f "$out/$file"
done <<<"$table"

# The revoked certificate's authority was asked for its list where revocation is checked.
if [ "$revoked" = certificate ] && ! grep -q "\"GET /trusted-ca.crl " "$work/access.log"; then
  failures=$((failures + 1))
  results+=("revocation list       never fetched")
fi

say "$( ((wine)) && echo "Windows build under Wine" || echo "Linux build"): case, expected, result, what the client said"
printf '  %s\n' "${results[@]}"
[ "$failures" -eq 0 ] || fail "$failures case(s) failed"
say "ok"
