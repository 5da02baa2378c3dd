#!/usr/bin/env python3
"""Packs the release archives into dist/.

  varnholt-<version>-linux-x86_64.tar.gz  Varnholt.so, varnholt-host, camsim, camsim's clip and the documents
  varnholt-<version>-windows-x64.zip      Varnholt.dll, varnholt-host.exe and the documents
  SHA256SUMS                              over the archives, for `sha256sum -c`

Packing is reproducible: entries are sorted, every entry carries the same
time (SOURCE_DATE_EPOCH, else the commit's time), owner 0/0 and a fixed mode,
and the compressors write no names or times of their own. The same inputs
give byte-identical archives. Binaries are copied without their debug
sections when the matching strip program is there.

Before anything is packed, the release must say one number everywhere:
CHANGELOG.md's newest heading, `--version` of varnholt-host and camsim, the
module version compiled into the plug-in and the DLL's version resource
(FileVersion and ProductVersion). A release whose CHANGELOG still begins with
"Unreleased" is refused: give the release its number first.

usage: package.py --version V --linux BUILD [--windows BUILD] --out DIR [--source ROOT]
Exit status 0 when every archive asked for was written; 1 when the release
does not agree with itself (each disagreement on its own line). The Windows
zip is asked for with --windows, and that folder must hold the cross build.
"""
import argparse
import gzip
import hashlib
import io
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

DOCUMENTS = [
    ('docs/operator-guide.md', 'operator-guide.md'),
    ('docs/Varnholt.example.xml', 'Varnholt.example.xml'),
    ('docs/INSTALL.txt', 'INSTALL.txt'),
    ('CHANGELOG.md', 'CHANGELOG.md'),
]
LINUX_PROGRAMS = ['Varnholt.so', 'varnholt-host', 'camsim']
# camsim's clip, beside camsim: camsim streams it unless --clip names another.
LINUX_DATA = [('testdata/clip-320x240-25fps.h264', 'clip-320x240-25fps.h264')]
WINDOWS_PROGRAMS = ['Varnholt.dll', 'varnholt-host.exe']
OLDEST_ZIP_TIME = 315532800  # 1980-01-01, the earliest time a zip entry can hold


def entry_time(source):
    if os.environ.get('SOURCE_DATE_EPOCH', '').isdigit():
        return int(os.environ['SOURCE_DATE_EPOCH'])
    try:
        out = subprocess.run(['git', '-C', str(source), 'log', '-1', '--format=%ct'], capture_output=True,
                             text=True, check=True).stdout.strip()
        return int(out)
    except (OSError, subprocess.CalledProcessError, ValueError):
        return OLDEST_ZIP_TIME


def stripped(path, strip_program, work):
    """The program's bytes without debug sections, or as built when no strip program is there."""
    built = path.read_bytes()
    if not (strip_program and shutil.which(strip_program)):
        return built
    target = pathlib.Path(work) / (path.name + '.stripped')
    subprocess.run([strip_program, '--strip-debug', '-o', str(target), str(path)], check=True)
    data = bytearray(target.read_bytes())
    if data[:2] == b'MZ':
        # Stripping a Windows program stamps its header with the current time;
        # the built file's stamp goes back in (the build links without one).
        header = int.from_bytes(built[0x3c:0x40], 'little')
        data[header + 8:header + 12] = built[header + 8:header + 12]
        set_pe_checksum(data, header)
    return bytes(data)


def set_pe_checksum(data, header):
    """Recomputes the PE image checksum (16-bit word sum with carries folded, plus the length)."""
    field = header + 24 + 64  # after the signature and file header: the optional header's CheckSum
    data[field:field + 4] = b'\0\0\0\0'
    padded = bytes(data) + (b'\0' if len(data) % 2 else b'')
    total = 0
    for (word,) in struct.iter_unpack('<H', padded):
        total += word
        total = (total & 0xffff) + (total >> 16)
    total = (total & 0xffff) + (total >> 16)
    data[field:field + 4] = ((total + len(data)) & 0xffffffff).to_bytes(4, 'little')


def entries(programs, build, source, strip_program, work, data=()):
    """[(name, bytes, mode)] sorted by name."""
    result = []
    for name in programs:
        path = build / name
        if not path.is_file():
            raise FileNotFoundError(f'{path} is missing; build it first')
        result.append((name, stripped(path, strip_program, work), 0o755))
    for relative, name in DOCUMENTS + list(data):
        result.append((name, (source / relative).read_bytes(), 0o644))
    return sorted(result)


def write_tar_gz(path, folder, files, when):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode='w', format=tarfile.GNU_FORMAT) as tar:
        def info(name, mode, kind, size=0):
            item = tarfile.TarInfo(name)
            item.mode, item.type, item.size, item.mtime = mode, kind, size, when
            item.uid = item.gid = 0
            item.uname = item.gname = ''
            return item
        tar.addfile(info(folder + '/', 0o755, tarfile.DIRTYPE))
        for name, data, mode in files:
            tar.addfile(info(f'{folder}/{name}', mode, tarfile.REGTYPE, len(data)), io.BytesIO(data))
    with open(path, 'wb') as out:
        with gzip.GzipFile(filename='', mode='wb', fileobj=out, compresslevel=9, mtime=when) as packed:
            packed.write(raw.getvalue())


