#!/usr/bin/env python3
"""The release archives: packed twice, byte-identical, with the right contents and sums.

usage: package_test.py SOURCE_ROOT LINUX_BUILD VERSION [WINDOWS_BUILD]
The Windows zip is checked only when WINDOWS_BUILD holds Varnholt.dll (made by
`./run windows` or `./run package`); otherwise that part says SKIPPED.
"""
import hashlib
import io
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

SOURCE, BUILD, VERSION = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3]
WINDOWS = pathlib.Path(sys.argv[4]) if len(sys.argv) > 4 else None
HAVE_WINDOWS = WINDOWS is not None and (WINDOWS / 'Varnholt.dll').is_file() and \
    (WINDOWS / 'varnholt-host.exe').is_file()
FOLDER = f'varnholt-{VERSION}'
DOCUMENTS = {'operator-guide.md': 'docs/operator-guide.md', 'Varnholt.example.xml': 'docs/Varnholt.example.xml',
             'INSTALL.txt': 'docs/INSTALL.txt', 'CHANGELOG.md': 'CHANGELOG.md'}
LINUX = {'Varnholt.so', 'varnholt-host', 'camsim', 'clip-320x240-25fps.h264', *DOCUMENTS}
WINDOWS_FILES = {'Varnholt.dll', 'varnholt-host.exe', *DOCUMENTS}
EXECUTABLES = {'Varnholt.so', 'varnholt-host', 'camsim', 'Varnholt.dll', 'varnholt-host.exe'}


def pack(out):
    command = [sys.executable, str(SOURCE / 'tools' / 'package.py'), '--version', VERSION, '--linux', str(BUILD),
               '--out', str(out), '--source', str(SOURCE)]
    if HAVE_WINDOWS:
        command += ['--windows', str(WINDOWS)]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return {path.name: path.read_bytes() for path in out.iterdir()}


