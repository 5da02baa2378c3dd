#!/usr/bin/env python3
"""What an operator sees when cameras fail: varnholt-host against camsim.

Seven cameras: one with a wrong password, one whose RTSP server refuses the
login (camsim's rtsp-401 fault), one at an address where nothing listens, one
at the wrong-password camera's address on a port where nothing listens, one
whose name cannot be resolved, one stopped midway, and one that streams. The
summary must give each camera's state, reason and advice (the two cameras
at one address each their own), the log the lines that name the refusals,
and the exit status must say that some camera never delivered video.

usage: operator_test.py BUILD
Everything runs on loopback and ends within a minute.
"""
import json
import os
import pathlib
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = pathlib.Path(sys.argv[1]).resolve()
SECONDS = 12
# A label of 64 characters cannot be put into a DNS query: the resolver
# refuses the name without sending anything, so the test stays on loopback.
UNRESOLVABLE = 'a' * 64 + '.invalid'


def wait_for(predicate, seconds):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if predicate():
            return True
        time.sleep(0.1)
    return False


def ports_of(path):
    """{camera number: http port} from a camsim ports file."""
    if not path.exists():
        return {}
    return {int(number): int(http) for number, http, _ in (line.split() for line in path.read_text().splitlines())}


def start_camsim(folder, name, cameras, *extra):
    ports = folder / f'{name}-ports.txt'
    with open(folder / f'{name}.txt', 'w') as log:
        child = subprocess.Popen([str(BUILD / 'camsim'), '--cameras', str(cameras), '--ports-file', str(ports),
                                  '--duration', str(SECONDS + 60), *extra], stdout=log, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL)
    if not wait_for(lambda: len(ports_of(ports)) == cameras, 20):
        child.kill()
        raise RuntimeError(f'{name} did not write its ports')
    return child, ports_of(ports)


def free_port(address='127.0.0.2'):
    """A port on `address` where nothing listens (bound once, then closed)."""
    with socket.socket() as probe:
        probe.bind((address, 0))
        return probe.getsockname()[1]


class OperatorView(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        folder = pathlib.Path(cls.work.name)
        out = folder / 'out'
        # camsim numbers its cameras from 1: the fault hits the third.
        fleet, fleet_ports = start_camsim(folder, 'fleet', 3, '--fault', 'rtsp-401=3')
        single, single_ports = start_camsim(folder, 'single', 1)
        try:
            cameras = [
                f'1=ADMIN:wrong@127.0.0.1:{fleet_ports[1]}',
                f'2=ADMIN:5813@127.0.0.1:{fleet_ports[2]}',
                f'3=ADMIN:5813@127.0.0.2:{free_port()}',
                f'4=ADMIN:5813@127.0.0.1:{single_ports[1]}',
                f'5=ADMIN:5813@{UNRESOLVABLE}',
                f'6=ADMIN:5813@127.0.0.1:{fleet_ports[3]}',
                f'7=ADMIN:5813@127.0.0.1:{free_port("127.0.0.1")}',
            ]
            cls.wrong_password_port = fleet_ports[1]
            command = [str(BUILD / 'varnholt-host'), '--output', str(out), '--duration', str(SECONDS),
                       '--seconds-per-connect', '1', '--quiet']
            for camera in cameras:
                command += ['--camera', camera]
            host = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                    stdin=subprocess.DEVNULL)
            # Camera 4 stops once it has delivered video.
            events = out / 'events.jsonl'
            cls.stopped_after_video = wait_for(
                lambda: events.exists() and '"camera":4,"event":"connected","value":1' in events.read_text(),
                SECONDS - 4)
            single.send_signal(signal.SIGTERM)
            cls.stdout, cls.stderr = host.communicate(timeout=SECONDS + 60)
            cls.status = host.returncode
        finally:
            for child in (fleet, single):
                if child.poll() is None:
                    child.send_signal(signal.SIGTERM)
                try:
                    child.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()
        # What the operator saw, for the record of a failing run.
        print(cls.stdout + cls.stderr, flush=True)
        cls.summary = {row['camera']: row for row in json.loads((out / 'summary.json').read_text())}
        cls.log = (out / 'log.txt').read_text(errors='replace')
        cls.tsv = (out / 'summary.tsv').read_text()

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_every_camera_has_its_state_and_reason(self):
        self.assertTrue(self.stopped_after_video, 'camera 4 never delivered video before it was stopped')
        expected = {
            1: ('refused credentials', 'HTTP 401 Unauthorized'),
            2: ('streaming', ''),
            3: ('unreachable', 'connect refused (10061)'),
            4: ('lost', None),
            5: ('name not resolved', 'getaddrinfo() error'),
            6: ('refused credentials', 'RTSP 401 Unauthorized to DESCRIBE'),
            # At camera 1's address: its own fault, not camera 1's refusal.
            7: ('unreachable', 'connect refused (10061)'),
        }
        advice = {1: 'check the user name and password', 3: 'check the camera\'s power, its address and port',
                  5: 'check the spelling of the camera\'s name', 6: 'check the user name and password',
                  7: 'check the camera\'s power, its address and port'}
        for camera, (state, reason) in expected.items():
            with self.subTest(camera=camera):
                row = self.summary[camera]
                self.assertEqual(row['state'], state, row)
                if reason is not None:
                    self.assertTrue(row['reason'].startswith(reason) if reason else row['reason'] == '', row)
                self.assertEqual(row['frames'] > 0, camera in (2, 4), row)
                self.assertGreaterEqual(row['changed_s'], 0, row)
                if camera in advice:
                    self.assertTrue(row['advice'].startswith(advice[camera]), row)
                    self.assertIn(f'camera {camera} ({state}): {row["advice"]}', self.stdout)
                else:
                    self.assertEqual(row['advice'], '', row)
        # The table on standard output and summary.tsv carry the same words.
        self.assertIn('name not resolved', self.stdout)
        self.assertIn('\trefused credentials\t', self.tsv)

    def test_the_log_names_the_refusals_once_per_session(self):
        # log.txt: "<seconds> [<level>] <text>"
        lines = [line.split(' ', 2)[1:] for line in self.log.splitlines() if line.count(' ') >= 2]
        credentials = ['[50]', f'127.0.0.1:{self.wrong_password_port} answered HTTP 401 Unauthorized: '
                               'the camera refused the user name or password']
        self.assertEqual(lines.count(credentials), 1, 'one control session: one line')
        self.assertIn(['[50]', 'camera 6 answered DESCRIBE with RTSP 401 Unauthorized'], lines)
        self.assertTrue(any(text.startswith(UNRESOLVABLE + ' getaddrinfo() error') for _, text in lines))

    def test_exit_status_says_some_camera_never_delivered(self):
        self.assertEqual(self.status, 3, self.stderr)
        self.assertIn('varnholt-host: 5 camera(s) delivered no video: 1, 3, 5, 6, 7', self.stderr)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)
