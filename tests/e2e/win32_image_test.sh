#!/usr/bin/env bash
# Checks the cross-built executables as files: the launcher is a 64-bit GUI program, the manifest
# tool a console one; both import system DLLs only (everything else is linked in statically); the
# launcher carries its icon groups (file icon 1 and GLFW_ICON) over one 256 x 256 PNG image, a
# version record and a manifest.
#
# Usage: win32_image_test.sh <sorvan-launcher.exe> <sorvan-manifest.exe>
set -u
launcher=$1
tool=$2
status=0
fail() { echo "FAIL: $*"; status=1; }

case "$(file -b "$launcher")" in
  "PE32+ executable (GUI) x86-64"*) ;;
  *) fail "launcher: $(file -b "$launcher")" ;;
esac
case "$(file -b "$tool")" in
  "PE32+ executable (console) x86-64"*) ;;
  *) fail "manifest tool: $(file -b "$tool")" ;;
esac

# DLLs that every Windows installation has.
system_dlls=" advapi32 bcrypt comdlg32 crypt32 dwmapi gdi32 imm32 iphlpapi kernel32 msvcrt ntdll
  ole32 oleaut32 opengl32 secur32 setupapi shcore shell32 shlwapi user32 userenv uxtheme version
  winmm ws2_32 "
for exe in "$launcher" "$tool"; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/{print tolower($3)}' | sed 's/\.dll$//' | sort -u)
  [ -n "$dlls" ] || fail "$(basename "$exe"): no import table found"
  for d in $dlls; do
    case "$system_dlls" in
      *" $d "*) ;;
      *) fail "$(basename "$exe") imports $d.dll, which Windows does not ship" ;;
    esac
  done
  echo "$(basename "$exe") imports: $(echo $dlls)"
done

resources=$(wrestool -l "$launcher")
for want in "--type=3 --name=1 " "--type=14 --name=1 " "--type=14 --name='GLFW_ICON' " "--type=16 --name=1 " \
  "--type=24 --name=1 "; do
  grep -qF -- "$want" <<<"$resources" || fail "launcher lacks the resource $want"
done
images=$(grep -c -- '--type=3 ' <<<"$resources")
[ "$images" -eq 1 ] || fail "launcher has $images icon images, not one"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
wrestool -x --raw -t3 -n1 "$launcher" -o "$work/image"
case "$(file -b "$work/image")" in
  "PNG image data, 256 x 256,"*) ;;
  *) fail "the icon image is $(file -b "$work/image")" ;;
esac
# Both groups point at that image, and name it 256 x 256.
for group in 1 GLFW_ICON; do
  wrestool -x --raw -t14 -n"$group" "$launcher" -o "$work/group"
  entry=$(od -An -tx1 -j6 -N2 "$work/group" | tr -d ' ')
  id=$(od -An -tu2 -j18 -N2 "$work/group" | tr -d ' ')
  [ "$entry" = "0000" ] && [ "$id" = "1" ] || fail "icon group $group: size bytes $entry, image $id"
done

[ "$status" -eq 0 ] && echo "PE images, imports and icon resources as expected"
exit "$status"
