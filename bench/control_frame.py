"""control_frame against ffmpeg's x11grab on the same 1920 × 1080 virtual screen, in one run.

    tests/e2e/with-display.sh python3 bench/control_frame.py build/release/bench/control_frame_bench
        [--rounds 3] [--calls 200] [--before OTHER_BUILD/bench/control_frame_bench]

Each round, while bench/control_frame_redraw.py keeps the whole screen changing:
  ours:   control_frame_bench changing: one caller's calls back to back, 1280 wide at quality 0.5
          (and `forced`: the same calls with force, every one a full picture);
          the median time per picture, pictures per second, and processor time (user + system,
          all threads) per picture;
  before: the same with another build (--before), to compare two builds in the same minutes;
  ffmpeg: x11grab (without the pointer) scaled to 1280 × 720, MJPEG 4:2:0 at the qscale whose
          tables ImageMagick reads as quality 50 (found first, on the same screen), frames per
          second and processor time per frame in steady state: the frames of a long run less
          those of a short one, over the difference of their times (and of their processor
          times, from the children's rusage), so start-up does not count.
Then, on a still screen, the median time of the "same" answer. Prints the medians over the
rounds and the ratio of pictures per second, ours over ffmpeg's."""

import argparse
import json
import os
import resource
import select
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = 1920, 1080
DEADLINE = 300


def children_cpu():
    """User + system seconds of the children waited for so far."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def ffmpeg_timed(frames, qscale):
    """Runs x11grab for `frames` frames; answers its wall and processor seconds."""
    cpu = children_cpu()
    wall = ffmpeg(frames, qscale)
    return wall, children_cpu() - cpu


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
    parser.add_argument("--before", help="another build's control_frame_bench, run beside")
    args = parser.parse_args()

    redraw = start_redrawing()
    try:
        qscale, quality = qscale_for_quality(50)
        rounds, forced = [], []
        for _ in range(args.rounds):
            before = ours(args.before, "changing", args.calls) if args.before else None
            mine = ours(args.binary, "changing", args.calls)
            before_forced = ours(args.before, "forced", args.calls) if args.before else None
            mine_forced = ours(args.binary, "forced", args.calls)
            short, long_ = 20, 20 + args.calls
            short_wall, short_cpu = ffmpeg_timed(short, qscale)
            long_wall, long_cpu = ffmpeg_timed(long_, qscale)
            peer = {"fps": (long_ - short) / (long_wall - short_wall),
                    "cpu_ms_per_frame": 1000 * (long_cpu - short_cpu) / (long_ - short)}
            rounds.append((mine, peer, before))
            forced.append((mine_forced, peer, before_forced))
            print(json.dumps({"ours": mine, "before": before, "ours_forced": mine_forced,
                              "before_forced": before_forced,
                              "ffmpeg": {k: round(v, 3) for k, v in peer.items()},
                              "load_average": os.getloadavg()}), flush=True)
    finally:
        redraw.kill()
        redraw.wait()
    subprocess.run(["xsetroot", "-solid", "gray30"], check=True, timeout=60)
    still = [ours(args.binary, "still", args.calls) for _ in range(args.rounds)]
    still_before = ([ours(args.before, "still", args.calls) for _ in range(args.rounds)]
                    if args.before else [])

    def med(values):
        return round(statistics.median(values), 3) if values else None

    summary = {
        "load_average": os.getloadavg(),
        "ffmpeg_qscale": qscale, "ffmpeg_estimated_quality": quality,
        "picture_median_ms": med([m["picture_median_ms"] for m, _, _ in rounds]),
        "pictures_same_while_changing": [m["same"] for m, _, _ in rounds],
        "ours_pictures_per_second": med([m["pictures_per_second"] for m, _, _ in rounds]),
        "ffmpeg_frames_per_second": med([p["fps"] for _, p, _ in rounds]),
        "ratio_ours_over_ffmpeg": med([m["pictures_per_second"] / p["fps"]
                                       for m, p, _ in rounds]),
        "ours_cpu_ms_per_picture": med([m["cpu_ms_per_picture"] for m, _, _ in rounds]),
        "ffmpeg_cpu_ms_per_frame": med([p["cpu_ms_per_frame"] for _, p, _ in rounds]),
        "forced_picture_median_ms": med([m["picture_median_ms"] for m, _, _ in forced]),
        "forced_pictures_per_second": med([m["pictures_per_second"] for m, _, _ in forced]),
        "forced_ratio_over_ffmpeg": med([m["pictures_per_second"] / p["fps"]
                                         for m, p, _ in forced]),
        "forced_cpu_ms_per_picture": med([m["cpu_ms_per_picture"] for m, _, _ in forced]),
        "same_median_ms": med([s["same_median_ms"] for s in still]),
        "goals": "ratio >= 1.2 at no more CPU per picture than ffmpeg's; same median <= 1 ms",
    }
    if args.before:
        summary["before"] = {
            "picture_median_ms": med([b["picture_median_ms"] for _, _, b in rounds]),
            "pictures_per_second": med([b["pictures_per_second"] for _, _, b in rounds]),
            "ratio_over_ffmpeg": med([b["pictures_per_second"] / p["fps"]
                                      for _, p, b in rounds]),
            "cpu_ms_per_picture": med([b.get("cpu_ms_per_picture", 0) for _, _, b in rounds]),
            "same_median_ms": med([s["same_median_ms"] for s in still_before]),
            "forced_picture_median_ms": med([b["picture_median_ms"] for _, _, b in forced]),
            "forced_pictures_per_second": med([b["pictures_per_second"] for _, _, b in forced]),
            "forced_ratio_over_ffmpeg": med([b["pictures_per_second"] / p["fps"]
                                             for _, p, b in forced]),
            "forced_cpu_ms_per_picture": med([b["cpu_ms_per_picture"] for _, _, b in forced]),
        }
    print(json.dumps(summary, indent=1))


if __name__ == "__main__":
    main()
