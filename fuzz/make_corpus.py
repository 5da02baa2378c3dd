#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into fuzz/corpus/<target>/.

The camera seeds are real exchanges with camsim (started here on loopback);
the host documents are written out below. Run from the repository root after
a build: python3 fuzz/make_corpus.py [build-dir]. The files are committed;
this script only records how they were made.
"""
import base64
import os
import socket
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
ROOT = os.path.join("fuzz", "corpus")
AUTH = base64.b64encode(b"ADMIN:5813").decode()
SEP = b"\xff"


def put(target, name, data):
    with open(os.path.join(ROOT, target, name), "wb") as f:
        f.write(data)


def recv_all(sock):
    chunks = []
    while True:
        data = sock.recv(65536)
        if not data:
            return b"".join(chunks)
        chunks.append(data)


def cgi(port, command):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(("GET http://127.0.0.1/cgi-bin/action.fcgi?gnz_api=%s HTTP/1.0\r\n"
                   "Authorization: Basic %s\r\n\r\n" % (command, AUTH)).encode())
        return recv_all(s)


def rtsp_response(sock, held):
    while b"\r\n\r\n" not in held:
        held += sock.recv(65536)
    end = held.index(b"\r\n\r\n") + 4
    length = 0
    for line in held[:end].split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    while len(held) < end + length:
        held += sock.recv(65536)
    return held[:end + length], held[end + length:]


def rtsp(port, audio, stream_bytes):
    url = "rtsp://127.0.0.1:%d/gnz_media/main" % port
    requests = ["DESCRIBE %s RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n" % url,
                "SETUP %s/track0 RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n" % url]
    responses = []
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        held = b""
        session = None
        steps = requests + (["SETUP %s/track1 RTSP/1.0\r\nCSeq: 3\r\n"
                             "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n" % url] if audio else [])
        steps.append("PLAY %s RTSP/1.0\r\nCSeq: 4\r\n" % url)
        for step in steps:
            text = step
            if session:
                text += "Session: %s\r\n" % session
            text += "Authorization: Basic %s\r\n\r\n" % AUTH
            s.sendall(text.encode())
            response, held = rtsp_response(s, held)
            responses.append(response)
            for line in response.split(b"\r\n"):
                if line.startswith(b"Session: "):
                    session = line[9:].split(b";")[0].decode()
        while len(held) < stream_bytes:
            held += s.recv(65536)
    return responses, held[:stream_bytes]


def camera_seeds(build):
    work = tempfile.mkdtemp()
    ports_file = os.path.join(work, "ports.txt")
    camsim = subprocess.Popen([os.path.join(build, "camsim"), "--cameras", "1", "--ports-file", ports_file,
                               "--duration", "30"], stdout=subprocess.DEVNULL)
    try:
        for _ in range(100):
            if os.path.exists(ports_file):
                break
            time.sleep(0.1)
        _, http, rtsp_port = open(ports_file).read().split()
        queries = ["video.install", "video.camera", "video.codec", "video.af.capability", "audio.setup",
                   "event.alarm_port", "event.motion", "network.service", "network.upnp", "system.info"]
        replies = [cgi(int(http), "get_setup." + q) for q in queries]
        put("cgi_replies", "setup-queries", SEP.join(replies))
        put("cgi_replies", "one-reply", replies[2])
        put("cgi_replies", "error-code", b"HTTP/1.0 200 OK\r\n\r\nreturn_code=1f\r\nreturn_message=bad command\r\n")
        put("cgi_replies", "unauthorized", b"HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n")
        put("cgi_replies", "capture-mode",
            b"HTTP/1.0 200 OK\r\n\r\nreturn_code=0\r\ncapture_mode=1\r\ncodec=h264\r\nresolution=1920x1080\r\n")

        responses, stream = rtsp(int(rtsp_port), True, 24000)
        put("rtsp_session", "session-audio", b"\x01" + SEP.join(responses) + SEP + stream)
        responses, stream = rtsp(int(rtsp_port), False, 8000)
        put("rtsp_session", "session-video", b"\x00" + SEP.join(responses) + SEP + stream)
        put("rtsp_session", "split-describe", b"\x00" + responses[0][:20] + SEP + responses[0][20:] + SEP +
            SEP.join(responses[1:]))
        put("rtsp_session", "no-session-header", b"\x00" + responses[0] + SEP + b"RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n")
        put("interleaved", "stream-1400", b"\x04" + stream)
        put("interleaved", "stream-bytes", b"\x08" + stream[:3000])
    finally:
        camsim.terminate()
        camsim.wait()


def rtp(channel, seq, payload, marker=False, ext=b"", ts=0, csrcs=0, pad=None):
    """An interleaved RTP packet; `pad` is the padding count byte (P bit set),
    with max(pad - 1, 0) zero bytes before it."""
    head = bytes([0x80 | (0x20 if pad is not None else 0) | (0x10 if ext else 0) | csrcs,
                  (0x80 if marker else 0) | 96, seq >> 8, seq & 255]) + ts.to_bytes(4, "big") + \
        bytes([0x11, 0x22, 0x33, 0x44]) + b"\xc5\xc5\xc5\xc5" * csrcs
    if ext:
        ext += b"\0" * (-len(ext) % 4)
        head += bytes([0xAB, 0xAC, 0, len(ext) // 4]) + ext
    packet = head + payload
    if pad is not None:
        packet += b"\0" * max(pad - 1, 0) + bytes([pad])
    return b"$" + bytes([channel, len(packet) >> 8, len(packet) & 255]) + packet


def fu_a(seq, unit, parts, ts=0, marker=True):
    """The NAL unit as FU-A packets from sequence `seq`."""
    body, step = unit[1:], -(-(len(unit) - 1) // parts)
    packets = b""
    for i, at in enumerate(range(0, len(body), step)):
        last = at + step >= len(body)
        header = (unit[0] & 0x1F) | (0x80 if at == 0 else 0) | (0x40 if last else 0)
        packets += rtp(0, seq + i, bytes([(unit[0] & 0xE0) | 28, header]) + body[at:at + step],
                       marker and last, ts=ts)
    return packets


def encoder_streams():
    """What other encoders and senders send: delimiters, SEI before the SPS,
    no marker, padding, CSRC lists, parameter sets that change in-band, inner
    types no access unit holds; and the lengths and counts that lie."""
    sps, pps = b"\x67\x42\xc0\x1e\xd9\x01\x40\x7b\x20", b"\x68\xce\x3c\x80"
    sps2, pps2 = b"\x67\x42\xc0\x0d\xd9\x02\x83\xf2", b"\x68\xce\x3c\x80\x11"
    aud, sei = b"\x09\xf0", b"\x06\x05\x01\x80"
    idr, slice_p = b"\x65\x88" + b"\x11" * 60, b"\x41\x9a" + b"\x55" * 40
    stap = lambda *units: b"\x18" + b"".join(bytes([len(u) >> 8, len(u) & 255]) + u for u in units)
    put("interleaved", "delimiter-first", b"\x00" + rtp(0, 1, aud) + rtp(0, 2, sps) + rtp(0, 3, pps) +
        rtp(0, 4, sei) + rtp(0, 5, idr, True) + rtp(0, 6, aud, ts=3600) + fu_a(7, slice_p, 2, 3600) +
        rtp(0, 9, stap(aud, sei), ts=7200) + fu_a(10, idr, 3, 7200))
    put("interleaved", "sei-before-sps", b"\x01" + rtp(0, 1, stap(sei, sps, pps)) + fu_a(2, idr, 2) +
        rtp(0, 4, slice_p, True, ts=3600))
    put("interleaved", "no-marker", b"\x02" + fu_a(1, idr, 3, 0, False) + fu_a(4, slice_p, 2, 3600, False) +
        rtp(0, 6, slice_p, ts=7200) + rtp(0, 7, slice_p, True, ts=10800) + rtp(0, 8, slice_p, ts=14400))
    put("interleaved", "timestamp-inside-fu-a", b"\x03" + b"".join(
        rtp(0, 1 + i, bytes([0x7C, (0x80 if i == 0 else 0) | (0x40 if i == 2 else 0) | 5]) + b"\x22" * 20,
            i == 2, ts=i * 100) for i in range(3)))
    put("interleaved", "padding-counts", b"\x04" + rtp(0, 1, stap(sps, pps), pad=4) +
        rtp(0, 2, idr, True, pad=1) + rtp(0, 3, slice_p, True, ts=3600, pad=0) +
        rtp(0, 4, slice_p, True, ts=3600, pad=255) + rtp(0, 5, b"\x41", True, ts=3600, pad=3) +
        rtp(0, 6, slice_p, True, ts=3600, pad=len(slice_p) + 1))
    put("interleaved", "csrc-lists", b"\x05" + rtp(0, 1, idr, True, bytes([17, 4, 0, 0, 0, 5]), csrcs=2) +
        rtp(0, 2, slice_p, True, ts=3600, csrcs=15, pad=2))
    put("interleaved", "csrc-15-on-20-bytes", b"\x06" + b"$\x00\x00\x14" + bytes([0x8F, 96, 0, 1]) + b"\0" * 16)
    put("interleaved", "csrc-and-extension-past", b"\x07" + rtp(0, 1, idr, True) + b"$\x00\x00\x22" +
        bytes([0x92, 96, 0, 2, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44]) + b"\xc5" * 8 +
        bytes([0xAB, 0xAC, 0, 9, 17, 4, 0, 0, 0, 1, 0, 0, 0x41, 1]))
    put("interleaved", "in-band-size-change", b"\x00" + fu_a(1, idr, 2) + rtp(0, 3, sps2, ts=3600) +
        rtp(0, 4, pps2, ts=3600) + rtp(0, 5, idr, True, ts=3600) + fu_a(6, idr, 2, 7200) +
        rtp(0, 8, stap(pps2, sei), ts=10800) + rtp(0, 9, idr, True, ts=10800))
    put("interleaved", "in-band-sps-one-byte", b"\x01" + rtp(0, 1, b"\x67") + rtp(0, 2, b"\x68") +
        rtp(0, 3, idr, True) + rtp(0, 4, idr, True, ts=3600))
    # 2 MiB frame buffer (bit 4); the SPS is as large as the fuzzer's 64 KiB inputs allow.
    put("interleaved", "in-band-sps-large", b"\x14" + fu_a(1, b"\x67" + b"\x5a" * 63000, 46) +
        rtp(0, 47, idr, True) + rtp(0, 48, idr, True, ts=3600))
    put("interleaved", "alternating-sps", b"\x04" + b"".join(
        rtp(0, 1 + 2 * i, sps if i % 2 else sps2, ts=3600 * i) + rtp(0, 2 + 2 * i, idr, True, ts=3600 * i)
        for i in range(8)))
    put("interleaved", "inner-types", b"\x05" + rtp(0, 1, stap(sei, b"\x7c\x85\x01\x02", b"\x00\x01", b"\x19\x00")) +
        fu_a(2, b"\x60" + b"\x01" * 30, 3) + rtp(0, 5, b"\xfc\x85" + b"\x33" * 10) + rtp(0, 6, b"\xfc\x45\x33", True))
    past = stap(sps, pps)
    put("interleaved", "stap-a-size-past-the-packet", b"\x06" + rtp(0, 1, idr, True) +
        rtp(0, 2, past[:-len(pps) - 1] + bytes([len(pps) + 1]) + pps, ts=3600) +
        rtp(0, 3, past[:-len(pps) - 1] + bytes([len(pps) + 2]) + pps, ts=3600) + rtp(0, 4, slice_p, True, ts=3600))
    put("interleaved", "fragment-after-closed-run", b"\x07" + rtp(0, 1, idr, True) +
        fu_a(2, slice_p, 2, 3600, False) + rtp(0, 4, b"\x7c\x01" + b"\x44" * 8, True, ts=3600))


def encoder_camera_seeds(build):
    """Streams camsim sends in other encoders' framings."""
    work = tempfile.mkdtemp()
    ports_file = os.path.join(work, "ports.txt")
    framings = ["aud", "sei+no-sdp-sets", "no-marker", "padding", "csrc"]
    camsim = subprocess.Popen([os.path.join(build, "camsim"), "--lenient", "--cameras", str(len(framings)), "--ports-file",
                               ports_file, "--packetization", "single-nal,stap-a,fu-a,stap-a,fu-a",
                               "--framing", ",".join(framings), "--duration", "30"], stdout=subprocess.DEVNULL)
    try:
        for _ in range(100):
            if os.path.exists(ports_file):
                break
            time.sleep(0.1)
        lines = open(ports_file).read().split("\n")
        for framing, line in zip(framings, lines):
            _, _, rtsp_port = line.split()
            _, stream = rtsp(int(rtsp_port), False, 12000)
            put("interleaved", "camsim-" + framing.replace("+", "-"), b"\x04" + stream)
    finally:
        camsim.terminate()
        camsim.wait()


