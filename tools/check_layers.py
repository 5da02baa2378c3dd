#!/usr/bin/env python3
"""Checks the include direction of the plug-in's folders under src/.

The generic layers build on each other in one direction,

    platform <- support <- delivery <- hostdoc <- manager <- plugin

and the camera family sits on the generic layers below the manager (it meets
them through ipPluginInstance and ipDevice in hostdoc): media on those, camera
on media. A file may include its own folder and the folders its folder builds
on, nothing else; operating-system headers belong in src/platform only. Media
does not reach the descriptor's global (instance()): what it needs of the
descriptor is given to its objects when they are made.

Only the processing loop reads a clock: outside src/platform, a call of a
clock function (tickMs, monotonicNs, utcNow, currentDatetime, or a system
clock of the language or the operating system) is allowed in the loop's own
files, src/manager/io_pass.cpp and src/manager/ip_manager.cpp, and in
src/support/pt_datetime.{h,cpp}, which declare and define currentDatetime
over the platform's clock. Everything else is handed the time the loop read.

    check_layers.py [SRC]       fails (exit 1) on every include against the order
    check_layers.py --graph [SRC]  prints the folder graph: "from -> to (count)"
    check_layers.py --self-test    runs the checker on made-up trees
"""
import os
import re
import sys
import tempfile

GENERIC = ["platform", "support", "delivery", "hostdoc", "manager", "plugin"]
# What each folder may include besides itself.
ALLOWED = {layer: set(GENERIC[:index]) for index, layer in enumerate(GENERIC)}
ALLOWED["media"] = {"platform", "support", "delivery", "hostdoc"}
ALLOWED["camera"] = ALLOWED["media"] | {"media"}
# Headers a folder may not include although their folder is allowed.
FORBIDDEN = {"media": {"hostdoc/plugin_instance.h"}}

OS_HEADER = re.compile(
    r"^(sys/|netinet/|arpa/|net/|linux/|netdb\.h$|unistd\.h$|fcntl\.h$|poll\.h$|pthread\.h$|semaphore\.h$|"
    r"dlfcn\.h$|signal\.h$|windows\.h$|winsock2?\.h$|ws2tcpip\.h$|mswsock\.h$|mmsystem\.h$|io\.h$|process\.h$|"
    r"synchapi\.h$|winbase\.h$)",
    re.IGNORECASE)
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

CLOCK_CALL = re.compile(
    r"\b(tickMs|monotonicNs|utcNow|currentDatetime|clock_gettime|gettimeofday|GetTickCount(?:64)?|timeGetTime|"
    r"QueryPerformanceCounter|GetSystemTime(?:AsFileTime)?|(?:steady|system|high_resolution)_clock::now)\s*\(")
# Files below the platform layer that may call a clock function.
CLOCK_READERS = {"manager/io_pass.cpp", "manager/ip_manager.cpp", "support/pt_datetime.h", "support/pt_datetime.cpp"}


def source_files(root):
    """Yields (path, path relative to root with '/') for every .h and .cpp below root."""
    for directory, _, names in sorted(os.walk(root)):
        for name in sorted(names):
            if name.endswith((".h", ".cpp")):
                path = os.path.join(directory, name)
                yield path, os.path.relpath(path, root).replace(os.sep, "/")


def includes(root):
    """Yields (folder, file relative to root, kind, header) for every include."""
    for path, relative in source_files(root):
        folder = relative.split("/")[0]
        with open(path, encoding="utf-8", errors="replace") as source:
            for line in source:
                match = INCLUDE.match(line)
                if match:
                    yield folder, relative, match.group(1), match.group(2)


