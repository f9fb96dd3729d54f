"""What bench/media and bench/export share: test media made with kiln-bench-media's numbered
pictures, timed runs of other programs, medians and the sections they write into
bench/RESULTS.md."""
import json
import os
import resource
import statistics
import subprocess
import time

RATE = 24


def run_timed(command, stdout=subprocess.DEVNULL, stdin=None):
    """Runs `command`; returns (wall seconds, CPU seconds of it and its children, stdout)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run(command, stdout=stdout, stdin=stdin, stderr=subprocess.PIPE, check=False)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(command[:3]), done.returncode,
                                                  done.stderr.decode(errors="replace")[-800:]))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, done.stdout


def json_of(command):
    return json.loads(subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout)


def write_movie(tool, path, codec, frames, width, height, gop=48, first=0):
    """A numbered test movie (frame n shows first + n), encoded by ffmpeg from the test pictures."""
    if os.path.exists(path):
        return
    encoder = {
        "h264": ["-c:v", "libx264", "-preset", "veryfast", "-g", str(gop), "-keyint_min",
                 str(gop), "-sc_threshold", "0", "-bf", "2", "-pix_fmt", "yuv420p"],
        "prores": ["-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuv422p10le"],
    }[codec]
    pictures = subprocess.Popen([tool, "pictures", str(width), str(height), str(frames), str(first)],
                                stdout=subprocess.PIPE)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
                    "%dx%d" % (width, height), "-r", str(RATE), "-i", "-"] + encoder +
                   ["-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
                    path + ".part.mov"], stdin=pictures.stdout, check=True)
    pictures.stdout.close()
    if pictures.wait() != 0:
        raise RuntimeError("kiln-bench-media pictures failed")
    os.rename(path + ".part.mov", path)


def stats(values):
    """(median, min, max)."""
    values = sorted(values)
    return statistics.median(values), values[0], values[-1]


def fmt(value):
    if value is None:
        return "—"
    if isinstance(value, int):
        return str(value)
    if value == 0:
        return "0"
    if abs(value) >= 1000:
        return "%.0f" % value
    return "%.3g" % value


def figure(values):
    """"median (min–max)" of the runs, or the one value."""
    if not values:
        return "—"
    m, lo, hi = stats(values)
    if lo == hi:
        return "%s (%d runs)" % (fmt(m), len(values)) if len(values) > 1 else fmt(m)
    return "%s (%s–%s)" % (fmt(m), fmt(lo), fmt(hi))


def verdict(values, meets):
    """met / NOT met on the median, with how many runs meet it when the runs straddle."""
    if not values:
        return "not measured"
    m = stats(values)[0]
    good = sum(1 for v in values if meets(v))
    text = "met" if meets(m) else "**NOT met**"
    if 0 < good < len(values):
        text += " (straddles: %d of %d runs meet it)" % (good, len(values))
    return text


def load_average():
    return ", ".join("%.2f" % v for v in os.getloadavg())


def write_section(results_path, name, section):
    """Puts `section` between the <!-- name --> markers of RESULTS.md, appending it when the
    markers are missing, and leaves every other section as it is."""
    start, end = "<!-- %s: written by bench/%s -->" % (name, name), "<!-- /%s -->" % name
    section = start + "\n" + section.rstrip("\n") + "\n" + end
    text = open(results_path).read() if os.path.exists(results_path) else ""
    if start in text and end in text:
        text = text[:text.index(start)] + section + text[text.index(end) + len(end):]
    else:
        text = text.rstrip("\n") + "\n\n" + section
    with open(results_path, "w") as out:
        out.write(text if text.endswith("\n") else text + "\n")


def ffmpeg_version():
    first = subprocess.run(["ffmpeg", "-version"], stdout=subprocess.PIPE,
                           check=True).stdout.decode().splitlines()[0]
    return first.split(" Copyright")[0]
