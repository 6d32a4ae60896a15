"""control_frame against ffmpeg's x11grab on the same 1920 × 1080 virtual screen, in one run.

    tests/e2e/with-display.sh python3 bench/control_frame.py build/release/bench/control_frame_bench
        [--rounds 3] [--calls 200]

Each round, while bench/control_frame_redraw.py keeps the whole screen changing:
  ours:   control_frame_bench changing: one caller's calls back to back, 1280 wide at quality 0.5;
          the median time per picture and pictures per second;
  ffmpeg: x11grab (without the pointer) scaled to 1280 × 720, MJPEG 4:2:0 at the qscale whose
          tables ImageMagick reads as quality 50 (found first, on the same screen), frames per
          second in steady state: the frames of a long run less those of a short one, over the
          difference of their times, so start-up does not count.
Then, on a still screen, the median time of the "same" answer. Prints the medians over the
rounds and the ratio of pictures per second, ours over ffmpeg's."""

import argparse
import json
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = 1920, 1080
DEADLINE = 300


def ffmpeg(frames, qscale, output="-", fmt="null"):
    """Runs x11grab for `frames` frames; answers the wall time in seconds."""
    start = time.monotonic()
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                    "-f", "x11grab", "-draw_mouse", "0", "-framerate", "1000",
                    "-video_size", f"{WIDTH}x{HEIGHT}", "-i", os.environ["DISPLAY"],
                    "-frames:v", str(frames), "-vf", "scale=1280:720",
                    "-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", str(qscale),
                    "-f", fmt, output], check=True, timeout=DEADLINE)
    return time.monotonic() - start


def qscale_for_quality(target):
    """The qscale whose quantization tables ImageMagick estimates closest to `target`."""
    best = None
    with tempfile.TemporaryDirectory() as scratch:
        for qscale in range(1, 16):
            picture = os.path.join(scratch, f"{qscale}.jpg")
            ffmpeg(1, qscale, picture, "image2")
            quality = int(subprocess.run(["identify", "-format", "%Q", picture], check=True,
                                         capture_output=True, text=True).stdout)
            if best is None or abs(quality - target) < abs(best[1] - target):
                best = (qscale, quality)
    return best


def ours(binary, mode, calls):
    done = subprocess.run([binary, mode, str(calls)], check=True, capture_output=True,
                          text=True, timeout=DEADLINE)
    return json.loads(done.stdout.strip().splitlines()[-1])


def start_redrawing():
    process = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "control_frame_redraw.py"),
                                str(WIDTH), str(HEIGHT)], stdout=subprocess.PIPE, text=True)
    ready, _, _ = select.select([process.stdout], [], [], DEADLINE)
    if not ready or process.stdout.readline().strip() != "ready":
        process.kill()
        sys.exit("the redrawing client did not start")
    return process


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--calls", type=int, default=200)
    args = parser.parse_args()

    redraw = start_redrawing()
    try:
        qscale, quality = qscale_for_quality(50)
        rounds = []
        for _ in range(args.rounds):
            mine = ours(args.binary, "changing", args.calls)
            short, long_ = 20, 20 + args.calls
            peer_fps = (long_ - short) / (ffmpeg(long_, qscale) - ffmpeg(short, qscale))
            rounds.append((mine, peer_fps))
            print(json.dumps({"ours": mine, "ffmpeg_fps": round(peer_fps, 2)}), flush=True)
    finally:
        redraw.kill()
        redraw.wait()
    subprocess.run(["xsetroot", "-solid", "gray30"], check=True, timeout=60)
    still = [ours(args.binary, "still", args.calls) for _ in range(args.rounds)]

    def med(values):
        return round(statistics.median(values), 3)

    summary = {
        "load_average": os.getloadavg(),
        "ffmpeg_qscale": qscale, "ffmpeg_estimated_quality": quality,
        "picture_median_ms": med([m["picture_median_ms"] for m, _ in rounds]),
        "pictures_same_while_changing": [m["same"] for m, _ in rounds],
        "ours_pictures_per_second": med([m["pictures_per_second"] for m, _ in rounds]),
        "ffmpeg_frames_per_second": med([p for _, p in rounds]),
        "ratio_ours_over_ffmpeg": med([m["pictures_per_second"] / p for m, p in rounds]),
        "same_median_ms": med([s["same_median_ms"] for s in still]),
        "goals": "picture median <= 20 ms; ratio >= 1.0; same median <= 5 ms",
    }
    print(json.dumps(summary, indent=1))


if __name__ == "__main__":
    main()
