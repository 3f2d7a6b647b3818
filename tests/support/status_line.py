# The launcher window's status line as pixels, for the window tests: read straight from the X
# server (XGetImage through Xlib), so that a poll takes milliseconds and a text shown for a few
# seconds is caught. Pictures are kept as small PPM files.
#
#   status_line.py settle WINDOW OUT LIMIT [OTHER.ppm...]
#       waits until the status line shows a text that stays for a second and looks like none of
#       the OTHER pictures; saves it to OUT. Exit 1 when LIMIT seconds pass first.
#   status_line.py held WINDOW OUT LIMIT BEFORE.ppm FILE COUNT
#       waits, while FILE holds COUNT lines containing "started in" (the client has not started
#       again), for a text unlike BEFORE that stays for two seconds; saves it to OUT.
#   status_line.py same A.ppm B.ppm      exit 0 when the two show the same text
#   status_line.py png IN.ppm OUT.png    the picture as PNG, for people to look at
import ctypes, os, sys, time

# The status label in window pixels: the content is inset by 4, the label sits at (618, 482.6)
# and measures 504 x 70.9.
X, Y, W, H = 622, 486, 504, 71


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


class Display:
    def __init__(self):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.d = self.x.XOpenDisplay(None)
        if not self.d:
            sys.exit("no X display")

    def grab(self, window):
        """RGB bytes of the status line, row by row; None when the window cannot be read."""
        img = self.x.XGetImage(self.d, window, X, Y, W, H, ctypes.c_ulong(-1).value, 2)  # ZPixmap
        if not img:
            return None
        i = img.contents
        raw = ctypes.string_at(i.data, i.bytes_per_line * H)
        bpl, bpp = i.bytes_per_line, i.bits_per_pixel // 8
        self.x.XFree(i.data)
        self.x.XFree(img)
        out = bytearray(W * H * 3)
        for y in range(H):
            row = raw[y * bpl:y * bpl + W * bpp]
            # 32-bit little-endian pixels: blue, green, red, unused.
            out[y * W * 3 + 0:(y + 1) * W * 3:3] = row[2::bpp]
            out[y * W * 3 + 1:(y + 1) * W * 3:3] = row[1::bpp]
            out[y * W * 3 + 2:(y + 1) * W * 3:3] = row[0::bpp]
        return bytes(out)


def load(path):
    data = open(path, "rb").read()
    header = b"P6\n%d %d\n255\n" % (W, H)
    assert data.startswith(header), path
    return data[len(header):]


def save(path, px):
    with open(path + ".tmp", "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (W, H) + px)
    os.replace(path + ".tmp", path)


def differing(a, b):
    """Pixels that differ clearly: by more than 40 in some channel."""
    return sum(1 for i in range(0, len(a), 3)
               if max(abs(a[i] - b[i]), abs(a[i + 1] - b[i + 1]), abs(a[i + 2] - b[i + 2])) > 40)


def same(a, b):
    return differing(a, b) < 30


def lit(px):
    """Whether text shows: more than 100 light pixels."""
    return sum(1 for i in range(0, len(px), 3) if px[i] + px[i + 1] + px[i + 2] > 450) > 100


def records(path):
    try:
        return sum(1 for line in open(path, errors="replace") if "started in" in line)
    except FileNotFoundError:
        return 0


def wait_for_text(window, limit, others, hold, keep_going=lambda: True):
    disp = Display()
    t0 = time.time()
    prev, since = None, None
    while time.time() - t0 < limit and keep_going():
        cur = disp.grab(window)
        if cur is not None and lit(cur) and not any(same(cur, o) for o in others):
            if prev is not None and same(cur, prev):
                if time.time() - since >= hold:
                    return cur
            else:
                prev, since = cur, time.time()
        else:
            prev = None
        time.sleep(0.1)
    return None


cmd, args = sys.argv[1], sys.argv[2:]
if cmd == "settle":
    window, out, limit = int(args[0]), args[1], float(args[2])
    px = wait_for_text(window, limit, [load(p) for p in args[3:]], 1.0)
    if px is None:
        sys.exit("no such text within %g s" % limit)
    save(out, px)
elif cmd == "held":
    window, out, limit, before, log, count = int(args[0]), args[1], float(args[2]), args[3], args[4], int(args[5])
    px = wait_for_text(window, limit, [load(before)], 2.0, lambda: records(log) == count)
    if px is None:
        sys.exit("the client started first" if records(log) != count else "no such text within %g s" % limit)
    save(out, px)
elif cmd == "same":
    sys.exit(0 if same(load(args[0]), load(args[1])) else 1)
elif cmd == "png":
    import subprocess
    subprocess.run(["convert", args[0], args[1]], check=True)
else:
    sys.exit("unknown command " + cmd)
