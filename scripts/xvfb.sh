# Sourced (sh or bash) by every script that needs a virtual X screen of its own: nothing then
# depends on, or disturbs, the user's desktop. Xvfb takes the first display number that is free
# and names it once it is ready, so runs side by side never collide.
#   xvfb_start FOLDER [SIZE]     SIZE: WIDTHxHEIGHTxDEPTH, 1280x1024x24 unless given
# Starts the server (its log in FOLDER/xvfb.log), sets xvfb_pid, exports DISPLAY and unsets
# WAYLAND_DISPLAY. Returns non-zero, having said why, when no screen came up; the caller ends
# the server (kill "$xvfb_pid").
xvfb_start() {
  _xvfb_dir=$1
  command -v Xvfb >/dev/null || {
    echo "Xvfb is missing (Debian's xvfb; scripts/install-deps.sh installs it)" >&2
    return 1
  }
  Xvfb -displayfd 3 -screen 0 "${2:-1280x1024x24}" -nolisten tcp \
    3>"$_xvfb_dir/display" 2>"$_xvfb_dir/xvfb.log" &
  xvfb_pid=$!
  # A generous minute: a loaded machine; the wait ends as soon as the display is named.
  _xvfb_tries=0
  until [ -s "$_xvfb_dir/display" ]; do
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
      echo "Xvfb did not start:" >&2
      cat "$_xvfb_dir/xvfb.log" >&2
      return 1
    fi
    _xvfb_tries=$((_xvfb_tries + 1))
    if [ "$_xvfb_tries" -gt 600 ]; then
      echo "Xvfb named no display within a minute" >&2
      return 1
    fi
    sleep 0.1
  done
  DISPLAY=":$(head -n1 "$_xvfb_dir/display")"
  export DISPLAY
  unset WAYLAND_DISPLAY
}
