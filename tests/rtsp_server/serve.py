"""A real RTSP server for the suite: GStreamer's RTSP server library streams
H.264 from x264enc at rtsp://127.0.0.1:PORT/gnz_media/main, video only, as a
camera of the family would: one slice per picture, every slice sent as FU-A
fragments (the pictures are noise, always larger than the small MTU), the SDP
with sprop-parameter-sets and the stream's control named track0.

  serve.py PORTS_FILE [SECONDS]

Binds an ephemeral port on 127.0.0.1, writes it to PORTS_FILE (written whole,
then renamed) and serves until SECONDS (default 60) have passed. Exits 77 when
GStreamer, its RTSP server library or an element is missing.
"""

import os
import sys


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        import gi
        gi.require_version("Gst", "1.0")
        gi.require_version("GstRtspServer", "1.0")
        from gi.repository import GLib, Gst, GstRtspServer
    except (ImportError, ValueError) as error:
        print("serve.py: %s" % error, file=sys.stderr)
        return 77
    Gst.init(None)
    for element in ("videotestsrc", "x264enc", "h264parse", "rtph264pay"):
        if Gst.ElementFactory.find(element) is None:
            print("serve.py: GStreamer element %s is missing" % element, file=sys.stderr)
            return 77

    ports_file = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0

    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    factory = GstRtspServer.RTSPMediaFactory()
    # Noise at 320x240: every picture is one slice of several kilobytes, so
    # the payloader fragments each as FU-A; SPS and PPS go in the SDP.
    factory.set_launch(
        "( videotestsrc pattern=snow is-live=true "
        "! video/x-raw,width=320,height=240,framerate=25/1 "
        "! x264enc tune=zerolatency speed-preset=ultrafast bitrate=1500 key-int-max=25 bframes=0 threads=1 "
        "sliced-threads=false "
        "! video/x-h264,profile=baseline "
        "! h264parse "
        "! rtph264pay name=pay0 pt=96 mtu=1000 config-interval=0 )")
    factory.set_shared(False)

    def configure(_factory, media):
        # The cameras name their video track track0.
        for index in range(media.n_streams()):
            media.get_stream(index).set_control("track%d" % index)

    factory.connect("media-configure", configure)
    server.get_mount_points().add_factory("/gnz_media/main", factory)
    if server.attach(None) == 0:
        print("serve.py: the server cannot listen on 127.0.0.1", file=sys.stderr)
        return 77

    temporary = ports_file + ".tmp"
    with open(temporary, "w") as f:
        f.write("%d\n" % server.get_bound_port())
    os.rename(temporary, ports_file)

    loop = GLib.MainLoop()
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
