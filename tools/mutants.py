#!/usr/bin/env python3
"""./run mutants: deliberate faults in the rules that matter most, each applied
alone to a copy of the working tree, built and tested there.

The copy (the tracked and untracked files of the working tree, without build
folders) lives in a temporary folder with its own build folder, built once;
every fault then costs one incremental build and a test run that stops at the
first failing test. A fault that no test catches is a survivor: a missing
test. The script prints one line per fault and exits 1 when any survived or
did not apply (its text no longer matches the source: update the list).

  python3 tools/mutants.py [--only NAME[,NAME...]] [--keep] [--jobs N]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

# name, what the fault breaks, file, [(text in the file, replacement), ...]
MUTANTS = [
    ("cgi-version", "CGI request line says HTTP/1.0",
     "src/camera/pixelpro_device.cpp",
     [('text.append(" HTTP/1.0\\r\\nAuthorization: Basic ")', 'text.append(" HTTP/1.1\\r\\nAuthorization: Basic ")')]),
    ("cgi-origin-form", "CGI request target is absolute (http://host/...)",
     "src/camera/pixelpro_device.cpp",
     [('text.append("GET http://").append(escapeUrlHost(host_)).append("/cgi-bin/', 'text.append("GET ").append("/cgi-bin/')]),
    ("rtsp-play-cseq", "PLAY carries CSeq 4",
     "src/media/rtsp_session.cpp",
     [('text = requestText("PLAY", url, 4, "", true, credentials);', 'text = requestText("PLAY", url, 5, "", true, credentials);')]),
    ("rtsp-audio-channels", "audio SETUP asks for interleaved=2-3",
     "src/media/rtsp_session.cpp",
     [('unicast;interleaved=2-3\\r\\n", true,', 'unicast;interleaved=2-4\\r\\n", true,')]),
    ("sequence-unchecked", "a video packet out of sequence ends the session",
     "src/media/rtp_depacketizer.cpp",
     [('} else if (sequence != expectedSequence_) {', '} else if (false && sequence != expectedSequence_) {')]),
    ("sequence-no-wrap", "sequence 65535 is followed by 0",
     "src/media/rtp_depacketizer.cpp",
     [('  ++expectedSequence_;\n', '  if (expectedSequence_ != 65535) ++expectedSequence_;\n')]),
    ("ssrc-every-packet", "SSRC and sequence are taken from the first packet only",
     "src/media/rtp_depacketizer.cpp",
     [('  if (ssrc_ == 0) {\n    ssrc_ = be32(rtp + 8);', '  if (true) {\n    ssrc_ = be32(rtp + 8);')]),
    ("fua-nri", "the rebuilt NAL header keeps the FU indicator's nal_ref_idc",
     "src/media/rtp_depacketizer.cpp",
     [('static_cast<uint8_t>(type | (payload[0] & 0xE0))', 'static_cast<uint8_t>(type | (payload[0] & 0xC0))')]),
    ("fua-f-bit", "the rebuilt NAL header keeps the FU indicator's F bit",
     "src/media/rtp_depacketizer.cpp",
     [('static_cast<uint8_t>(type | (payload[0] & 0xE0))', 'static_cast<uint8_t>(type | (payload[0] & 0x60))')]),
    ("fua-parameter-sets", "only an IDR access unit starts with SPS and PPS",
     "src/media/rtp_depacketizer.cpp",
     [('if (type == nalIdrSlice && !idrPlaced_) {', 'if (!idrPlaced_) {')]),
    ("timestamp-boundary-ignored", "a new RTP timestamp ends the access unit",
     "src/media/rtp_depacketizer.cpp",
     [('if (timestamp != accessUnitTimestamp_ && frameLength_ != 0) {', 'if (false) {')]),
    ("timestamp-cuts-fragment-run", "the fragments of one FU-A run stay together across a new timestamp",
     "src/media/rtp_depacketizer.cpp",
     [('    if (!continuesFragmentRun(payload, size)) {', '    if (true) {')]),
    ("key-frame-by-first-unit", "a key frame holds an SPS and an IDR slice wherever they stand",
     "src/media/rtp_depacketizer.cpp",
     [('const uint8_t frameType = spsHeld_ && idrPlaced_ ? 1 : 2;',
       'const uint8_t frameType = (accessUnit()[4] & 0x1F) == nalSequenceParameterSet ? 1 : 2;')]),
    ("sets-before-delimiter", "the parameter sets go behind a leading access unit delimiter",
     "src/media/rtp_depacketizer.cpp",
     [('  if (type == nalDelimiter && unitStart_ == 0) delimiterEnd_ = frameLength_;\n', '')]),
    ("in-band-sets-forgotten", "an in-band SPS or PPS replaces the SDP's for later IDR slices",
     "src/media/rtp_depacketizer.cpp",
     [('  kept.assign(unit, unit + size);\n  rebuildParameterSets();\n', '')]),
    ("padding-delivered", "RTP padding is taken off the payload",
     "src/media/rtp_depacketizer.cpp",
     [('    at.payloadEnd -= at.padding;\n', '')]),
    ("csrc-read-as-payload", "the CSRC list is skipped",
     "src/media/rtp_depacketizer.cpp",
     [('  at.extensionAt = rtpHeaderSize + 4 * (rtp[0] & 0x0F);', '  at.extensionAt = rtpHeaderSize;')]),
    ("stap-a-inner-types-taken", "a STAP-A's NAL unit of type 0 or 24 to 31 is dropped",
     "src/media/rtp_depacketizer.cpp",
     [('    if (unknownType(nal[0] & 0x1F)) {', '    if (false) {')]),
    ("fua-limit", "an access unit of exactly 2 MiB fits",
     "src/media/rtp_depacketizer.cpp",
     [('if (size > frameCapacity_ - frameLength_) {', 'if (size >= frameCapacity_ - frameLength_) {')]),
    ("relay-hold-end", "a relay hold ends when its time is reached",
     "src/camera/pixelpro_device.cpp",
     [('hold->second <= now', 'hold->second < now')]),
    ("safe-save-no-backup", "the old settings file is kept as .bak while the new one moves in",
     "src/hostdoc/settings_file.cpp",
     [('    error = files.rename(name, backup);\n', '    error = files.remove(name);\n')]),
    ("pacing-interval", "SecondsPerConnect counts seconds",
     "src/hostdoc/pass_context.h",
     [('static_cast<uint64_t>(secondsPerConnect) * 1000', 'static_cast<uint64_t>(secondsPerConnect) * 100')]),
    ("pacing-after-reply", "a complete reply lets the next request connect at once",
     "src/camera/cgi_channel.cpp",
     [('void cgiChannel::closeAfterReply() {\n  connectTime_ = 0;\n  connectPaced_ = false;\n',
       'void cgiChannel::closeAfterReply() {\n  connectTime_ = 0;\n')]),
    ("configure-keeps-stream", "a Device element with connection attributes stops the media session",
     "src/camera/pixelpro_device.cpp",
     [('    restartControl();\n    media_.resetStream(true);\n', '    restartControl();\n')]),
    ("disabled-keeps-control", "a disabled device closes its control connection on every pass",
     "src/camera/pixelpro_device.cpp",
     [('  if (!enabled_) {\n    control_.close();\n  } else if', '  if (!enabled_) {\n  } else if')]),
    ("reply-timeout-while-sending", "the 60 s reply time-out applies only while a reply is awaited",
     "src/camera/cgi_channel.cpp",
     [('awaitingReply_ &&\n      platform::intervalPassed', '\n      platform::intervalPassed')]),
    ("invalid-frame-keeps-session", "a frame that does not start with '$' ends the session",
     "src/media/rtp_depacketizer.cpp",
     [('name_.c_str());\n      return parseResult{0, true};', 'name_.c_str());\n      return parseResult{0, false};')]),
    ("select-takes-closed-socket", "select fails with 10038 when a set holds a closed socket",
     "src/platform/posix/sockets.cpp",
     [('    if (entry.revents & POLLNVAL) return true;\n', '')]),
    ("mirror-table-order", "Mirror Value 1 is h_mirror and 2 v_mirror, both ways",
     "src/camera/camera_models.cpp",
     [('{"none", "h_mirror", "v_mirror", "hv_mirror"}', '{"none", "v_mirror", "h_mirror", "hv_mirror"}')]),
    ("control-partial-send-pops", "a request leaves the queue only once it went out whole",
     "src/camera/cgi_channel.cpp",
     [('    if (count_ == length) {\n      answered_ = std::move(requests_.front());',
       '    if (count_ > 0) {\n      answered_ = std::move(requests_.front());')]),
    ("control-connect-unpaced", "a control connection is attempted once per SecondsPerConnect",
     "src/camera/pixelpro_device.cpp",
     [('!control_.requests().empty() && control_.connectDue(now, connectInterval)',
       '!control_.requests().empty()')]),
    ("reply-read-before-identity", "reply values are read with the model and capture mode of the same reply",
     "src/camera/pixelpro_device.cpp",
     [('  if (const std::string* text = value("brand")) brand_ = *text;\n',
       '  readCameraSetup(media_, reply, isSteppedRateModel(), captureMode_ >= 0);\n'
       '  if (const std::string* text = value("brand")) brand_ = *text;\n'),
      ('  if (const std::string* text = value("in_type")) inputNormallyClosed_ = *text == "nc";\n'
       '  readCameraSetup(media_, reply, isSteppedRateModel(), captureMode_ >= 0);\n',
       '  if (const std::string* text = value("in_type")) inputNormallyClosed_ = *text == "nc";\n')]),
    ("no-default-digptz", "a fresh camera carries the default DigPTZ presets",
     "src/media/pixelpro_camera.cpp",
     [('  digPtz->InsertEndChild(presets);\n', '')]),
    ("reset-forgets-alarm", "the alarm input state survives every reset",
     "src/media/rtp_depacketizer.cpp",
     [('  ssrc_ = 0;\n  expectedSequence_ = 0;\n  parameterSets_.clear();\n',
       '  ssrc_ = 0;\n  expectedSequence_ = 0;\n  alarmInputState_ = -1;\n  parameterSets_.clear();\n')]),
    ("pass-time-milliseconds", "frames carry the pass's milliseconds",
     "src/media/rtp_depacketizer.cpp",
     [('static_cast<uint32_t>(nowSeconds_), nowMilliseconds_, videoFormatFlags',
       'static_cast<uint32_t>(nowSeconds_), 0, videoFormatFlags')]),
    ("flags-motion-or-record", "motion and record flags add up (192)",
     "src/media/rtp_depacketizer.cpp",
     [('(motionState_ > 0 ? motionFlag : 0) |\n', '(motionState_ > 0 ? motionFlag : 0) +\n'),
      ('(recordTriggers_.empty() ? 0 : recordFlag));', '(motionState_ > 0 || recordTriggers_.empty() ? 0 : recordFlag));')]),
    ("holds-pruned-late", "a hold whose time has passed is pruned before the flags are taken",
     "src/media/rtp_depacketizer.cpp",
     [('entry->second <= now) {', 'entry->second + 1000 <= now) {')]),
    ("partial-reset-forgets-motion", "only a full reset forgets the motion state",
     "src/media/rtp_depacketizer.cpp",
     [('  ssrc_ = 0;\n  expectedSequence_ = 0;\n  parameterSets_.clear();\n',
       '  ssrc_ = 0;\n  expectedSequence_ = 0;\n  motionState_ = -1;\n  parameterSets_.clear();\n')]),
    ("extension-type4-any-n", "a type 4 element carries motion only with n 21",
     "src/media/rtp_depacketizer.cpp",
     [('if (type == 4 && size == 21) {', 'if (type == 4) {')]),
    ("extension-other-n-as-4", "a type 17/21 element with n other than 2, 4, 6 is skipped by n",
     "src/media/rtp_depacketizer.cpp",
     [('} else if (motionType && size == 4) {', '} else if (motionType && size != 6) {')]),
    ("extension-m-low-byte", "the own length m of a type 17/21 n 2 element is 16 bits",
     "src/media/rtp_depacketizer.cpp",
     [('if (lengthField) next = element + be16(e + 2) + 4;', 'if (lengthField) next = element + e[3] + 4;')]),
    ("receive-error-line", "a failed receive logs \"%s receive socket error %d\"",
     "src/media/rtsp_session.cpp",
     [('"%s receive socket error %d"', '"%s recv socket error %d"')]),
    ("send-error-line", "a failed send logs \"%s send socket error %d\"",
     "src/media/rtsp_session.cpp",
     [('return true;  // the rest goes on a later pass\n    sendLog(logError, "%s send socket error %d"',
       'return true;  // the rest goes on a later pass\n    sendLog(logError, "%s send error %d"')]),
    ("statistics-window-from-device", "the first statistics window begins with the loop",
     "src/manager/ip_manager.cpp",
     [('      if (!devicesSeen_) continue;\n', '      if (!devicesSeen_) {\n        windowStart = passStart;\n        passes = 0;\n        continue;\n      }\n')]),
    ("full-reset-keeps-pacing", "after a streaming time-out the device reconnects at its next pass",
     "src/media/rtsp_session.cpp",
     [('    lastConnectAttempt_ = 0;\n    lastActivity_ = 0;\n', '    lastActivity_ = 0;\n')]),
    ("image-change-not-written", "a change document's image values are written to the camera",
     "src/camera/settings_application.cpp",
     [('      app.queue("video.camera", setting.key, std::to_string(int64_t{value} * setting.writeFactor / 100));\n',
       '      if (setting.key != std::string("img_bright"))\n'
       '        app.queue("video.camera", setting.key, std::to_string(int64_t{value} * setting.writeFactor / 100));\n')]),
    ("marker-ignored", "an access unit ends at the RTP marker",
     "src/media/rtp_depacketizer.cpp",
     [('  if (marker) finishAccessUnit();', '  if (true) finishAccessUnit();')]),
    ("hold-end-exclusive", "a record hold ending exactly at the pass's time is dropped in that pass",
     "src/media/rtp_depacketizer.cpp",
     [('entry->second <= now) {', 'entry->second < now) {')]),
    ("single-nal-dropped", "a single NAL unit packet becomes a NAL unit of the access unit",
     "src/media/rtp_depacketizer.cpp",
     [('  return beginNalUnit(payload[0], size - 1) && appendBytes(payload + 1, size - 1);', '  return true;')]),
    ("fu-a-start-ignored", "the FU-A S bit begins a new NAL unit (several slices per picture)",
     "src/media/rtp_depacketizer.cpp",
     [('  if (start) {\n    const uint8_t type', '  if (frameLength_ == 0) {\n    const uint8_t type')]),
    ("stap-a-size-unchecked", "a STAP-A size past the packet drops the packet",
     "src/media/rtp_depacketizer.cpp",
     [('if (unit == 0 || unit > size - at - 2) {', 'if (unit == 0) {')]),
    ("stap-a-size-two-past", "a STAP-A's last size one or two bytes past the packet drops the packet",
     "src/media/rtp_depacketizer.cpp",
     [('if (unit == 0 || unit > size - at - 2) {', 'if (unit == 0 || unit > size - at) {')]),
    ("fu-a-closed-run-reopened", "a fragment without S after a run its E bit closed is dropped",
     "src/media/rtp_depacketizer.cpp",
     [('  fragmentRun_ = end ? fragmentRun::none : fragmentRun::open;', '  fragmentRun_ = fragmentRun::open;')]),
    ("in-band-sets-doubled", "an access unit that begins with its own SPS gets no SDP parameter sets",
     "src/media/rtp_depacketizer.cpp",
     [('if (!spsHeld_) prefix =', 'prefix =')]),
    ("unknown-types-first-only", "each distinct unknown NAL unit type is logged once per session",
     "src/media/rtp_depacketizer.cpp",
     [('if ((unknownTypesLogged_ & bit) == 0) {', 'if (unknownTypesLogged_ == 0) {')]),
    ("open-keeps-bad-settings", "Open rewrites the settings file from what it holds, defaults when unreadable",
     "src/manager/ip_manager.cpp",
     [('    applyConfiguration(*this, settings, true, readClock(settings_));\n  }\n  rewriteSettings(*this);\n',
       '    applyConfiguration(*this, settings, true, readClock(settings_));\n    rewriteSettings(*this);\n  }\n')]),
    ("stop-flag-ignored", "Close ends the processing loop",
     "src/manager/ip_manager.cpp",
     [('    if (stopRequested_.load(std::memory_order_relaxed)) return;\n', '')]),
    ("xml-names-from-128", "the depth scan takes every byte from 127 up as a name letter, as TinyXML does",
     "src/support/xml_document.cpp",
     [('static bool isAlpha(unsigned char c) { return c >= 127 ||', 'static bool isAlpha(unsigned char c) { return c >= 128 ||')]),
    ("xml-blank-after-lt-is-element", "'<' followed by a blank is an unknown tag, not an element",
     "src/support/xml_document.cpp",
     [("if (isAlpha(static_cast<unsigned char>(p[1])) || p[1] == '_') return nodeKind::element;",
       "if (isAlpha(static_cast<unsigned char>(p[1])) || p[1] == '_' || p[1] == ' ') return nodeKind::element;")]),
    ("host-integer-wraps", "a host integer beyond 32 bits is not an integer",
     "src/support/host_text.cpp",
     [('if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max()) return false;',
       'if (false) return false;')]),
    ("correction-every-reply", "a refused correction goes out once per control session",
     "src/camera/pixelpro_device.cpp",
     [('if (asked == corrections_.end()) {', 'if (true) {')]),
    ("repeated-line-every-packet", "a problem a steady stream repeats is logged once per session",
     "src/media/rtp_depacketizer.cpp",
     [('if ((repeatsLogged_ & bit) != 0) return false;', 'if (false) return false;')]),
    ("refusal-every-reply", "a CGI reply's refused status is logged once per control session",
     "src/camera/pixelpro_device.cpp",
     [('  if (std::find(loggedStatuses_.begin(), loggedStatuses_.end(), status.code) != loggedStatuses_.end()) return;\n'
       '  loggedStatuses_.push_back(status.code);\n  if (status.code == 401 || status.code == 403) {',
       '  if (status.code == 401 || status.code == 403) {')]),
    ("refusal-403-no-advice", "HTTP 403 names the refused user name or password, as 401 does",
     "src/camera/pixelpro_device.cpp",
     [('if (status.code == 401 || status.code == 403) {', 'if (status.code == 401) {')]),
    ("rtsp-refusal-every-response", "an RTSP refusal is logged once per media session",
     "src/media/rtsp_session.cpp",
     [('  if (std::find(loggedStatuses_.begin(), loggedStatuses_.end(), status.code) != loggedStatuses_.end()) return;\n'
       '  loggedStatuses_.push_back(status.code);\n  sendLog(logTrouble, "%s answered %s with RTSP',
       '  sendLog(logTrouble, "%s answered %s with RTSP')]),
    ("host-initial-relay-counted", "the relay's initial state is no relay event",
     "tools/host/recording.cpp",
     [('real = stats.outputReported || stats.relayCommanded;', 'real = true;')]),
    ("host-credentials-hidden", "a refused login stays the camera's state until it streams",
     "tools/host/camera_condition.cpp",
     [('if (failure != cameraState::refusedCredentials) return;', 'break;')]),
    ("host-hold-unrounded", "a relay or record hold ends at now + the hold rounded to whole seconds",
     "tools/host/host_options.cpp",
     [('static_cast<long long>(command.holdSeconds + 0.5)', 'static_cast<long long>(command.holdSeconds)')]),
    ("host-silent-camera-exit-0", "varnholt-host exits 3 when a camera never delivered video",
     "tools/host/main.cpp",
     [('    return host::exitSilentCamera;', '    return host::exitDelivered;')]),
    ("camsim-ports-from-0", "camsim's ports file numbers cameras from 1",
     "tools/camsim/src/fleet.cpp",
     [('cam->index + 1, cam->httpPort, cam->rtspPort', 'cam->index, cam->httpPort, cam->rtspPort')]),
    ("settings-file-read-as-detected", "the plug-in's own file is read one byte per character",
     "src/support/xml_document.cpp",
     [('parseText(protectedText.data(), protectedText.size(), TIXML_ENCODING_LEGACY) &&',
       'parseText(protectedText.data(), protectedText.size()) &&')]),
    ("seconds-per-connect-signed", "a stored SecondsPerConnect up to 4294967295 reads back",
     "src/support/host_text.cpp",
     [('wide > std::numeric_limits<uint32_t>::max()) return false;', 'wide > std::numeric_limits<int32_t>::max()) return false;')]),
    ("save-deletes-held-pending", "a failed exclusive create leaves the other writer's .pending",
     "src/hostdoc/settings_file.cpp",
     [('    const std::string failure = stepFailure("create", error);\n',
       '    files.remove(pending);\n    const std::string failure = stepFailure("create", error);\n')]),
    ("load-deletes-held-pending", "Open deletes a .pending only when no process holds it",
     "src/platform/posix/files.cpp",
     [('int error = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;', 'int error = 0;')]),
    ("query-plus-unescaped", "a form-decoding CGI server reads '+' in a value as '+'",
     "src/support/host_text.cpp",
     [('escape(text, "\\"#%&+<=>', 'escape(text, "\\"#%&<=>')]),
    ("unreadable-file-deleted", "a settings file that cannot be read is kept aside, not deleted",
     "src/hostdoc/settings_file.cpp",
     [('    error = files.rename(unreadable, aside);\n', '    error = files.remove(unreadable);\n')]),
    ("export-lets-exceptions-out", "no exception leaves an entry point",
     "src/plugin/entry_points.cpp",
     [('  } catch (...) {\n    reason = "an exception of unknown type";\n  }\n  setStatus(reply, statusOffset, -1);',
       '  }\n  setStatus(reply, statusOffset, -1);')]),
    ("framerate-untrimmed", "a Framerate with blanks around a plain number goes trimmed",
     "src/camera/settings_application.cpp",
     [('while (!trimmed.empty() && blank(trimmed.back())) trimmed.remove_suffix(1);', '')]),
    ("correction-dropped-counts", "a correction counts as asked only when it was queued",
     "src/camera/pixelpro_device.cpp",
     [('    if (cameraSetup_.count(section.first) == 0) continue;\n', '')]),
    ("xml-lower-ascii", "the depth scan lowers case as the C library does in the caller's locale",
     "src/support/xml_document.cpp",
     [('static int lower(char c) { return std::tolower(c); }',
       "static int lower(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }")]),
    ("stored-copy-as-given", "a kept element is stored as the settings file gives it back",
     "src/support/xml_document.cpp",
     [('if (document.parseStoredText(normalisedLineEnds(printer.Str()))) root',
       'if (false) root')]),
    ("settings-file-empty-address-removes", "the settings file brings back a device stored without an address",
     "src/hostdoc/configuration.cpp",
     [("address[0] == '\\0' && !settingsFile)", "address[0] == '\\0')")]),
    ("transfer-tail-never-moves", "an unfinished frame moves to the front of the transfer buffer when room runs out",
     "src/media/rtsp_session.cpp",
     [('  if (transferStart_ == 0 || transferCapacity - transferStart_ - transferCount_ >= wanted) return;\n',
       '  return;\n')]),
    ("sets-in-front-drop-delimiter", "a leading delimiter stays first when the sets go into the room in front",
     "src/media/rtp_depacketizer.cpp",
     [('      std::memmove(begin, begin + prefix, delimiterEnd_);\n', '')]),
    ("credentials-kept-from-before", "a configuration's user name and password go into the next requests",
     "src/camera/pixelpro_device.cpp",
     [('    encodeCredentials();\n    restartControl();\n', '    restartControl();\n')]),
    ("area-unit-not-settled", "an access unit unfinished in the shared area goes back to the frame buffer",
     "src/media/rtp_depacketizer.cpp",
     [('    std::memcpy(frameBuffer_.data() + unitBegin_, lent_ + unitBegin_, frameLength_);\n', '')]),
    ("area-tail-not-settled", "an unfinished frame in the shared area goes back to the transfer buffer",
     "src/media/rtsp_session.cpp",
     [('    std::memcpy(own, receiveArea_ + transferStart_, transferCount_);\n', '')]),
    ("area-lent-mid-unit", "an access unit begun in an earlier step is finished in the frame buffer",
     "src/media/rtp_depacketizer.cpp",
     [('  if (frameLength_ == 0) assembly_ = area;', '  assembly_ = area;')]),
]


def run(command, cwd, log, timeout=None):
    with open(log, "a") as out:
        out.write("\n$ " + " ".join(command) + "\n")
        out.flush()
        try:
            return subprocess.run(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            out.write("timed out\n")
            return 124


def copy_tree(source, target):
    listing = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "-z"], cwd=source,
                             stdout=subprocess.PIPE, check=True).stdout.decode().split("\0")
    for name in listing:
        if not name or name.split("/")[0].startswith("build") or not os.path.isfile(os.path.join(source, name)):
            continue
        os.makedirs(os.path.dirname(os.path.join(target, name)) or target, exist_ok=True)
        shutil.copy2(os.path.join(source, name), os.path.join(target, name))


def first_failure(build):
    path = os.path.join(build, "Testing", "Temporary", "LastTestsFailed.log")
    if not os.path.exists(path):
        return "?"
    with open(path) as f:
        lines = [line.strip().split(":", 1)[-1] for line in f if line.strip()]
    return lines[0] if lines else "?"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--only", default="", help="comma-separated fault names")
    parser.add_argument("--keep", action="store_true", help="keep the temporary copy")
    parser.add_argument("--jobs", default=os.environ.get("JOBS", "2"))
    args = parser.parse_args()
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    chosen = [m for m in MUTANTS if not args.only or m[0] in args.only.split(",")]
    if not chosen:
        print("mutants: no fault named %s" % args.only, file=sys.stderr)
        return 2

    work = tempfile.mkdtemp(prefix="varnholt-mutants-")
    tree, build, log = os.path.join(work, "tree"), os.path.join(work, "build"), os.path.join(work, "log.txt")
    copy_tree(source, tree)
    print("mutants: copy in %s; log in %s" % (tree, log), flush=True)
    if run(["cmake", "-S", tree, "-B", build, "-G", "Ninja"], tree, log) != 0 or \
            run(["cmake", "--build", build, "-j", args.jobs], tree, log) != 0:
        print("mutants: the unchanged copy does not build (see %s)" % log, file=sys.stderr)
        return 2

    survivors, broken = [], []
    print("%-28s %-8s %6s  %s" % ("fault", "result", "secs", "caught by / rule"), flush=True)
    for name, rule, path, edits in chosen:
        started = time.monotonic()
        target = os.path.join(tree, path)
        with open(target) as f:
            original = f.read()
        mutated = original
        applied = True
        for old, new in edits:
            if mutated.count(old) != 1:
                applied = False
                break
            mutated = mutated.replace(old, new)
        if not applied:
            broken.append(name)
            print("%-28s %-8s %6s  %s" % (name, "NO-MATCH", "-", "the fault's text is not in " + path), flush=True)
            continue
        try:
            with open(target, "w") as f:
                f.write(mutated)
            if run(["cmake", "--build", build, "-j", args.jobs], tree, log) != 0:
                result, detail = "NO-BUILD", "the fault does not compile; fix its text"
                broken.append(name)
            else:
                code = run(["ctest", "-j", args.jobs, "--timeout", "120", "--stop-on-failure"], build, log,
                           timeout=3600)
                if code == 0:
                    result, detail = "SURVIVED", rule
                    survivors.append(name)
                else:
                    result, detail = "caught", first_failure(build)
        finally:
            with open(target, "w") as f:
                f.write(original)
        print("%-28s %-8s %6.0f  %s" % (name, result, time.monotonic() - started, detail), flush=True)

    # The tree is back to the unchanged sources; rebuild so that --keep leaves a usable copy.
    if args.keep:
        run(["cmake", "--build", build, "-j", args.jobs], tree, log)
        print("mutants: kept %s" % work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    print("mutants: %d fault(s), %d caught, %d survived%s" %
          (len(chosen), len(chosen) - len(survivors) - len(broken), len(survivors),
           ", %d did not apply or build" % len(broken) if broken else ""))
    if survivors:
        print("survivors (missing tests): " + ", ".join(survivors))
    return 1 if survivors or broken else 0


if __name__ == "__main__":
    sys.exit(main())
