"""Plays a file through libvlc with dummy audio and video outputs and prints what it did.

Usage: vlc_play.py FILE [RATE]. Prints key=value lines: state (the player's final state),
decoded_audio and decoded_video (blocks the decoders output), length (ms, as the demuxer
reports it) and reached (the furthest playing time seen, ms). libvlc's log (--verbose=2) goes
to standard error. Playback is sped up RATE times (default 4) and bounded by the file's length.
"""
import sys
import time

import vlc


def main():
    path = sys.argv[1]
    rate = float(sys.argv[2]) if len(sys.argv) > 2 else 4.0
    instance = vlc.Instance(["--aout=dummy", "--vout=dummy", "--no-video-title-show",
                             "--verbose=2", "--play-and-exit", "--no-audio-time-stretch"])
    media = instance.media_new(path)
    player = instance.media_player_new()
    player.set_media(media)
    player.play()
    player.set_rate(rate)
    start = time.time()
    reached = 0
    limit = 20.0
    while time.time() - start < limit:
        state = player.get_state()
        if state in (vlc.State.Ended, vlc.State.Error, vlc.State.Stopped):
            break
        reached = max(reached, player.get_time())
        length = player.get_length()
        if length > 0:
            limit = max(limit, length / 1000.0 / rate * 2 + 10)
        time.sleep(0.02)
    # The player may report its end before the input thread has put its last counts into the
    # media's statistics: read them until two readings 100 ms apart agree (at most 2 s).
    stats = vlc.MediaStats()
    media.get_stats(stats)
    for _ in range(20):
        time.sleep(0.1)
        again = vlc.MediaStats()
        media.get_stats(again)
        settled = (again.decoded_audio, again.decoded_video) == (stats.decoded_audio,
                                                                  stats.decoded_video)
        stats = again
        if settled:
            break
    print("state=%s" % str(player.get_state()).split(".")[-1])
    print("decoded_audio=%d" % stats.decoded_audio)
    print("decoded_video=%d" % stats.decoded_video)
    print("length=%d" % max(player.get_length(), media.get_duration()))
    print("reached=%d" % reached)
    sys.stdout.flush()
    player.stop()


if __name__ == "__main__":
    main()
