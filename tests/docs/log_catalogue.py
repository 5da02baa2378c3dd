#!/usr/bin/env python3
"""Checks the operator's guide against the plug-in's log calls.

Every `sendLog(level, "format", ...)` in src/ must have a row in the log
catalogue of docs/operator-guide.md with the same format text and level, and
every row of the catalogue must still be sent by some call, so the catalogue
cannot drift from the code in either direction. Every socket or look-up
error number that the guide names (10004 to 11999) must be one that the
platform layer reports, so that the guide explains no number the plug-in
cannot write.

usage: log_catalogue.py SOURCE_ROOT
"""
import pathlib
import re
import sys

# sendLog(level, "text" "more text", arguments...): the format may be split
# into adjacent literals and may start on the line after the level.
CALL = re.compile(r'\bsendLog\s*\(\s*(\w+)\s*,\s*((?:"(?:[^"\\\n]|\\.)*"\s*)+)')
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
LEVEL_NAME = re.compile(r'^\s*(log\w+)\s*=\s*(\d+)\s*,?', re.M)
# | `format` | level | meaning | what to do |
ROW = re.compile(r'^\|\s*`([^`]+)`\s*\|\s*(\d+)\s*\|', re.M)


def unescape(text):
    return re.sub(r'\\(.)', lambda m: {'n': '\n', 't': '\t'}.get(m.group(1), m.group(1)), text)


def level_names(root):
    header = (root / 'src' / 'delivery' / 'host_channel.h').read_text(encoding='utf-8')
    names = {name: int(value) for name, value in LEVEL_NAME.findall(header)}
    if not names:
        sys.exit('log_catalogue: no log levels found in src/delivery/host_channel.h')
    return names


def formats_in_source(root, names):
    """(format, level) -> list of 'file:line' where it is sent."""
    found = {}
    for path in sorted((root / 'src').rglob('*')):
        if path.suffix not in ('.cpp', '.h') or not path.is_file():
            continue
        text = path.read_text(encoding='utf-8')
        for call in CALL.finditer(text):
            level_text = call.group(1)
            if level_text in names:
                level = names[level_text]
            elif level_text.isdigit():
                level = int(level_text)
            else:
                sys.exit(f'log_catalogue: {path}: unknown log level {level_text}')
            fmt = ''.join(unescape(piece) for piece in LITERAL.findall(call.group(2)))
            line = text.count('\n', 0, call.start()) + 1
            found.setdefault((fmt, level), []).append(f'{path.relative_to(root)}:{line}')
    return found


# Winsock numbers: socket errors 10004 to 10112, look-up errors 11001 to 11004.
ERROR_NUMBER = re.compile(r'(?<![\d.])(1[01]\d{3})(?![\d.])')


def error_numbers_in_platform(root):
    """Every Winsock number the POSIX and shared platform code can report."""
    numbers = set()
    for path in sorted((root / 'src' / 'platform').rglob('*')):
        if path.suffix in ('.cpp', '.h') and path.is_file() and 'win32' not in path.parts:
            numbers.update(int(n) for n in ERROR_NUMBER.findall(path.read_text(encoding='utf-8')))
    return numbers


def formats_in_guide(guide):
    text = guide.read_text(encoding='utf-8')
    return {(fmt, int(level)) for fmt, level in ROW.findall(text)}


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else '.').resolve()
    guide = root / 'docs' / 'operator-guide.md'
    sent = formats_in_source(root, level_names(root))
    if not sent:
        sys.exit('log_catalogue: no sendLog calls found under src/ (is the source root right?)')
    listed = formats_in_guide(guide)
    problems = []
    for (fmt, level), places in sorted(sent.items()):
        if (fmt, level) not in listed:
            problems.append(f'missing from the guide: "{fmt}" at level {level} (sent at {", ".join(places)})')
    for fmt, level in sorted(listed - set(sent)):
        problems.append(f'in the guide but sent by no call: "{fmt}" at level {level}')
    reported = error_numbers_in_platform(root)
    for number in sorted({int(n) for n in ERROR_NUMBER.findall(guide.read_text(encoding='utf-8'))} - reported):
        problems.append(f'the guide explains error {number}, which the platform layer never reports')
    for problem in problems:
        print(problem)
    print(f'{len(sent)} log formats in src/, {len(listed)} rows in the catalogue, {len(problems)} problem(s)')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