def write_zip(path, folder, files, when):
    stamp = time.gmtime(max(when, OLDEST_ZIP_TIME))[:6]
    with zipfile.ZipFile(path, 'w') as archive:
        def add(name, data, mode, is_folder=False):
            item = zipfile.ZipInfo(name, date_time=stamp)
            item.create_system = 3  # Unix, so that the mode below is read
            item.external_attr = ((0o040000 if is_folder else 0o100000) | mode) << 16
            item.compress_type = zipfile.ZIP_STORED if is_folder else zipfile.ZIP_DEFLATED
            archive.writestr(item, data, compresslevel=9)
        add(folder + '/', b'', 0o755, is_folder=True)
        for name, data, mode in files:
            add(f'{folder}/{name}', data, mode)


def changelog_release(source):
    """The text of CHANGELOG.md's first second-level heading ("1.1.0.0", "Unreleased")."""
    for line in (source / 'CHANGELOG.md').read_text(encoding='utf-8').splitlines():
        if line.startswith('## '):
            return line[3:].strip()
    return ''


def program_version(path):
    """The number that `PROGRAM --version` prints after the program's name."""
    try:
        out = subprocess.run([str(path), '--version'], capture_output=True, text=True, timeout=30).stdout.split()
    except OSError as error:
        return f'(cannot run: {error.strerror})'
    return out[1] if len(out) == 2 else ' '.join(out)


def version_resource_values(dll):
    """The FileVersion and ProductVersion strings of a PE file's version resource."""
    data = dll.read_bytes()
    values = {}
    for key in ('FileVersion', 'ProductVersion'):
        marker = (key + '\0').encode('utf-16-le')
        at = data.find(marker)
        if at < 0:
            continue
        at += len(marker)
        at += (4 - at % 4) % 4 if at % 2 == 0 else 0  # the value starts on a 32-bit boundary
        end = at
        while end + 1 < len(data) and data[end:end + 2] != b'\0\0':
            end += 2
        values[key] = data[at:end].decode('utf-16-le', 'replace')
    return values


def release_disagreements(version, source, linux, windows=None):
    """Each place that names another release number than `version`, as a sentence."""
    problems = []
    heading = changelog_release(source)
    if heading != version:
        problems.append(f'CHANGELOG.md begins with "## {heading}", not "## {version}": '
                        f'give the changes under it the release number')
    for program in ('varnholt-host', 'camsim'):
        said = program_version(linux / program)
        if said != version:
            problems.append(f'{program} --version says {said}, not {version}')
    if version.encode() + b'\0' not in (linux / 'Varnholt.so').read_bytes():
        problems.append(f'Varnholt.so does not carry the module version {version}')
    if windows is not None:
        values = version_resource_values(windows / 'Varnholt.dll')
        for key in ('FileVersion', 'ProductVersion'):
            if values.get(key) != version:
                problems.append(f'Varnholt.dll\'s {key} is {values.get(key, "missing")}, not {version}')
    return problems


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def main():
    parser = argparse.ArgumentParser(description='Packs the release archives.')
    parser.add_argument('--version', required=True)
    parser.add_argument('--linux', required=True, type=pathlib.Path, help='the Linux build folder')
    parser.add_argument('--windows', type=pathlib.Path, help='the MinGW-w64 build folder')
    parser.add_argument('--out', required=True, type=pathlib.Path)
    parser.add_argument('--source', type=pathlib.Path, default=pathlib.Path(__file__).resolve().parent.parent)
    args = parser.parse_args()

    problems = release_disagreements(args.version, args.source, args.linux, args.windows)
    if problems:
        for problem in problems:
            print(f'package: release {args.version} does not agree: {problem}', file=sys.stderr)
        return 1
    folder = f'varnholt-{args.version}'
    when = entry_time(args.source)
    args.out.mkdir(parents=True, exist_ok=True)
    written = []
    with tempfile.TemporaryDirectory() as work:
        linux = args.out / f'{folder}-linux-x86_64.tar.gz'
        write_tar_gz(linux, folder, entries(LINUX_PROGRAMS, args.linux, args.source, 'strip', work, LINUX_DATA), when)
        written.append(linux)
        if args.windows is not None:
            windows = args.out / f'{folder}-windows-x64.zip'
            files = entries(WINDOWS_PROGRAMS, args.windows, args.source, 'x86_64-w64-mingw32-strip', work)
            write_zip(windows, folder, files, when)
            written.append(windows)
    sums = ''.join(f'{sha256(path)}  {path.name}\n' for path in sorted(written))
    (args.out / 'SHA256SUMS').write_text(sums)
    for path in sorted(written):
        print(f'{path}  {path.stat().st_size} bytes')
    print(f'{args.out / "SHA256SUMS"}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