def synthetic_streams():
    idr = [bytes([0x7C, 0x85]) + b"\x11" * 100, bytes([0x7C, 0x45]) + b"\x22" * 100]
    key = rtp(0, 1, idr[0]) + rtp(0, 2, idr[1], True)
    put("interleaved", "sequence-gap", b"\x03" + key + rtp(0, 4, bytes([0x7C, 0xC1]) + b"\x33" * 10, True))
    put("interleaved", "bad-magic", b"\x02" + key + b"#" + rtp(0, 3, b"\x7c\xc1x", True)[1:])
    put("interleaved", "extension-elements", b"\x05" + rtp(0, 1, idr[0], False,
        bytes([17, 4, 0, 0, 0, 3, 18, 2, 0, 1, 4, 21]) + b"\0" * 21) + rtp(0, 2, idr[1], True,
        bytes([17, 2, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 21, 6, 0, 0, 0, 0, 0, 9])))
    put("interleaved", "audio-and-rtcp", b"\x06" + rtp(2, 9, b"\xff" * 160) + rtp(1, 0, b"") + rtp(3, 0, b"x") + key)
    put("interleaved", "single-nal-and-stap", b"\x07" + rtp(0, 1, b"\x67\x42") + rtp(0, 2, b"\x18\x00\x02ab") + key)

    # Other senders' packetizations: parameter sets and small slices as single
    # NAL unit packets, SPS and PPS in a STAP-A, pictures of several FU-A
    # slices, and broken ones: lying STAP-A sizes, a run without its start,
    # S and E together, unknown types.
    sps, pps = b"\x67\x42\xc0\x1e\xd9\x01\x40\x7b\x20", b"\x68\xce\x3c\x80"
    slice_p = b"\x41\x9a" + b"\x55" * 40
    put("interleaved", "single-nal-in-band", b"\x00" + rtp(0, 1, sps) + rtp(0, 2, pps) +
        rtp(0, 3, b"\x06\x05\x01\x80") + rtp(0, 4, b"\x65\x88" + b"\x11" * 60, True) + rtp(0, 5, slice_p, True))
    stap = b"\x18" + bytes([0, len(sps)]) + sps + bytes([0, len(pps)]) + pps
    put("interleaved", "stap-a-parameter-sets", b"\x01" + rtp(0, 1, stap) +
        rtp(0, 2, idr[0]) + rtp(0, 3, idr[1], True) + rtp(0, 4, b"\x18\x00\x05" + slice_p[:5] + b"\x00\x03abc", True))
    slices = b"".join(rtp(0, 1 + 2 * i, bytes([0x7C, 0x85]) + bytes([i]) * 50) +
                      rtp(0, 2 + 2 * i, bytes([0x7C, 0x45]) + bytes([i]) * 50, i == 3) for i in range(4))
    put("interleaved", "four-fu-a-slices", b"\x03" + slices + rtp(0, 9, b"\x7c\x01" + b"\x33" * 20) +
        rtp(0, 10, b"\x7c\xc1" + b"\x33" * 20, True))
    put("interleaved", "stap-a-lying-sizes", b"\x04" + rtp(0, 1, b"\x18\x00\x09\x67\x42\x00") +
        rtp(0, 2, b"\x18\x00\x02\x09\x10\x00\x00") + rtp(0, 3, b"\x18\xff\xff") + rtp(0, 4, b"\x18\x00") + key)
    put("interleaved", "fu-a-runs-and-unknown-types", b"\x05" + rtp(0, 1, b"\x7c\x05" + b"\x44" * 30) +
        rtp(0, 2, b"\x7c\xc5" + b"\x44" * 30) + rtp(0, 3, b"\x19\x00") + rtp(0, 4, b"\x1e\x00") +
        rtp(0, 5, b"\x00\x00") + rtp(0, 6, b"\x7d\x00", True) + key)


