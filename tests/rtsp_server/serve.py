"""A real RTSP server for the suite: GStreamer's RTSP server library streams
H.264 from x264enc at rtsp://127.0.0.1:PORT/gnz_media/main, the SDP with
sprop-parameter-sets and the streams' controls named track0 (video) and
track1 (audio, when the set-up has it).

  serve.py PORTS_FILE [SECONDS] [SETUP] [PICTURES]

SETUP picks how the pictures are made and packetized:
  family   noise at 320x240, one slice per picture, every slice larger than the
           small MTU, so always FU-A (default)
  typical  a still background with one moving ball at 640x360, 1.5 Mbit/s: most
           slices fit one packet and go as single NAL unit packets
  slices   the typical scene cut into four slices per picture
  inband   the typical scene with SPS and PPS also sent by the payloader before
           every key frame (config-interval=1)
  hd       1920x1080 at 8 Mbit/s
  audio    the typical scene with PCMU from audiotestsrc on the second track
  undelimited
           the typical scene without access unit delimiters (x264enc aud=false)
  aggregate
           the in-band scene with the payloader aggregating the delimiter,
           parameter sets and SEI of a picture into one STAP-A
           (aggregate-mode=zero-latency)
  digest   the typical scene behind a Digest login (MD5) of user ADMIN,
           password 5813: a request without a Digest answer gets 401

Every set-up but undelimited begins each picture with an access unit delimiter, as
x264enc does by default (aud=true); x264enc sends SPS, PPS and an SEI in-band
with every key frame, and the SDP carries sprop-parameter-sets too.

The video source stops after PICTURES pictures (default 100) and the audio
after as many 20 ms packets as the video lasts. Binds an ephemeral port on
127.0.0.1, writes it to PORTS_FILE (written whole, then renamed); once every
stream has sent its last packet, writes PORTS_FILE.sent with the lines
"video N" (pictures: RTP packets with the marker bit) and "audio N" (RTP
packets). Serves until SECONDS (default 60) have passed. Exits 77 when
GStreamer, its RTSP server library or an element is missing.
"""

import os
import sys

# pattern, width, height, kbit/s, x264 options, MTU, config-interval, aud, aggregate-mode
VIDEO = {
    "family": ("snow", 320, 240, 1500, "", 1000, 0, True, "none"),
    "typical": ("ball", 640, 360, 1500, "", 1400, 0, True, "none"),
    "slices": ("ball", 640, 360, 1500, "slices=4", 1400, 0, True, "none"),
    "inband": ("ball", 640, 360, 1500, "", 1400, 1, True, "none"),
    "hd": ("ball", 1920, 1080, 8000, "", 1400, 0, True, "none"),
    "audio": ("ball", 640, 360, 1500, "", 1400, 0, True, "none"),
    "undelimited": ("ball", 640, 360, 1500, "", 1400, 0, False, "none"),
    "aggregate": ("ball", 640, 360, 1500, "", 1400, 1, True, "zero-latency"),
    "digest": ("ball", 640, 360, 1500, "", 1400, 0, True, "none"),
}


