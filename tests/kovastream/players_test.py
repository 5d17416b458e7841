"""What the live server alone offers: players told apart, logins, limits, a delay, sound of any kind."""

import json
import re
import signal
import subprocess
import time
import unittest

from support import *


def objects(program):
    return [json.loads(line) for line in program.out().splitlines() if line.startswith("{")]


def await_players(program, count, seconds=30):
    """The newest list of players with so many in it."""
    end = time.time() + seconds
    while time.time() < end:
        shown = objects(program)
        if shown and len(shown[-1]["players"]) == count:
            return shown[-1]["players"]
        time.sleep(0.1)
    raise AssertionError(f"never {count} players: {program.out()[-1000:]}")


def plays(url, *options):
    """What ffmpeg says about two seconds of a stream; nothing when all is well."""
    result = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", *options, "-i", url, "-t", "2",
                             "-f", "null", "-"], capture_output=True, text=True, timeout=60)
    return result.stderr


class Listed(unittest.TestCase):
    def test_objects_have_the_players(self):
        with Program("--status", "json", clip()) as program:
            program.await_ready()
            with Player(program) as one, Player(program) as two:
                one.play()
                two.play()
                one.packets(2)
                two.packets(2)
                players = await_players(program, 2)
                ports = {player.socket.getsockname()[1] for player in (one, two)}
                self.assertEqual({player["port"] for player in players}, ports)
                for player in players:
                    self.assertEqual(player["address"], "127.0.0.1")
                    self.assertEqual((player["transport"], player["user"]), ("tcp", ""))
                    self.assertFalse(player["paused"])
                    self.assertGreater(player["playing"], 0)
                one.request("PAUSE", one.url, f"Session: {one.session}")
                end = time.time() + 20
                while not any(player["paused"] for player in await_players(program, 2)):
                    self.assertLess(time.time(), end)
                    time.sleep(0.2)
            self.assertEqual(await_players(program, 0), [])

    def test_players_by_udp_and_their_rate(self):
        with Program("--status", "json", clip()) as program:
            program.await_ready()
            player = subprocess.Popen(["ffmpeg", "-v", "error", "-nostdin", "-i", program.url(),
                                       "-t", "6", "-f", "null", "-"])
            self.addCleanup(player.wait)
            self.addCleanup(player.kill)
            end = time.time() + 30
            while not any(one["out_kbps"] > 100 and one["transport"] == "udp"
                          for entry in objects(program) for one in entry["players"]):
                self.assertLess(time.time(), end, program.out()[-500:])
                time.sleep(0.2)

    def test_lines_of_players_below_their_stream(self):
        with Program("--status", "players", clip()) as program:
            program.await_ready()
            with Player(program) as player:
                name = f"127.0.0.1:{player.play().socket.getsockname()[1]}"
                await_text(program, f"live: player {name} has come, by TCP; 1 player\n")
                end = time.time() + 40
                while f"\n  {name}" not in program.out() and time.time() < end:
                    player.packets(0.2)
                player.request("TEARDOWN", player.url, f"Session: {player.session}")
            await_text(program, f"live: player {name} has left; 0 players\n")
            lines = program.out().splitlines()
            at = next(i for i, line in enumerate(lines) if line.startswith("  " + name))
            self.assertRegex(lines[at - 1], r"^live +streaming ")
            self.assertRegex(lines[at], rf"^  {re.escape(name)}  TCP +0:00:\d\d +0\.0 % lost +"
                                        r"\d+ kbit/s out  0 late  jitter 0 ms$")


class Logins(unittest.TestCase):
    def password(self, mode):
        with open(path("password"), "w") as file:
            file.write("se:cret word\nnot this one\n")
        os.chmod(path("password"), mode)
        return ["--user", "anna", "--password-file", path("password")]

    def test_who_may_watch(self):
        with Program("--status", "json", *self.password(0o600), clip()) as program:
            await_text(program, "rtsp://")
            self.assertNotIn("warning", program.err())
            with Player(program) as player:
                head, sdp = player.request("DESCRIBE", player.url)
            self.assertIn(" 401 ", head.splitlines()[0])
            self.assertEqual(sdp, "")
            self.assertRegex(head, r'WWW-Authenticate: Digest realm="Kova"')
            secret = program.url().replace("://", "://anna:se%3Acret%20word@")
            self.assertEqual(plays(secret, "-rtsp_transport", "tcp"), "")
            self.assertEqual(plays(secret), "")
            self.assertIn("401", plays(program.url().replace("://", "://anna:secret@")))
            end = time.time() + 20
            while not any(one["user"] == "anna" for entry in objects(program)
                          for one in entry["players"]):
                self.assertLess(time.time(), end, program.out()[-500:])
                self.assertEqual(plays(secret), "")
            self.assertNotIn("cret", program.out() + program.err())

    def test_a_file_that_everybody_can_read(self):
        with Program("--status", "none", *self.password(0o644), clip()) as program:
            await_text(program, "warning: everybody on this machine can read the password file "
                                f"'{path('password')}': chmod 600 {path('password')}\n")

    def test_a_relay_with_a_wrong_password(self):
        with Program("--status", "none", *self.password(0o600), clip()) as program:
            await_text(program, "rtsp://")
            wrong = program.url().replace("://", "://anna:hidden@")
            with Program("--status", "none", "cam=" + wrong) as relay:
                shown = program.url().replace("://", "://anna:...@")
                await_text(relay, f"cam: waiting for the input: '{shown}' wants a login that is "
                                  "right: give it as in  rtsp://USER:PASSWORD@HOST/PATH\n")
                self.assertNotIn("hidden", relay.out() + relay.err())