def host_documents():
    device = ('<Device Number="1" Enabled="1" ipAddress="127.0.0.1" username="ADMIN" password="5813" Port="80" '
              'Name="ZN-C2M" Serial="02:43:53:00:00:00" Firmware="2.1.0"><Audio Inputs="1"><Input Number="0" '
              'Name="Audio"/></Audio><Video Inputs="1"><Input Number="0" Name="Camera" Brightness="50" '
              'Contrast="50" Saturation="50" Hue="50" Sharpness="46"><Motion PreMotion="1000" PostMotion="1000"/>'
              '<Mirror Steps="0,1,2,3" Value="1"/><Focus/></Input></Video><Codec><Framerate Steps="2.1,25"/>'
              '<Encoder Number="0" Running="1"><Channel Number="0" Enabled="1" Width="1280" Height="720" '
              'Standard="5" Framerate="12" Quality="6" MotionWindows="4"><Motion Left="0" Top="0" Right="5000" '
              'Bottom="10000" Exclude="0" Sensitivity="50" Percentage="0"/></Channel><AudioChannel Number="0" '
              'Enabled="1" Standard="0"/></Encoder></Codec><Trigger Inputs="1" Outputs="1"><Input Number="0" '
              'Name="Door" NormallyClosed="1"/><Output Number="0" Relay="0" Name="Siren" NormallyLow="1"/>'
              '</Trigger></Device>')
    full = '<?xml ?><Halden Delta="0"><Devices ID="4325376" SecondsPerConnect="5">%s</Devices></Halden>' % device
    put("host_documents", "configuration-full", b"C" + full.encode())
    put("host_documents", "configuration-change", b"C" + full.replace('Delta="0"', 'Delta="1"').encode())
    put("host_documents", "globals", b'C<Halden Delta="1"><Servers><Server><Globals IPCameraNTPAddress="10.1.1.1" '
        b'SecondsPerConnect="20"/></Server></Servers></Halden>')
    put("host_documents", "write-commands",
        b'W<Halden><Devices ID="4325376"><Device Number="1"><Video><Input Number="0" Context="1" Time="1582977601" '
        b'Milliseconds="5" Action="3" Record="1"><Focus/></Input></Video><Trigger><Output Number="0" '
        b'Time="1582977700" Milliseconds="0" Action="6" Alarm="0"/><Output Number="0" Time="0" Milliseconds="0" '
        b'Action="7" Alarm="1"/></Trigger></Device></Devices></Halden>' + SEP +
        b'Dbinary data for device 1' + SEP + b'W<Halden><Devices ID="4325376"><Device Number="2"/></Devices>')
    put("host_documents", "deep-nesting", b"C" + b"<Halden>" + b"<a>" * 120 + b"</a>" * 120 + b"</Halden>")
    put("host_documents", "huge-attribute", b'C<Halden Delta="1"><Devices ID="4325376"><Device Number="2" '
        b'ipAddress="' + b"h" * 20000 + b'" password="' + b"p" * 3000 + b'"/></Devices></Halden>')
    put("host_documents", "two-messages", b"C" + full.encode() + SEP +
        b'C<Halden Delta="1"><Devices ID="4325376"><Device Number="1" Enabled="0"/></Devices></Halden>')