def write_whole(path, text):
    temporary = path + ".tmp"
    with open(temporary, "w") as f:
        f.write(text)
    os.rename(temporary, path)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    ports_file = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    setup = sys.argv[3] if len(sys.argv) > 3 else "family"
    pictures = int(sys.argv[4]) if len(sys.argv) > 4 else 100
    if setup not in VIDEO:
        print("serve.py: unknown set-up %s" % setup, file=sys.stderr)
        return 2
    try:
        import gi
        gi.require_version("Gst", "1.0")
        gi.require_version("GstRtspServer", "1.0")
        gi.require_version("GstRtsp", "1.0")
        from gi.repository import GLib, Gst, GstRtsp, GstRtspServer
    except (ImportError, ValueError) as error:
        print("serve.py: %s" % error, file=sys.stderr)
        return 77
    Gst.init(None)
    audio = setup == "audio"
    elements = ["videotestsrc", "x264enc", "h264parse", "rtph264pay"]
    if audio:
        elements += ["audiotestsrc", "mulawenc", "rtppcmupay"]
    for element in elements:
        if Gst.ElementFactory.find(element) is None:
            print("serve.py: GStreamer element %s is missing" % element, file=sys.stderr)
            return 77

    pattern, width, height, bitrate, options, mtu, config_interval, aud, aggregate = VIDEO[setup]
    launch = (
        "( videotestsrc pattern=%s is-live=true num-buffers=%d "
        "! video/x-raw,width=%d,height=%d,framerate=25/1 "
        "! x264enc tune=zerolatency speed-preset=ultrafast bitrate=%d key-int-max=25 bframes=0 threads=1 "
        "sliced-threads=false aud=%s option-string=\"%s\" "
        "! video/x-h264,profile=baseline "
        "! h264parse "
        "! rtph264pay name=pay0 pt=96 mtu=%d config-interval=%d aggregate-mode=%s"
        % (pattern, pictures, width, height, bitrate, "true" if aud else "false", options, mtu, config_interval,
           aggregate))
    if audio:
        # 160 samples at 8 kHz: one 20 ms packet per buffer, as long as the video.
        launch += (
            " audiotestsrc is-live=true num-buffers=%d samplesperbuffer=160 "
            "! audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay name=pay1 pt=0 min-ptime=20000000 "
            "max-ptime=20000000" % (pictures * 2))
    launch += " )"

    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch)
    factory.set_shared(False)

    sent = {}
    ended = set()

    def take(buffer, kind):
        if kind == "audio":
            sent[kind] = sent.get(kind, 0) + 1
            return
        ok, mapped = buffer.map(Gst.MapFlags.READ)
        if ok:
            if mapped.size > 1 and mapped.data[1] & 0x80:
                sent[kind] = sent.get(kind, 0) + 1
            buffer.unmap(mapped)

    def count(pad, info, kind):
        if info.type & Gst.PadProbeType.BUFFER:
            take(info.get_buffer(), kind)
        elif info.type & Gst.PadProbeType.BUFFER_LIST:
            buffers = info.get_buffer_list()
            for index in range(buffers.length()):
                take(buffers.get(index), kind)
        elif info.get_event().type == Gst.EventType.EOS:
            ended.add(kind)
            if len(ended) == (2 if audio else 1):
                write_whole(ports_file + ".sent",
                            "".join("%s %d\n" % (k, sent.get(k, 0)) for k in ("video", "audio")))
        return Gst.PadProbeReturn.OK

    def configure(_factory, media):
        element = media.get_element()
        for index in range(media.n_streams()):
            # The cameras name their tracks track0 and track1.
            media.get_stream(index).set_control("track%d" % index)
        for name, kind in (("pay0", "video"), ("pay1", "audio")):
            payloader = element.get_by_name(name)
            if payloader is not None:
                payloader.get_static_pad("src").add_probe(
                    Gst.PadProbeType.BUFFER | Gst.PadProbeType.BUFFER_LIST | Gst.PadProbeType.EVENT_DOWNSTREAM, count, kind)

    if setup == "digest":
        # Digest only: the server answers a Basic login, or none, with a
        # Digest challenge and takes only the answer to it.
        auth = GstRtspServer.RTSPAuth()
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", "camera-user")
        auth.add_digest("ADMIN", "5813", token)
        server.set_auth(auth)
        role = Gst.Structure.new_from_string(
            "camera-user, media.factory.access=(boolean)true, media.factory.construct=(boolean)true")
        factory.add_role_from_structure(role)

    factory.connect("media-configure", configure)
    server.get_mount_points().add_factory("/gnz_media/main", factory)
    if server.attach(None) == 0:
        print("serve.py: the server cannot listen on 127.0.0.1", file=sys.stderr)
        return 77

    write_whole(ports_file, "%d\n" % server.get_bound_port())

    loop = GLib.MainLoop()
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
