#!/usr/bin/env python3
"""Writes a seed corpus for every fuzz target: OUT/<target>/<seed files>.

The media are made here with ffmpeg from its generated signals (tones, test pictures), the texts and documents are
written out below; nothing is copied from elsewhere. Small on purpose (a fraction of a second of each medium): the
test suite replays every seed, and the fuzzers grow their corpora from them.

    make_seeds.py OUT [TARGET...]
"""
import concurrent.futures
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

FFMPEG = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-nostdin", "-threads", "1"]
TONE = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.25"]
TONE_44 = ["-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=0.25"]
PICTURE = ["-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=0.3"]
SOUND = ["-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100:duration=0.3"]

# name -> ffmpeg arguments after the inputs (the last one is the output file's extension).
AUDIO = {
    "tone.mp3": TONE_44 + ["-c:a", "libmp3lame", "-b:a", "64k"],
    "tone.mp2": TONE + ["-c:a", "mp2", "-b:a", "128k"],
    "tone.aac": TONE + ["-c:a", "aac", "-b:a", "64k", "-f", "adts"],
    "tone.latm": TONE + ["-c:a", "aac", "-b:a", "64k", "-f", "latm"],
    "tone.ac3": TONE + ["-c:a", "ac3", "-b:a", "96k"],
    "tone51.ac3": TONE + ["-af", "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a", "ac3", "-b:a", "192k"],
    "tone.eac3": TONE + ["-c:a", "eac3", "-b:a", "96k"],
    "tone.dts": TONE + ["-ac", "2", "-c:a", "dca", "-strict", "-2", "-f", "dts"],
    "tone.flac": TONE + ["-c:a", "flac"],
    "tone.wav": TONE + ["-c:a", "pcm_s16le"],
    "tone.m4a": TONE + ["-c:a", "aac", "-b:a", "64k"],
    "tone_alac.m4a": TONE + ["-c:a", "alac"],
    "tone.caf": TONE + ["-c:a", "pcm_s16le", "-f", "caf"],
    "tone_alac.caf": TONE + ["-c:a", "alac", "-f", "caf"],
    "tone.ogg": TONE + ["-c:a", "libvorbis", "-q:a", "0"],
    "tone.opus": TONE + ["-c:a", "libopus", "-b:a", "32k"],
    "tone_opus.mka": TONE + ["-c:a", "libopus", "-b:a", "32k"],
    "tone_vorbis.mka": TONE + ["-c:a", "libvorbis", "-q:a", "0"],
    "tone_ac3.mka": TONE + ["-c:a", "ac3", "-b:a", "96k"],
    "tone_aac.mka": TONE + ["-c:a", "aac", "-b:a", "64k"],
    "tone_mp3.mka": TONE_44 + ["-c:a", "libmp3lame", "-b:a", "64k"],
}
SUBTITLE_SRT = "1\n00:00:00,000 --> 00:00:00,200\nAhoj\n\n2\n00:00:00,200 --> 00:00:00,300\n<i>druhý</i> řádek\n\n"
FILMS = {
    "film_msvideo1.avi": PICTURE + SOUND + ["-c:v", "msvideo1", "-c:a", "libmp3lame", "-b:a", "64k"],
    "film_msmpeg4.avi": PICTURE + SOUND + ["-c:v", "msmpeg4", "-c:a", "pcm_s16le"],
    "film_ac3.avi": PICTURE + SOUND + ["-c:v", "mpeg4", "-c:a", "ac3", "-b:a", "96k"],
    "film_flv1.flv": PICTURE + SOUND + ["-c:v", "flv", "-c:a", "libmp3lame", "-b:a", "64k", "-ar", "44100"],
    "film_h264.flv": PICTURE + SOUND + ["-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-b:a", "64k"],
    "film_h264.mp4": PICTURE + SOUND + ["-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-b:a", "64k"],
    "film_mpeg4.mp4": PICTURE + SOUND + ["-c:v", "mpeg4", "-c:a", "aac", "-b:a", "64k"],
    "film_vp9.webm": PICTURE + SOUND + ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8",
                                        "-c:a", "libopus", "-b:a", "32k"],
    "film_h264.mkv": PICTURE + SOUND + ["-c:v", "libx264", "-preset", "ultrafast", "-c:a", "ac3", "-b:a", "96k"],
    "film_mpeg2.ts": PICTURE + SOUND + ["-c:v", "mpeg2video", "-c:a", "mp2", "-b:a", "128k"],
    "film_h264.ts": PICTURE + SOUND + ["-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-b:a", "64k"],
    "film_ac3.ts": PICTURE + SOUND + ["-c:v", "mpeg2video", "-c:a", "ac3", "-b:a", "96k"],
    "film_mpeg2.mpg": PICTURE + SOUND + ["-c:v", "mpeg2video", "-c:a", "mp2", "-b:a", "128k", "-f", "mpeg"],
    "film_ac3.vob": PICTURE + SOUND + ["-c:v", "mpeg2video", "-c:a", "ac3", "-b:a", "96k", "-f", "vob"],
    "film_wmv1.wmv": PICTURE + SOUND + ["-c:v", "wmv1", "-c:a", "wmav2", "-b:a", "64k", "-f", "asf"],
    "film_wmv2.wmv": PICTURE + SOUND + ["-c:v", "wmv2", "-c:a", "wmav2", "-b:a", "64k", "-f", "asf"],
    "film_mpeg2.m2v": PICTURE + ["-c:v", "mpeg2video", "-f", "mpeg2video"],
}
# Pictures of one codec each, taken apart into packets for the decoder targets.
CODEC_FILMS = {
    "msvideo1": ("avi", ["-c:v", "msvideo1"]),
    "flv1": ("flv", ["-c:v", "flv"]),
    "vp9_headers": ("webm", ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"]),
    "msmpeg4v3": ("avi", ["-c:v", "msmpeg4"]),
    "wmv1": ("avi", ["-c:v", "wmv1"]),
}


def ffmpeg(args, out):
    result = subprocess.run(FFMPEG + args + [out], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode != 0 or not os.path.exists(out):
        # An encoder this ffmpeg lacks leaves that one seed out; the others still make a corpus.
        sys.stderr.write("make_seeds: %s not made: %s\n" % (os.path.basename(out), result.stderr.decode()[-300:]))
        return None
    return out


def ffmpeg_together(jobs, work):
    """Makes every job (name -> ffmpeg arguments) as ffmpeg() does, all in one run of ffmpeg with an output each: a
    run costs far more to start than these fractions of a second take to encode. Each output takes every stream of
    its own inputs, which is what a run of its own picks. None when that run fails (an encoder this ffmpeg lacks)."""
    inputs = []
    outputs = []
    made = {}
    for name, args in jobs.items():
        rest = list(args)
        maps = []
        while rest[:3] == ["-f", "lavfi", "-i"]:
            if rest[:4] not in inputs:
                inputs.append(rest[:4])
            maps += ["-map", str(inputs.index(rest[:4]))]
            rest = rest[4:]
        made[name] = os.path.join(work, name)
        outputs += maps + rest + [made[name]]
    result = subprocess.run(FFMPEG + [word for i in inputs for word in i] + outputs, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    if result.returncode != 0 or not all(os.path.exists(path) for path in made.values()):
        return None
    return made


def head(path, limit):
    if path is None:
        return None
    with open(path, "rb") as f:
        return f.read(limit)


def packets(path):
    """The packets of the first video stream: (bytes, is key frame)."""
    result = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_packets", "-show_data",
                             "-of", "json", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if result.returncode != 0:
        return []
    out = []
    for p in json.loads(result.stdout or b"{}").get("packets", []):
        data = bytearray()
        for line in p.get("data", "").splitlines():
            # "00000000: 0000 0001 6742 ...  ascii": the hex words sit between the colon and the two spaces.
            body = line.split(":", 1)[1] if ":" in line else ""
            body = body.strip().split("  ")[0]
            data += bytes.fromhex(body.replace(" ", ""))
        out.append((bytes(data), "K" in p.get("flags", "")))
    return out


def decoder_input(size_byte_w, size_byte_h, packet_list, codec_private=None):
    out = bytearray([size_byte_w, size_byte_h])
    if codec_private is not None:
        out += struct.pack("<H", len(codec_private) & 0x7FFF) + codec_private
    for data, key in packet_list:
        data = data[:0x7FFF]
        out += struct.pack("<H", len(data) | (0x8000 if key else 0)) + data
    return bytes(out)


def write(folder, name, data):
    if data is None:
        return
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


# ---- documents and texts (written here) ----

STATE = {
    "version": 1, "selected": 0, "volume": 0.8, "crossfadeSeconds": 3.0, "controlScale": 1.0, "zoomX": 1.0,
    "palette": {"windowBg": [0.1, 0.1, 0.12], "text": [0.9, 0.9, 0.9]},
    "savedPalettes": [{"name": "Tmavá", "colors": {"accent": [0.2, 0.5, 0.9]}}],
    "tabColorPresets": [{"name": "Modrá", "color": [0.1, 0.2, 0.8]}],
    "windowGeom": {"x": 10, "y": 20, "w": 1200, "h": 800},
    "videoCropPct": [0, 0, 0, 0],
    "sampler": {"padScale": 1.0}, "recording": {}, "measurement": {}, "waveform": {}, "subtitleStyle": {},
    "lighting": {"fadeSeconds": 1.5},
    "dmx": {"universe": 1, "refreshHz": 40, "master": 1.0, "scenes": [{"name": "Scéna", "channels": [0, 255, 128],
                                                                        "fadeSeconds": 2.0}]},
    "playlists": [{
        "name": "Playlist", "volume": 1.0, "crossfade": True, "crossfadeSeconds": 3.0, "crossfadeCurve": 1,
        "seekCrossfade": True, "seekCrossfadeSeconds": 0.3, "playFadeIn": False, "playFadeInSeconds": 1.0,
        "endFadeout": False, "endFadeoutSeconds": 2.0, "stopFadeoutSeconds": 1.5, "skipSilenceDb": -60.0,
        "tailSilenceWindowSec": 2.0, "playedThresholdSeconds": 10.0, "shuffle": False, "current": 0,
        "tracks": [{"path": "/tmp/nonexistent-seed/a.flac", "title": "Skladba", "length": 12.5, "startOffset": 0.5,
                    "endOffset": 11.0, "loopStart": 1.0, "loopEnd": 2.0, "loopEnabled": False, "fadeInSec": 0.2,
                    "played": False, "imageSeconds": 5.0},
                   {"path": "http://127.0.0.1:1/radio", "stream": True, "streamLive": True, "title": "Rádio"}],
        "builtinEffects": [{"kind": "eq", "gain": 3.0, "frequency": 1000.0, "q": 0.7}],
    }],
}
PLAYLIST_EXPORT = {"kind": "playlist", "version": 1, "playlist": STATE["playlists"][0]}
BANK = {"kind": "bank", "version": 1, "bank": {"name": "Banka", "pads": [
    {"label": "Pad", "path": "/tmp/nonexistent-seed/p.wav", "gain": 0.9, "startSec": 0.0, "endSec": 1.0,
     "loop": False, "fadeInMs": 10, "fadeOutMs": 50, "loopXfadeMs": 20, "group": 1, "priority": 0}]}}
SETTINGS = {"kind": "settings", "version": 1, "settings": {k: v for k, v in STATE.items() if k != "playlists"}}

EMBY = [
    {"Items": [{"Id": "a1b2c3", "Name": "Film", "Type": "Movie", "RunTimeTicks": 12345678900, "Container": "mkv",
                "MediaSources": [{"Id": "s1", "Name": "Zdroj", "Container": "mkv", "MediaStreams": [
                    {"Type": "Video", "Codec": "h264", "Index": 0, "Width": 640, "Height": 360},
                    {"Type": "Audio", "Codec": "aac", "Index": 1, "Channels": 2, "Language": "cze"},
                    {"Type": "Subtitle", "Codec": "srt", "Index": 2, "DeliveryUrl": "/Videos/a/sub.srt"}]}]}],
     "TotalRecordCount": 1},
    {"MediaSources": [{"Id": "s1", "Protocol": "Http", "Path": "/x.mkv", "DirectStreamUrl": "/Videos/a/stream",
                       "TranscodingUrl": "/Videos/a/master.m3u8", "MediaStreams": []}], "PlaySessionId": "p1"},
    {"User": {"Id": "u1", "Name": "Uživatel"}, "AccessToken": "0123456789abcdef", "ServerId": "srv"},
    {"Items": [{"Id": "c1", "Name": "Kanál", "ChannelNumber": "7", "Type": "TvChannel"}], "TotalRecordCount": 1},
    {"Items": [{"Id": "g1", "Name": "Pořad", "Overview": "Popis", "StartDate": "2026-01-01T10:00:00.0000000Z",
                "EndDate": "2026-01-01T11:00:00.0000000Z", "ChannelId": "c1"}]},
]
HLS = [
    "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-STREAM-INF:BANDWIDTH=800000,CODECS=\"avc1.4d401e,mp4a.40.2\","
    "RESOLUTION=640x360\nlow/index.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=2000000\nhttp://127.0.0.1/high.m3u8\n",
    "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:3\n#EXTINF:6.0,\nseg3.ts\n#EXTINF:5.5,\n"
    "/abs/seg4.ts?t=1\n#EXT-X-ENDLIST\n",
    "#EXTM3U x-tvg-url=\"http://127.0.0.1/epg.xml\"\n#EXTINF:-1 tvg-id=\"ct1\" group-title=\"Zprávy\",ČT 1\n"
    "http://127.0.0.1/ct1.m3u8\n#EXTINF:-1,Rádio\nhttp://127.0.0.1:8000/radio.mp3\n",
]
RADIO = [
    "[playlist]\nNumberOfEntries=2\nFile1=http://127.0.0.1:8000/stream\nTitle1=Rádio Jedna\nFile2=stream2.aac\n"
    "Length2=-1\nVersion=2\n",
    "#EXTM3U\n#EXTINF:-1,Rádio\nhttp://127.0.0.1:8000/live.mp3\nhttps://127.0.0.1/backup.ogg\n",
    "<html><body><audio src=\"/live.mp3\"></audio><a href=\"http://127.0.0.1/listen.pls\">Poslech</a>"
    "<source src='stream.aac' type='audio/aac'></body></html>",
    json.dumps([{"name": "Stanice", "url": "http://127.0.0.1/s.mp3", "url_resolved": "http://127.0.0.1/s.mp3",
                 "codec": "MP3", "bitrate": 128, "countrycode": "CZ", "tags": "news"}]),
    "\x10" + "A" * 16 + "\x02StreamTitle='Umělec - Skladba';" + "\0" * 2 + "B" * 40,
]
SUBTITLES = [
    SUBTITLE_SRT,
    "[Script Info]\nScriptType: v4.00+\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, "
    "MarginV, Effect, Text\nDialogue: 0,0:00:00.00,0:00:01.50,Default,,0,0,0,,{\\i1}Ahoj{\\i0}\\Nsvěte\n",
]


def vc1_seeds():
    """VC-1 inputs for the header and decoder targets. The sequence layer is written bit by bit below."""
    class Bits:
        def __init__(self):
            self.bits = []

        def put(self, value, count):
            self.bits += [(value >> (count - 1 - i)) & 1 for i in range(count)]

        def bytes(self):
            bits = self.bits + [0] * (-len(self.bits) % 8)
            return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))

    # Simple/Main profile STRUCT_C: PROFILE, FRMRTQ_POSTPROC, BITRTQ_POSTPROC, LOOPFILTER, reserved, MULTIRES,
    # reserved, FASTUVMC, EXTENDED_MV, DQUANT, VSTRANSFORM, reserved, OVERLAP, SYNCMARKER, RANGERED, MAXBFRAMES,
    # QUANTIZER, FINTERPFLAG, reserved.
    def struct_c(profile, maxb):
        b = Bits()
        for value, count in [(profile, 2), (0, 3), (0, 5), (1, 1), (0, 1), (0, 1), (1, 1), (1, 1), (0, 1),
                             (0, 2), (1, 1), (0, 1), (0, 1), (0, 1), (0, 1), (maxb, 3), (0, 2), (0, 1), (1, 1)]:
            b.put(value, count)
        return b.bytes()

    # Advanced profile sequence header and entry point, as start-code units.
    seq = Bits()
    for value, count in [(3, 2), (1, 3), (1, 2), (0, 3), (0, 5), (0, 1), (31, 12), (23, 12), (0, 1), (0, 1),
                         (0, 1), (0, 1), (0, 1), (0, 1)]:
        seq.put(value, count)
    entry = Bits()
    for value, count in [(0, 1), (1, 1), (0, 1), (1, 1), (0, 1), (0, 1), (0, 6), (0, 1), (0, 1), (0, 2), (1, 1),
                         (0, 1), (2, 2)]:
        entry.put(value, count)
    advanced = b"\0\0\x01\x0f" + seq.bytes() + b"\0\0\x01\x0e" + entry.bytes()
    frames = [(bytes([0x00, 0x00, 0x01, 0x0D, 0x10, 0x9E, 0x40]) + bytes(range(1, 40)), True),
              (bytes([0x00, 0x00, 0x01, 0x0D, 0x58, 0x12, 0x40]) + bytes(range(40, 90)), False)]
    simple_frames = [(bytes([0x08, 0x9E, 0x41]) + bytes(range(1, 60)), True),
                     (bytes([0x48, 0x12, 0x40]) + bytes(range(60, 120)), False)]
    return {
        "wmv3": [decoder_input(15, 11, simple_frames, struct_c(0, 0)),
                 decoder_input(15, 11, simple_frames, struct_c(1, 2))],
        # The second input (found by the fuzzer): a sequence header asking for 6914 x 5680 pictures in a 64 x 48
        # film, which had every packet allocate and clear hundreds of megabytes; the decoder now refuses it.
        "vc1": [decoder_input(15, 11, frames, advanced),
                bytes.fromhex("0f0b11000000010fca00d80b17000000010ed000a02e800000010de7614001e76140010203cacacacaca"
                              "0001f0170000c1010e00010fca000111000000010fca00d80b17000000010ed000a02e800000010de761"
                              "4001e76140010203cacacacaca0001f0170000c1010e00010fca0001f01700000001f0175f6164f017000000")],
        "vc1_headers": [bytes([0, 40]) + struct_c(1, 1) + simple_frames[0][0],
                        bytes([0x41, 3]) + struct_c(0, 0) + simple_frames[1][0],
                        bytes([1, 40]) + advanced + frames[0][0],
                        bytes([0x1B, 80]) + frames[1][0]],
    }


def make(out, wanted):
    work = tempfile.mkdtemp(prefix="ulvo-fuzz-seeds-")
    try:
        jobs = dict(AUDIO)
        jobs.update(FILMS)
        jobs.update({"codec_%s.%s" % (name, ext): PICTURE + args + ["-an"]
                     for name, (ext, args) in CODEC_FILMS.items()})
        made = ffmpeg_together(jobs, work)
        if made is None:
            # One run each, so that only what this ffmpeg cannot make is left out.
            with concurrent.futures.ThreadPoolExecutor(max_workers=int(os.environ.get("JOBS", "3"))) as pool:
                made = dict(zip(jobs, pool.map(lambda kv: ffmpeg(kv[1], os.path.join(work, kv[0])), jobs.items())))

        def media(pattern):
            return {name: path for name, path in sorted(made.items()) if path and re.search(pattern, name)}

        seeds = {}
        seeds["ac3_decoder"] = {n: head(p, 12000) for n, p in media(r"\.ac3$").items()}
        seeds["eac3_dts_headers"] = {n: head(p, 2048) for n, p in media(r"\.(eac3|dts|ac3)$").items()}
        seeds["stream_probes"] = {n: head(p, 2048)
                                  for n, p in media(r"\.(mp3|mp2|aac|latm|ac3|eac3|dts|flac|wav|ogg)$").items()}
        seeds["aac_config"] = {"lc44": b"\x12\x10", "lc48": b"\x11\x90", "lc48_51": b"\x11\xb0",
                               "he_sbr": b"\x2b\x92\x08\x00", "he_implicit": b"\x13\x10\x56\xe5\x98",
                               "pce": b"\x11\x80\x04\xc8\x44\x00\x20\x00\xc4\x0d\x4c\x61\x76\x63",
                               "mono": b"\x11\x88"}
        codec_of = {"aac": 2, "latm": 1, "ac3": 3, "eac3": 4, "mp3": 5, "flac": 6, "wav": 7}
        seeds["system_decoder"] = {}
        for n, p in media(r"^tone\.(aac|latm|ac3|eac3|mp3|flac|wav)$").items():
            codec = codec_of[n.split(".")[1]]
            seeds["system_decoder"][n] = bytes([codec, 100]) + head(p, 6000)
            seeds["system_decoder"]["small_" + n] = bytes([codec + 8, 9]) + head(p, 1500)
        if "tone.m4a" in made and made["tone.m4a"]:
            # Raw access units behind the fixed configuration: the ADTS stream without its headers is near enough.
            adts = head(made.get("tone.aac"), 6000) or b""
            seeds["system_decoder"]["raw_aac"] = bytes([0, 30]) + adts[7:]
        seeds["mp4_reader"] = {n: head(p, 60000) for n, p in media(r"\.(m4a|mp4)$").items()}
        seeds["avi_reader"] = {n: head(p, 60000) for n, p in media(r"\.avi$").items()}
        seeds["flv_reader"] = {n: head(p, 60000) for n, p in media(r"\.flv$").items()}
        seeds["caf_reader"] = {n: head(p, 30000) for n, p in media(r"\.caf$").items()}
        seeds["raw_ac3_reader"] = {n: head(p, 30000) for n, p in media(r"\.(ac3|eac3|dts)$").items()}
        seeds["ebml"] = {n: head(p, 60000) for n, p in media(r"\.(mka|mkv|webm)$").items()}
        seeds["mpeg_ts"] = {n: head(p, 60000) for n, p in media(r"\.(ts|mpg|vob)$").items()}
        for container, pattern in [("mkv", r"\.(mkv|webm|mka)$"), ("avi", r"\.avi$"), ("mp4", r"\.(mp4|m4a)$"),
                                   ("ts", r"\.(ts|mpg|vob)$"), ("flv", r"\.flv$"), ("wmv", r"\.wmv$")]:
            seeds["video_" + container] = {n: head(p, 60000) for n, p in media(pattern).items()}
        seeds["video_text"] = {"cues.srt": SUBTITLES[0], "cues.ass": SUBTITLES[1],
                               "cues_1250.srt": SUBTITLES[0].encode("cp1250"),
                               "cues_utf16.srt": SUBTITLES[0].encode("utf-16")}
        seeds["video_text"].update({n: head(p, 512) for n, p in media(r"\.m2v$").items()})
        for name in CODEC_FILMS:
            found = media(r"^codec_%s\." % name)
            seeds["decoder_" + name] = {}
            for n, p in found.items():
                pk = packets(p)
                if pk:
                    seeds["decoder_" + name]["film"] = decoder_input(15, 11, pk)
                    seeds["decoder_" + name]["film_nv12"] = decoder_input(15 | 0x80, 11, pk[:2])
                    if name == "flv1":
                        seeds["video_text"]["flv1_picture"] = pk[0][0][:256]
        # No encoder for these in ffmpeg: packets written here (a screen-capture packet of solid blocks, VC-1
        # headers and pictures written bit by bit).
        seeds["decoder_tscc2"] = {"solid": decoder_input(15, 11, [(bytes([1, 2, 2, 0, 1, 0, 0, 0, 0x41, 4, 0, 0,
                                                                           0x80, 0x10]), True), (b"\x00", False)])}
        vc1 = vc1_seeds()
        seeds["decoder_wmv3"] = {"s%d" % i: s for i, s in enumerate(vc1["wmv3"])}
        seeds["decoder_vc1"] = {"s%d" % i: s for i, s in enumerate(vc1["vc1"])}
        seeds["vc1_headers"] = {"s%d" % i: s for i, s in enumerate(vc1["vc1_headers"])}
        seeds["emby_replies"] = {"reply%d.json" % i: json.dumps(r, ensure_ascii=False) for i, r in enumerate(EMBY)}
        seeds["playlists"] = {"list%d.m3u8" % i: t for i, t in enumerate(HLS)}
        seeds["radio_texts"] = {"text%d" % i: t for i, t in enumerate(RADIO)}
        seeds["state_documents"] = {
            "state.json": json.dumps(STATE, ensure_ascii=False, indent=1),
            "playlist.ulvoplaylist": json.dumps(PLAYLIST_EXPORT, ensure_ascii=False),
            "bank.ulvobank": json.dumps(BANK, ensure_ascii=False),
            "settings.ulvosettings": json.dumps(SETTINGS, ensure_ascii=False),
            "empty.json": "{}",
        }

        missing = [t for t in wanted if t not in seeds]
        if missing:
            sys.stderr.write("make_seeds: unknown target(s): %s\n" % " ".join(missing))
            return 2
        status = 0
        for target, files in sorted(seeds.items()):
            if wanted and target not in wanted:
                continue
            folder = os.path.join(out, target)
            shutil.rmtree(folder, ignore_errors=True)
            for name, data in files.items():
                write(folder, name, data)
            if not os.path.isdir(folder) or not os.listdir(folder):
                sys.stderr.write("make_seeds: no seed for %s\n" % target)
                status = 1
        return status
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.stderr.write(__doc__)
        sys.exit(2)
    sys.exit(make(sys.argv[1], sys.argv[2:]))