def depth_guard():
    """Documents whose markup the depth guard must read as TinyXML does."""
    os.makedirs(os.path.join(ROOT, "depth_guard"), exist_ok=True)
    deep = 110
    seeds = {
        # Names that begin with a byte from 127 up are element names.
        "utf8-names": b'<?xml version="1.0"?>' + "<\u00e9>".encode() * deep,
        "legacy-high-names": b'<?xml version="1.0" encoding="ISO-8859-1"?>' + b"<\xe9>" * deep,
        "del-names": b"<\x7f>" * deep,
        # The declaration ends at its first '>'.
        "lone-gt-declaration": b"<?xml >" + b"<e>" * deep,
        # "< x>" is an unknown tag, not an element.
        "space-after-lt": b"<r>" + b"< x>" * 150 + b"</r>",
        # In UTF-8 a lead byte carries the text over the '<' after it.
        "lead-byte-hides-tag": b'<?xml?><r>' + b"\xc3<e>" * deep,
        # A character reference runs to the next ';' across markup.
        "reference-spans-markup": b"<r>&#x" + b"<e>" * deep + b"x41;</r>",
        "decimal-reference-spans": b"<r>a&#" + b"<e>" * deep + b"#65;</r>",
        # Byte-order marks are white space in UTF-8 only.
        "bom-in-tag": b"\xef\xbb\xbf<r>" + b"<\xef\xbb\xbfe>" * deep,
        "cdata-comment-deep": b"<e>" * 100 + b"<![CDATA[x]]><!--c-->" + b"</e>" * 100,
        "text-only-deep": b"<e>" * 100 + b"text &lt;" + b"</e>" * 100,
        "attributes": b"<r a='>' b=\"<e>\" c=d/>" + b"<e x=1 y='2'>" * deep,
        "repeated-attribute": b"<r a='1' a='2'>" + b"<e>" * deep,
        "end-tag-prefix": b"<ab>" + b"<e></ee >" + b"<e>" * deep,
        # In a Turkish single-byte locale 'I' does not lower to 'i': the
        # declaration's VERSION is no attribute there and it ends at the '>'.
        "declaration-capital-i": b'<?xml VERSION="' + b"<e>" * deep + b'"?><r/>',
        "declaration-dotted-capital-i": b'<?xml vers\xddon="' + b"<e>" * deep + b'"?><r/>',
        "encoding-capital-i": b'<?xml ENCODING="latin1"?><r>' + b"\xc3<e>" * deep + b"</r>",
    }
    for name, data in seeds.items():
        put("depth_guard", name, data)


