#!/usr/bin/env bash
# Screenshots of the desktop client. Starts a virtual display (Xvfb) with a
# tray host (trayer), a local session server and two desktop clients; the
# first shares a folder, the second downloads it; every window on the way is
# saved as a PNG: Quick Start, Create share, Share registered, Uploads,
# Downloading share, Downloads during and after the transfer, About.
#
#   scripts/screenshots.sh [OUTPUT_FOLDER]      (default: docs/screenshots)
#
# QRV_BUILD_DIR names the build folder (default: build); the programs
# quorvane and quorvane-server are built there when missing. Needs xvfb,
# trayer, xdotool and imagemagick (scripts/install-deps.sh installs them).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/docs/screenshots}")
build=$(realpath -m "${QRV_BUILD_DIR:-$root/build}")

for tool in Xvfb trayer xdotool import; do
    command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done
if [[ ! -x $build/src/gui/quorvane || ! -x $build/src/server/quorvane-server ]]; then
    [[ -f $build/build.ninja || -f $build/Makefile ]] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$build" --target quorvane quorvane-server -j2
fi
client_bin=$build/src/gui/quorvane
server_bin=$build/src/server/quorvane-server

work=$(mktemp -d /tmp/qrv-screenshots.XXXXXX)
pids=()
cleanup() {
    local pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$out"

step() { echo "screenshots: $*" >&2; }
fail() {
    echo "screenshots: $*" >&2
    import -window root "$out/failure.png" 2>/dev/null || true
    xdotool search --onlyvisible --name . 2>/dev/null | while read -r w; do echo "  window $w: $(xdotool getwindowname "$w")" >&2; done
    for log in "$work"/*.log; do echo "--- $log" >&2; tail -n 20 "$log" >&2; done
    exit 1
}

# --- the display and its tray ---------------------------------------------
display=99
while [[ -e /tmp/.X$display-lock || -e /tmp/.X11-unix/X$display ]]; do display=$((display + 1)); done
export DISPLAY=:$display
Xvfb "$DISPLAY" -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
xdotool getdisplaygeometry >/dev/null 2>&1 || fail "Xvfb did not start"
trayer --edge bottom --align right --widthtype request --height 28 --iconspacing 4 \
    --transparent false --tint 0xd8d8d8 --SetDockType true >"$work/trayer.log" 2>&1 &
pids+=($!)
sleep 1

# --- the server -------------------------------------------------------------
"$server_bin" --listen 127.0.0.1:0 --db "$work/server.db" 2>"$work/server.log" &
pids+=($!)
port=
for _ in $(seq 100); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/server.log" | head -n1)
    [[ -n $port ]] && break
    sleep 0.1
done
[[ -n $port ]] || fail "the server did not start: $(cat "$work/server.log")"

# --- what is shared ---------------------------------------------------------
shared="$work/Holiday photos"
mkdir -p "$shared/day 1" "$shared/day 2"
head -c 180000 /dev/urandom >"$shared/day 1/beach.jpg"
head -c 240000 /dev/urandom >"$shared/day 1/harbour.jpg"
head -c 95000 /dev/urandom >"$shared/day 2/market.jpg"
echo "Pictures of our holiday." >"$shared/notes.txt"
# Large enough that the Downloads window can be caught in the middle of it;
# sparse, so that making it costs nothing.
truncate -s 1G "$shared/day 2/video.mkv"
target="$work/Downloads"
mkdir -p "$target"

# --- helpers ----------------------------------------------------------------
start_client() { # name: sets client_pid
    mkdir -p "$work/$1"
    QUORVANE_HOME="$work/$1" QUORVANE_SERVER="127.0.0.1:$port" "$client_bin" >"$work/$1.log" 2>&1 &
    client_pid=$!
    pids+=("$client_pid")
}
# The visible window of `pid` whose title is exactly `title`; found twice
# in a row, since a window that has just appeared may still be replaced.
window_of() { # pid title
    local id last=
    for _ in $(seq 150); do
        id=$(xdotool search --all --onlyvisible --pid "$1" --name "^$2\$" 2>/dev/null | tail -n1 || true)
        [[ -n $id && $id == "$last" ]] && { echo "$id"; return; }
        last=$id
        sleep 0.3
    done
    fail "no window \"$2\""
}
# The tray icon of `pid`: its smallest visible window.
tray_of() {
    local id best= area best_area=
    for id in $(xdotool search --all --onlyvisible --pid "$1" --name "" 2>/dev/null); do
        eval "$(xdotool getwindowgeometry --shell "$id")"
        area=$((WIDTH * HEIGHT))
        if [[ $WIDTH -le 64 && ( -z $best_area || $area -lt $best_area ) ]]; then best=$id; best_area=$area; fi
    done
    [[ -n $best ]] || fail "no tray icon"
    echo "$best"
}
# Opens the `n`th command of a client's tray menu (1 Quick wizard, 2 Uploads, 3 Downloads, 4 About).
tray_command() { # pid n
    local tray
    tray=$(tray_of "$1")
    xdotool mousemove --window "$tray" 6 6 click 3
    sleep 0.6
    for _ in $(seq "$2"); do xdotool key Down; sleep 0.1; done
    xdotool key Return
    sleep 0.6
}
# Dialog units of a window: its size in pixels over its size in units.
units_of() { # window width-units height-units -> sets ux uy (pixels per 100 units)
    eval "$(xdotool getwindowgeometry --shell "$1")"
    ux=$((WIDTH * 100 / $2))
    uy=$((HEIGHT * 100 / $3))
}
# Clicks the middle of a control given in dialog units.
click_units() { # window x y w h [pixels further down]
    xdotool mousemove --window "$1" $((($2 * 2 + $4) * ux / 200)) $((($3 * 2 + $5) * uy / 200 + ${6:-0})) click 1
    sleep 0.4
}
place() { # window x y
    xdotool windowmove "$1" "$2" "$3"
    xdotool windowraise "$1"
    sleep 0.3
}
focus() { xdotool windowraise "$1"; xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"; sleep 0.2; }
shot() { # window name
    xdotool windowraise "$1"
    sleep 0.5
    for _ in 1 2 3 4 5 6; do
        import -window "$1" "$out/$2.png" 2>/dev/null && { step "saved $out/$2.png"; return; }
        sleep 0.5
    done
    fail "could not take $2 of window $1"
}
# Picks `folder` in a folder browser: the typed path is read at once.
choose_folder() { # title folder
    local dialog
    dialog=$(window_of "$owner" "$1")
    place "$dialog" 300 120
    focus "$dialog"
    xdotool key ctrl+a
    xdotool type --delay 2 "$2"
    xdotool key Return
    sleep 0.8
}

# --- the sharing client -----------------------------------------------------
step "starting the clients against 127.0.0.1:$port on $DISPLAY"
start_client sharer
sharer=$client_pid
quick=$(window_of "$sharer" "Quorvane Quick Start")
start_client downloader
downloader=$client_pid
window_of "$downloader" "Quorvane Quick Start" >/dev/null
place "$quick" 40 40
shot "$quick" quick-start

units_of "$quick" 290 125
owner=$sharer
click_units "$quick" 7 47 34 32               # Upload
create=$(window_of "$sharer" "Create share in two steps")
place "$create" 40 40
units_of "$create" 290 186
click_units "$create" 258 45 27 25            # AddDir
choose_folder "Select directory for adding to upload" "$shared"
shot "$create" create-share

click_units "$create" 5 167 50 14             # Register
notice=$(window_of "$sharer" "Information")
place "$notice" 80 80
shot "$notice" share-registered
# The identifier goes to the clipboard, from where the other client pastes it.
units_of "$notice" 204 147
click_units "$notice" 7 27 142 14
xdotool key ctrl+a ctrl+c
sleep 0.3
focus "$notice"
xdotool key Return
sleep 0.5

tray_command "$sharer" 2                      # Uploads ...
uploads=$(window_of "$sharer" "Uploads")
place "$uploads" 40 40
units_of "$uploads" 315 183
click_units "$uploads" 5 15 100 10            # the first share: its files
shot "$uploads" uploads

# --- the downloading client -------------------------------------------------
xdotool windowunmap "$uploads" 2>/dev/null || true
owner=$downloader
quick_b=$(window_of "$downloader" "Quorvane Quick Start")
xdotool windowunmap "$quick_b" 2>/dev/null || true
tray_command "$downloader" 3                  # Downloads ...
downloads=$(window_of "$downloader" "Downloads")
place "$downloads" 560 40
units_of "$downloads" 315 183
# A bigger window shows the whole target folder.
xdotool windowsize "$downloads" $((WIDTH + 140)) $((HEIGHT + 40))
sleep 0.3
click_units "$downloads" 5 153 27 25 40       # Create, moved down with the bottom edge
share_dialog=$(window_of "$downloader" "Downloading share")
place "$share_dialog" 600 120
focus "$share_dialog"
xdotool key ctrl+v
sleep 0.3
shot "$share_dialog" downloading-share
xdotool key Return
choose_folder "Select the folder for download" "$target"

# Mid-transfer: the progress of the download and of its files.
for _ in $(seq 100); do
    [[ -e "$target/Holiday photos/day 2/video.mkv" ]] && break
    sleep 0.1
done
sleep 1
click_units "$downloads" 5 28 130 10          # the download (below the header): its files
sleep 0.4
shot "$downloads" downloads-during

# After the transfer.
want=$(du -s --apparent-size --block-size=1 "$shared" | cut -f1)
for _ in $(seq 600); do
    have=$(du -s --apparent-size --block-size=1 "$target/Holiday photos" 2>/dev/null | cut -f1 || echo 0)
    [[ $have -ge $want ]] && break
    sleep 0.5
done
sleep 2
click_units "$downloads" 5 28 130 10
sleep 0.4
shot "$downloads" downloads-after

tray_command "$sharer" 4                      # About ...
about=$(window_of "$sharer" "About Quorvane")
place "$about" 120 120
shot "$about" about

step "done: $(ls "$out" | tr '\n' ' ')"