class ReleaseArchives(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        root = pathlib.Path(cls.work.name)
        cls.first = pack(root / 'first')
        cls.second = pack(root / 'second')
        cls.root = root

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def expected_archives(self):
        names = {f'{FOLDER}-linux-x86_64.tar.gz'}
        if HAVE_WINDOWS:
            names.add(f'{FOLDER}-windows-x64.zip')
        return names

    def test_packing_twice_gives_identical_bytes(self):
        self.assertEqual(set(self.first), self.expected_archives() | {'SHA256SUMS'})
        for name in self.first:
            self.assertEqual(self.first[name], self.second[name], name)

    def test_sums_cover_every_archive_and_match(self):
        listed = {}
        for line in self.first['SHA256SUMS'].decode().splitlines():
            digest, name = line.split('  ', 1)
            listed[name] = digest
        self.assertEqual(set(listed), self.expected_archives())
        for name, digest in listed.items():
            self.assertEqual(hashlib.sha256(self.first[name]).hexdigest(), digest, name)
        result = subprocess.run(['sha256sum', '-c', 'SHA256SUMS'], cwd=self.root / 'first', capture_output=True,
                                text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_linux_archive_holds_the_programs_and_documents(self):
        data = self.first[f'{FOLDER}-linux-x86_64.tar.gz']
        with tarfile.open(fileobj=io.BytesIO(data), mode='r:gz') as tar:
            members = tar.getmembers()
            self.assertEqual([m.name for m in members], sorted(m.name for m in members), 'entries sorted')
            self.assertEqual((members[0].name, members[0].isdir()), (FOLDER, True))  # tarfile drops the '/'
            files = {m.name[len(FOLDER) + 1:]: m for m in members[1:]}
            self.assertEqual(set(files), LINUX)
            for name, member in files.items():
                self.assertEqual((member.uid, member.gid, member.uname, member.gname), (0, 0, '', ''), name)
                self.assertEqual(member.mtime, members[0].mtime, name)
                self.assertEqual(member.mode, 0o755 if name in EXECUTABLES else 0o644, name)
            for name, relative in DOCUMENTS.items():
                self.assertEqual(tar.extractfile(files[name]).read(), (SOURCE / relative).read_bytes(), name)
            tar.extractall(self.root / 'linux')
        unpacked = self.root / 'linux' / FOLDER
        version = subprocess.run([str(unpacked / 'varnholt-host'), '--version'], capture_output=True, text=True,
                                 timeout=30)
        self.assertEqual(version.stdout.strip(), f'varnholt-host {VERSION}')
        self.assertEqual((unpacked / 'Varnholt.so').read_bytes()[:4], b'\x7fELF')

    def test_no_binary_holds_a_path_of_the_building_machine(self):
        # The source and build folders of this machine, absolute, as a
        # compiler or linker would have written them. Releases are packed
        # from the plain build only: a sanitizer's runtime tables name every
        # source file by the path the compiler was given, which the prefix map
        # does not reach.
        if any(marker in (BUILD / 'Varnholt.so').read_bytes() for marker in (b'__asan_init', b'__tsan_init')):
            self.skipTest('SKIPPED: a sanitizer build names its sources; releases are packed from the plain build')
        paths = {str(path.resolve()).encode() for path in (SOURCE, BUILD) + ((WINDOWS,) if HAVE_WINDOWS else ())}
        for name in sorted(self.expected_archives()):
            data = self.first[name]
            if name.endswith('.zip'):
                with zipfile.ZipFile(io.BytesIO(data)) as archive:
                    files = {info.filename: archive.read(info) for info in archive.infolist() if not info.is_dir()}
            else:
                with tarfile.open(fileobj=io.BytesIO(data), mode='r:gz') as tar:
                    files = {m.name: tar.extractfile(m).read() for m in tar.getmembers() if m.isfile()}
            for member, content in files.items():
                if pathlib.PurePath(member).name not in EXECUTABLES:
                    continue
                for path in paths:
                    self.assertNotIn(path, content, f'{member} holds {path.decode()}')

    def test_a_release_that_names_two_numbers_is_refused(self):
        # A CHANGELOG whose newest heading is still "Unreleased" (or another
        # number) does not make an archive.
        source = self.root / 'disagreeing-source'
        for _, relative in DOCUMENTS.items():
            (source / relative).parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(SOURCE / relative, source / relative)
        (source / 'testdata').mkdir()
        shutil.copyfile(SOURCE / 'testdata' / 'clip-320x240-25fps.h264', source / 'testdata' / 'clip-320x240-25fps.h264')
        changelog = source / 'CHANGELOG.md'
        changelog.write_text(changelog.read_text().replace(f'## {VERSION}', '## Unreleased', 1))
        result = subprocess.run([sys.executable, str(SOURCE / 'tools' / 'package.py'), '--version', VERSION, '--linux',
                                 str(BUILD), '--out', str(self.root / 'refused'), '--source', str(source)],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(f'CHANGELOG.md begins with "## Unreleased", not "## {VERSION}"', result.stderr)
        self.assertFalse((self.root / 'refused' / f'{FOLDER}-linux-x86_64.tar.gz').exists())

    def test_the_install_example_works_when_pasted(self):
        # The shell lines of INSTALL.txt's try with simulated cameras, run as
        # written in a scratch copy of the unpacked Linux archive.
        scratch = self.root / 'install-example'
        with tarfile.open(fileobj=io.BytesIO(self.first[f'{FOLDER}-linux-x86_64.tar.gz']), mode='r:gz') as tar:
            tar.extractall(scratch)
        folder = scratch / FOLDER
        text = (folder / 'INSTALL.txt').read_text()
        paragraph = text.index('A try with two simulated cameras')
        lines = text[paragraph:].splitlines()
        start = next(i for i, line in enumerate(lines) if line.startswith('    '))
        block = []
        for line in lines[start:]:
            if not line.startswith('    '):
                break
            block.append(line[4:])
        script = '\n'.join(block) + '\n'
        self.assertIn('./varnholt-host', script)
        process = subprocess.Popen(['bash', '-e', '-c', script], cwd=folder, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True, start_new_session=True)
        try:
            output, _ = process.communicate(timeout=90)
        finally:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        self.assertEqual(process.returncode, 0, output)
        summary = json.loads((folder / 'out' / 'summary.json').read_text())
        cameras = summary['cameras'] if isinstance(summary, dict) else summary
        self.assertEqual(len(cameras), 2, summary)
        for camera in cameras:
            self.assertGreater(camera['frames'], 0, camera)

    @unittest.skipUnless(HAVE_WINDOWS, 'SKIPPED: no Varnholt.dll cross-built (./run windows or ./run package)')
    def test_windows_archive_holds_the_programs_and_documents(self):
        data = self.first[f'{FOLDER}-windows-x64.zip']
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            self.assertIsNone(archive.testzip())
            infos = archive.infolist()
            self.assertEqual([i.filename for i in infos], sorted(i.filename for i in infos), 'entries sorted')
            self.assertEqual(infos[0].filename, FOLDER + '/')
            files = {i.filename[len(FOLDER) + 1:]: i for i in infos[1:]}
            self.assertEqual(set(files), WINDOWS_FILES)
            for name, info in files.items():
                self.assertEqual(info.date_time, infos[0].date_time, name)
                self.assertEqual(info.external_attr >> 16, 0o100000 | (0o755 if name in EXECUTABLES else 0o644), name)
            for name, relative in DOCUMENTS.items():
                self.assertEqual(archive.read(files[name]), (SOURCE / relative).read_bytes(), name)
            for name in ('Varnholt.dll', 'varnholt-host.exe'):
                self.assertEqual(archive.read(files[name])[:2], b'MZ', name)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)