def settings_roundtrip():
    """Configuration documents whose every stored text must come back from the
    settings file as the same bytes after a restart."""
    os.makedirs(os.path.join(ROOT, "settings_roundtrip"), exist_ok=True)

    def device(number, username, password, name, extra="", encoding="latin-1"):
        return ('<Device Number="%d" Enabled="1" ipAddress="192.0.2.%d" username="%s" password="%s" Port="8%d" '
                'Name="%s">%s</Device>' % (number, number, username, password, number, name, extra)).encode(encoding)

    every = ('<Audio><Input Name="Mikro\xe9"><Schedule><Entry FirstHour="0" LastHour="23" Record="1"/>'
             '</Schedule></Input></Audio><Video><Input Name="Eing\xe4nge" Brightness="40" Contrast="60" '
             'Saturation="30" Hue="20" Sharpness="10"><OSD Text="Stra\xdfe &amp; Tor">Stra\xdfe<Line Y="1">'
             'zwei</Line></OSD><DigPTZ><Presets MaxPresets="8"/></DigPTZ><Schedule><Entry FirstHour="1" '
             'LastHour="2" Record="0"/></Schedule><Motion PreMotion="500" PostMotion="700"/>'
             '<Mirror Value="2"/></Input></Video><Codec><Encoder Number="0"><Channel Number="0" Enabled="1" '
             'Width="1280" Height="720" Standard="5" Framerate="7.5" Quality="6"><Motion Left="0" Top="0" '
             'Right="5000" Bottom="10000" Exclude="0" Sensitivity="50" Percentage="3"/></Channel>'
             '<AudioChannel Number="0" Enabled="1"/></Encoder></Codec><Trigger><Input Number="0" '
             'Name="T\xfcr" NormallyClosed="1"/><Output Number="0" Name="Sir\xe8ne" NormallyLow="1"/></Trigger>')
    devices = lambda body, spc="5": ('<Halden Delta="1"><Devices ID="4325376" SecondsPerConnect="%s">' % spc
                                     ).encode() + body + b"</Devices></Halden>"
    latin = device(1, "ADMIN", "5813", "one") + device(2, "\xe9", "\xc3", "zwei\xf0", extra=every) + \
        device(3, "u", "p", "three")
    seeds = {
        # No declaration: TinyXML reads each byte as one character.
        "latin1-undeclared": devices(latin),
        "latin1-declared": b'<?xml version="1.0" encoding="ISO-8859-1"?>' + devices(latin),
        "utf8-declared": b'<?xml version="1.0" encoding="UTF-8"?>' +
        devices(device(2, "J\u00fcrgen", "p\u00e4ss\u20ac", "Kamera \u00e9t\u00e9", every, "utf-8")),
        "utf8-empty-declaration": b"<?xml ?>" + devices("<Device Number=\"4\" ipAddress=\"h\" username=\"\u00e9\" "
                                                        "password=\"&#xE9;&#x20AC;\"/>".encode("utf-8")),
        "entities": devices(b'<Device Number="5" ipAddress="a&amp;b" username="&lt;&gt;&quot;&apos;" '
                            b'password="&#9;&#10;&#13;&#x7f;&#233;" Name="x&#x26;#x41;"/>'),
        "bom": b"\xef\xbb\xbf" + devices(b'<Device Number="6" ipAddress="h" username="\xc3\xa9"/>'),
        "unknown-encoding": b'<?xml encoding="x-unknown"?>' + devices(b'<Device Number="7" ipAddress="h" '
                                                                      b'password="\xff\xfe"/>'),
        "seconds-per-connect-minus-one": devices(device(1, "a", "b", "c"), "-1") + SEP +
        b'<Halden Delta="0"><Servers><Server><Globals SecondsPerConnect="4294967295"/></Server></Servers></Halden>',
        "osd-text-spaces": devices(device(8, "a", "b", "c", extra="<Video><Input><OSD> a&#x20;&#x20;b&#32;"
                                          "<![CDATA[ x\r\ny ]]><!--c\rd--></OSD></Input></Video>")),
    }
    # File-system faults: "F" + call (create, write, flush, renameHeld,
    # rename, remove) + which call + error (0 short write, 13, 28, 5); "U":
    # the file unreadable at the next start.
    fault = lambda call, nth, error: b"F" + bytes([call, nth, error])
    seeds.update({
        "fault-rename-held-and-restore": devices(latin) + SEP + fault(3, 1, 1) + SEP + fault(4, 2, 1),
        "fault-short-write": devices(latin) + SEP + fault(1, 1, 0),
        "fault-remove-backup": devices(latin) + SEP + fault(5, 1, 2) + SEP + fault(2, 2, 3),
        "unreadable-at-restart": devices(latin) + SEP + b"U",
    })
    for name, data in seeds.items():
        put("settings_roundtrip", name, data)


