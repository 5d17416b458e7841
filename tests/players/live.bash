# Helpers of the players' tests of the live interface: its host, and how players are judged there.
# Sourced, not run.
. "${KOVA_SOURCE_DIR:?}/tests/players/host.bash"
host_program=${KOVA_BUILD_DIR:?}/kova_clip_host
[[ -n ${KOVA_EMULATOR-} ]] || host_runner=() # its lines come out as they are
streams=1
login='viewer:open%20sesame'

# start_live_host [option]...: the sample clips, or those in clip_h264 and clip_aac, on a free port.
# The options are the host's; see tests/players/clip_host/clip_host.c.
start_live_host() {
    [[ -x $host_program ]] || fail "$host_program is not built"
    start_server '' live_host_is_ready \
        "${host_runner[@]}" "$host_program" -p PORT "$@" "$clip_h264" "$clip_aac"
}

live_host_is_ready() { (($(grep -c '^ready$' "$work/host.log") == streams)); }

# with_login: gives the host a stream of its own for $login, and its address in private_url
with_login() {
    printf 'somebody:else\nviewer:open sesame\n' >"$work/users"
    streams=2
    start_live_host -u "$work/users" "$@"
    private_url=rtsp://$login@127.0.0.1:$port/private
    wrong_url=rtsp://viewer:sesame@127.0.0.1:$port/private
}

figures_are() { grep '^players ' "$work/host.log" | tail -1 | grep -q "^$1"; }

# await_gone: until no player has left anything behind
await_gone() {
    local come went
    await 5 figures_are 'players 0, sessions 0, connections 0,' ||
        fail "left behind: $(grep '^players ' "$work/host.log" | tail -1)"
    come=$(grep -c '^came ' "$work/host.log")
    went=$(grep -c '^went ' "$work/host.log")
    ((come == went)) || fail "$come players came, and $went went"
    ! grep '^overflow' "$work/host.log" || fail "a player got less than all"
}

# All players came by the transport that they were told, and took their leave.
all_said_goodbye() {
    ! grep '^went' "$work/host.log" | grep -v ' teardown$' || fail "a player did not say TEARDOWN"
    ! grep '^came' "$work/host.log" | grep -v " $1\$" || fail "a player did not come by $1"
}

# record_live <name> <transport> <seconds> <address> [ffmpeg option]...: decodes picture and sound,
# and keeps the picture and the sound's packets as they came
record_live() {
    local name=$1 transport=$2 seconds=$3 address=$4
    shift 4
    timeout 60 ffmpeg -nostdin -xerror -v error -rtsp_transport "$transport" "$@" -i "$address" \
        -t "$seconds" -map 0:v -map 0:a -fps_mode passthrough -f framecrc -y "$work/$name.frames" \
        -t "$seconds" -map 0:v -c copy -copyinkf -f h264 -y "$work/$name.h264" \
        -t "$seconds" -map 0:a -c copy -f framecrc -y "$work/$name.sound" \
        2>"$work/$name.err" </dev/null
}

complaints() { grep -hv '^/GstP' "$work"/*.err | tail -20; }

# players_end: waits for all in pids; each must succeed
players_end() {
    local pid
    for pid in "${pids[@]}"; do
        wait "$pid" || fail "a player's status was $?: $(complaints)"
    done
    pids=()
}

# judge_live <name> <seconds> [sound rate] [fps]: no message, every time one step behind the one
# before it, and as many frames as that time has. FFmpeg gives the first picture no time of its own.
# Sound may be off by one sample behind a sender report, whose two times it rounds.
judge_live() {
    judge "$1"
    awk -F ', *' -v name="$1" -v seconds="$2" -v rate="${3:-48000}" -v fps="${4:-25}" '
        /^[01],/ {
            if (++count[$1] > 2 && $2 - last[$1] != step[$1]) {
                print "track " $1 ", frame " count[$1] ": a step of " $2 - last[$1]
                bad = bad || $1 == 0 || $2 - last[$1] - 1024 > 1 || $2 - last[$1] - 1024 < -1
                rounded++
            }
            last[$1] = $2
        }
        BEGIN { step[0] = 1; step[1] = 1024 }
        END {
            printf "%s: %d pictures, %d sound frames\n", name, count[0], count[1]
            exit bad || rounded > 2 || count[0] < fps * (seconds - 1.5) || count[0] > fps * seconds + 3 ||
                count[1] < rate / 1024 * (seconds - 1) || count[1] > rate / 1024 * seconds + 5
        }' "$work/$1.frames" || fail "$1 has gaps, or not as much as that time has"
}

# judge_bytes <name> <units>: the picture is what was pushed, from a key frame on
judge_bytes() {
    python3 "$players/compare_h264.py" "$clip_h264" "$work/$1.h264" "$2" ||
        fail "$1: other bytes than those that were pushed"
}

# is_refused <transport> <address>: a wrong password gets in nowhere
is_refused() {
    timeout 30 ffprobe -v error -rtsp_transport "$1" "$2" >"$work/refused.out" 2>&1 </dev/null &&
        fail "a wrong password was good enough"
    grep -q '401 Unauthorized' "$work/refused.out" ||
        fail "something else than the password was refused: $(cat "$work/refused.out")"
}
