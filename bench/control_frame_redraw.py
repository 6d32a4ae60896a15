"""Keeps redrawing the whole root window of $DISPLAY with busy pictures (two plasma pictures of
ImageMagick, shifted a little further each time), as a changing desktop, until it is killed.
Prints "ready" once the first picture is on the screen. Run with Debian's python3 (python3-xlib).

    control_frame_redraw.py WIDTH HEIGHT"""

import os
import subprocess
import sys
import tempfile

from Xlib import X, display

width, height = int(sys.argv[1]), int(sys.argv[2])
screen_display = display.Display()
root = screen_display.screen().root
gc = root.create_gc()
pixmaps = []
with tempfile.TemporaryDirectory() as scratch:
    for seed in (11, 12):
        raw = os.path.join(scratch, f"{seed}.bgra")
        # Twice as wide, so shifted copies still cover the screen.
        subprocess.run(["convert", "-size", f"{2 * width}x{height}", "-seed", str(seed),
                        "plasma:", "-depth", "8", f"bgra:{raw}"], check=True, timeout=300)
        with open(raw, "rb") as f:
            data = f.read()
        pixmap = root.create_pixmap(2 * width, height, 24)
        stride = 2 * width * 4
        rows = max(1, 200000 // stride)  # below the core protocol's request size limit
        for y in range(0, height, rows):
            n = min(rows, height - y)
            pixmap.put_image(gc, 0, y, 2 * width, n, X.ZPixmap, 24, 0,
                             data[y * stride:(y + n) * stride])
        pixmaps.append(pixmap)

step = 0
while True:
    source = pixmaps[step % 2]
    root.copy_area(gc, source, (step * 37) % width, 0, width, height, 0, 0)
    screen_display.sync()
    if step == 0:
        print("ready", flush=True)
    step += 1