def login_and_keepalive_seeds():
    """Digest challenges, session time-outs and RTSP messages between frames."""
    sdp = (b"v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=cam\r\nm=video 0 RTP/AVP 96\r\n"
           b"a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LAHtkBQHsg,aM48gA==\r\na=control:track0\r\n")
    challenge = (b'WWW-Authenticate: Digest realm="cam", nonce="n1", qop="auth", opaque="op", algorithm=MD5\r\n')
    describe = b"RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: %d\r\n\r\n%s" % (len(sdp), sdp)
    setup = b"RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 58D2E7A9;timeout=8\r\n\r\n"
    play = b"RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: 58D2E7A9\r\n\r\n"
    frame = rtp(0, 1, bytes([0x65]) + b"\x11" * 40, marker=True)
    between = (b"RTSP/1.0 200 OK\r\nCSeq: 5\r\nPublic: OPTIONS\r\n\r\n",
               b"SET_PARAMETER rtsp://127.0.0.1/ RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 5\r\n\r\nhello",
               b"RTSP/1.0 400 Bad Request\r\nCSeq: 4\r\n\r\n",
               b"RTSP/1.0 401 Unauthorized\r\nCSeq: 6\r\n" + challenge.replace(b"n1", b"n2") + b"\r\n")
    stream = frame + frame.join(between) + frame
    put("rtsp_session", "digest-challenge", b"\x00" + b"RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n" + challenge +
        b"Content-Length: 6\r\n\r\ndenied" + SEP + describe + SEP + setup + SEP + play + stream)
    put("rtsp_session", "digest-refused", b"\x00" + b"RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n" + challenge +
        b"\r\n" + SEP + b"RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\n" + challenge + b"\r\n")
    fifty = b", ".join(b'Basic realm="b%d"' % i for i in range(50))
    put("rtsp_session", "hostile-challenges", b"\x00" + b"RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: " + fifty +
        b', Digest realm="' + b"r" * 4096 + b'", nonce="x"\r\nWWW-Authenticate: Digest realm="a, \\"b\\"", '
        b'nonce="", algorithm=SHA-512\r\nWWW-Authenticate: Digest nonce="n,1", algorithm=SHA-256-sess, qop=auth\r\n\r\n')
    put("rtsp_session", "huge-message-between-frames", b"\x00" + describe + SEP + setup + SEP + play + frame +
        b"RTSP/1.0 200 OK\r\nContent-Length: 2147483648\r\n\r\n" + frame)
    put("rtsp_session", "endless-message-between-frames", b"\x00" + describe + SEP +
        b"RTSP/1.0 200 OK\r\nSession: 1;timeout=99999999999\r\n\r\n" + SEP + play + frame +
        b"RTSP/1.0 200 OK\r\n" + b"h" * 66000)
    put("cgi_replies", "digest-challenge",
        b"HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n"
        b'WWW-Authenticate: Digest realm="cam", nonce="c1", qop="auth", algorithm=SHA-256\r\n\r\n' + SEP +
        b"HTTP/1.0 200 OK\r\n\r\ninstall_mode=off\r\n" + SEP +
        b'HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm="cam", nonce="c2", stale=true\r\n\r\n' + SEP +
        b'HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm="cam", nonce="c2"\r\n\r\n' + SEP +
        b"HTTP/1.0 404 Not Found\r\n\r\n")


if __name__ == "__main__":
    login_and_keepalive_seeds()
    camera_seeds(BUILD)
    synthetic_streams()
    encoder_streams()
    encoder_camera_seeds(BUILD)
    host_documents()
    depth_guard()
    settings_roundtrip()