def clock_calls(root):
    """Yields (file relative to root, line number, name) for every clock call
    outside src/platform and the files that may read a clock; comments and
    string literals are left out."""
    for path, relative in source_files(root):
        if relative.split("/")[0] == "platform" or relative in CLOCK_READERS:
            continue
        with open(path, encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                code = re.sub(r'"(?:\\.|[^"\\])*"', '""', line).split("//")[0]
                for match in CLOCK_CALL.finditer(code):
                    yield relative, number, match.group(1)


def violations(root):
    found = [f"{relative}:{number}: reads the clock ({name}); only the processing loop does"
             for relative, number, name in clock_calls(root)]
    for folder, relative, kind, header in includes(root):
        if folder not in ALLOWED:
            found.append(f"{relative}: folder {folder} is not one of the layers")
            continue
        if kind == "<":
            if folder != "platform" and OS_HEADER.match(header):
                found.append(f"{relative}: system header <{header}> outside src/platform")
            continue
        target = header.split("/")[0] if "/" in header else None
        if target is None or target not in ALLOWED:
            found.append(f'{relative}: include "{header}" names no layer')
        elif target != folder and target not in ALLOWED[folder]:
            found.append(f'{relative}: includes "{header}" against the layer order ({folder} -> {target})')
        elif header in FORBIDDEN.get(folder, set()):
            found.append(f'{relative}: includes "{header}": {folder} does not reach the descriptor\'s global')
    return found


def graph(root):
    edges = {}
    for folder, _, kind, header in includes(root):
        if kind == '"' and "/" in header and header.split("/")[0] != folder:
            edge = (folder, header.split("/")[0])
            edges[edge] = edges.get(edge, 0) + 1
    return edges


def self_test():
    tree = {
        "support/upward.cpp": '#include "delivery/host_channel.h"\n',
        "media/sideways.h": '#include "camera/pixelpro_device.h"\n',
        "manager/system.cpp": "#include <sys/socket.h>\n#include <cstdint>\n",
        "platform/posix/sockets.cpp": "#include <sys/socket.h>\n#include \"platform/platform_sockets.h\"\n",
        "camera/fine.cpp": '#include "media/pixelpro_camera.h"\n#include "hostdoc/ip_device.h"\n',
        "plugin/fine.cpp": '#include "manager/ip_manager.h"\n#include "support/pt_queue.h"\n',
        "hostdoc/up.cpp": '#include "manager/ip_manager.h"\n',
        "media/global.cpp": '#include "hostdoc/plugin_instance.h"\n#include "hostdoc/ip_device.h"\n',
        "camera/global.cpp": '#include "hostdoc/plugin_instance.h"\n',
        "media/clock.cpp": 'uint32_t f() {\n  // tickMs() in a comment is fine\n  log("utcNow()");\n'
                           '  return platform::tickMs();\n}\n',
        "camera/chrono.cpp": "auto t = std::chrono::steady_clock::now();\n",
        "manager/io_pass.cpp": "uint32_t tick = platform::tickMs();\n",
        "manager/other.cpp": "pt::datetime now = pt::currentDatetime(true);\n",
        "platform/posix/time.cpp": "uint32_t tickMs() { return 0; }\n",
        "support/pt_datetime.cpp": "datetime currentDatetime(bool) { return platform::utcNow().year; }\n",
    }
    expected = [
        'camera/chrono.cpp:1: reads the clock (steady_clock::now); only the processing loop does',
        'hostdoc/up.cpp: includes "manager/ip_manager.h" against the layer order (hostdoc -> manager)',
        'manager/other.cpp:1: reads the clock (currentDatetime); only the processing loop does',
        'manager/system.cpp: system header <sys/socket.h> outside src/platform',
        'media/clock.cpp:4: reads the clock (tickMs); only the processing loop does',
        'media/global.cpp: includes "hostdoc/plugin_instance.h": media does not reach the descriptor\'s global',
        'media/sideways.h: includes "camera/pixelpro_device.h" against the layer order (media -> camera)',
        'support/upward.cpp: includes "delivery/host_channel.h" against the layer order (support -> delivery)',
    ]
    with tempfile.TemporaryDirectory() as root:
        for relative, text in tree.items():
            os.makedirs(os.path.dirname(os.path.join(root, relative)), exist_ok=True)
            with open(os.path.join(root, relative), "w") as out:
                out.write(text)
        found = sorted(violations(root))
    if found != expected:
        print("self-test failed; found:", *found, sep="\n  ")
        return 1
    print(f"self-test: the {len(expected)} planted violations found, the allowed includes and clock reads passed")
    return 0


def main(arguments):
    if arguments[:1] == ["--self-test"]:
        return self_test()
    show_graph = arguments[:1] == ["--graph"]
    if show_graph:
        arguments = arguments[1:]
    root = arguments[0] if arguments else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    if show_graph:
        for (source, target), count in sorted(graph(root).items()):
            print(f"{source} -> {target} ({count})")
        return 0
    found = violations(root)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} includes against the layer order or clock reads below the loop")
        return 1
    print("layers: every include of src/ follows platform <- support <- delivery <- hostdoc <- manager <- plugin; "
          "media, camera on hostdoc; only the processing loop reads a clock")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