class Limits(unittest.TestCase):
    def test_connections(self):
        with Program("--status", "none", "--max-connections", "2", "--log-level", "2",
                     clip()) as program:
            program.await_ready()
            with Player(program), Player(program):
                with self.assertRaises(OSError):
                    Player(program)
            await_text(program, "too many connections")

    def test_udp_ports(self):
        with Program("--udp-ports", "41000-41003", clip()) as program:
            program.await_ready()
            with Player(program) as player:
                head, _ = player.request("SETUP", f"{player.url}/{player.tracks()[0]}",
                                         "Transport: RTP/AVP;unicast;client_port=40000-40001")
            port = int(re.search(r"server_port=(\d+)-", head).group(1))
            self.assertIn(port, (41000, 41002))

    def test_several_threads(self):
        with Program("--threads", "3", clip()) as program:
            program.await_ready()
            names = []
            for task in os.listdir(f"/proc/{program.process.pid}/task"):
                with open(f"/proc/{program.process.pid}/task/{task}/comm") as name:
                    names.append(name.read().strip())
            self.assertEqual(len([name for name in names if name.startswith("kova-live")]), 3,
                             names)
            players = [Player(program).play() for _ in range(4)]
            for player in players:
                with player:
                    self.assertGreater(len(player.packets(1)), 20)


class Delays(unittest.TestCase):
    def test_everything_is_late_and_nothing_is_lost(self):
        begin = time.monotonic()
        with Program("--once", "--delay", "3000", clip("h264")) as program:
            program.await_ready()
            with Player(program) as player:
                packets = player.play().packets(20)
            got = slices_of(packets)
            # The clip lasts for two seconds.
            self.assertGreater(packets[-1].arrival - begin, 4.5)
            self.assertEqual(program.wait(), 0)
        slices = annexb_units(clip("h264"))
        self.assertGreater(len(got), 20)
        self.assertEqual(got, slices[-len(got):])


class Sounds(unittest.TestCase):
    """Sound that only the live server takes."""

    def played(self, file):
        result = subprocess.run(["ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-of",
                                 "compact=nokey=1:print_section=0", "-show_entries",
                                 "stream=sample_rate,channels", file], capture_output=True,
                                text=True, timeout=30)
        self.assertEqual(result.stderr, "")
        return result.stdout.split()

    def test_six_channels_and_every_rate(self):
        inputs = {}
        for rate, channels in ((48000, 6), (44100, 8), (96000, 2), (8000, 1)):
            layout = {6: "5.1", 8: "7.1", 2: "stereo", 1: "mono"}[channels]
            for extension in ("mp4", "aac"):
                name = f"s{rate}-{extension}"
                inputs[name] = f"{rate}|{channels}", media(
                    f"{name}.{extension}", "-f", "lavfi", "-i", f"sine=d=3:r={rate}", "-af",
                    f"aformat=channel_layouts={layout}", "-c:a", "aac")
        with Program("--status", "none", *[f"{uri}={file}" for uri, (_, file) in inputs.items()]) \
                as program:
            for uri, (expected, _) in inputs.items():
                with self.subTest(uri=uri):
                    program.await_ready(uri)
                    self.assertEqual(self.played(program.url(uri)), [expected])
            self.assertNotIn("warning", program.out())


def headless():
    """The clip from its second picture on, and how much of that is before its second key frame."""
    with open(clip("h264"), "rb") as raw:
        data = raw.read()
    data = data[re.search(rb"\x00\x00\x01[\x41\x61\x01]", data).start():]
    return data, data.index(b"\0\0\0\1\x67")


class Pictures(unittest.TestCase):
    def test_parameter_sets_that_come_late(self):
        data, _ = headless()
        with open(path("late.h264"), "wb") as late:
            late.write(data)
        with Program(path("late.h264")) as program:
            program.await_ready(seconds=20)
            with Player(program) as player:
                got = slices_of(player.play().packets(3))
            self.assertEqual(got[0][0] & 31, 5)
            self.assertGreater(len(got), 40)

    def test_a_stream_waits_for_its_parameter_sets(self):
        data, sets = headless()
        with open(path("none.h264"), "wb") as none:
            none.write(data[:sets])
        with Program("--status", "json", path("none.h264")) as program:
            await_text(program, "/live  (H.264)\n")
            await_text(program, '"status":"not_ready"')
        with Program("--classic", "--status", "json", path("none.h264")) as program:
            await_text(program, "live: waiting for the input: ")

    def test_newcomers_see_a_picture_at_once(self):
        far = media("far.mp4", "-f", "lavfi", "-i", "testsrc2=s=160x96:r=25:d=30", "-c:v",
                    "libx264", "-threads", "1", "-sc_threshold", "0", "-g", "750", *NO_B)
        with Program("--status", "json", far) as program:
            await_text(program, '"position":4.')
            program.await_ready()
            with Player(program) as player:
                got = slices_of(player.play().packets(1))
            self.assertEqual(got[0][0] & 31, 5)
            # Four seconds of pictures from memory, and those of this one.
            self.assertGreater(len(got), 100)


if __name__ == "__main__":
    main()
