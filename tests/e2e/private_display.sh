# Sourced by the window tests: runs the calling script again inside an Xvfb server of its own,
# and gives it a `fail` that also tells whether that display still answers.
#
#   source private_display.sh <log folder> <name> "$0" "$@"   (before anything else runs)

if [ -z "${SORVAN_PRIVATE_DISPLAY:-}" ]; then
  # A display of our own: another test's window must not lie under our pointer.
  export SORVAN_PRIVATE_DISPLAY=1
  # The server's own output is kept: if the display goes away mid-test, it tells why. -noreset:
  # by default the server resets when its last client leaves, and a client connecting during
  # that reset is refused ("Failed to open display"), as a launcher started right after another
  # closed was.
  mkdir -p "$1"
  export SORVAN_XVFB_LOG="$1/$2-xvfb.log"
  : >"$SORVAN_XVFB_LOG"
  script=$3
  shift 3
  exec xvfb-run -a -e "$SORVAN_XVFB_LOG" -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" bash "$script" "$@"
fi

fail() {
  echo "FAIL: $*" >&2
  # Whether our X server still answers, and what it said: a lost display is not the launcher's fault.
  echo "display $DISPLAY: $(xdotool getdisplaygeometry 2>&1)" >&2
  if [ -s "$SORVAN_XVFB_LOG" ]; then tail -n 20 "$SORVAN_XVFB_LOG" >&2; fi
  exit 1
}
