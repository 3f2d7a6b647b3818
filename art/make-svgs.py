#!/usr/bin/env python3
# Writes the launcher's artwork sources, art/bg.svg and art/icon.svg; scripts/render-art.sh turns them into PNGs.
# The landscape is drawn from seeded random ridges, so every run writes the same SVG.
import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
W, H = 1672, 941

def star4(cx, cy, r, w, fill):
    # four-pointed sparkle
    pts = []
    for i in range(8):
        a = math.pi / 4 * i - math.pi / 2
        rr = r if i % 2 == 0 else w
        pts.append(f"{cx + rr * math.cos(a):.1f},{cy + rr * math.sin(a):.1f}")
    return f'<polygon points="{" ".join(pts)}" fill="{fill}"/>'


def emblem_defs(p):
    """Gradients etc. with id prefix p."""
    return f'''
  <linearGradient id="{p}gold" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#fff0c4"/>
    <stop offset="0.3" stop-color="#e6c47e"/>
    <stop offset="0.62" stop-color="#c8a25a"/>
    <stop offset="1" stop-color="#86632a"/>
  </linearGradient>
  <linearGradient id="{p}bladeL" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#fff4d2"/>
    <stop offset="1" stop-color="#e2c27e"/>
  </linearGradient>
  <linearGradient id="{p}bladeR" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#c8a25a"/>
    <stop offset="1" stop-color="#7d5c26"/>
  </linearGradient>
  <linearGradient id="{p}goldH" x1="0" y1="0" x2="1" y2="0">
    <stop offset="0" stop-color="#8a6a30"/>
    <stop offset="0.5" stop-color="#f4dea4"/>
    <stop offset="1" stop-color="#8a6a30"/>
  </linearGradient>
  <linearGradient id="{p}frame" x1="0" y1="0" x2="1" y2="1">
    <stop offset="0" stop-color="#f7e4ae"/>
    <stop offset="0.25" stop-color="#c8a25a"/>
    <stop offset="0.5" stop-color="#eed39a"/>
    <stop offset="0.75" stop-color="#a9823f"/>
    <stop offset="1" stop-color="#6e5020"/>
  </linearGradient>
  <radialGradient id="{p}field" cx="0.5" cy="0.4" r="0.7">
    <stop offset="0" stop-color="#2a3c64"/>
    <stop offset="0.55" stop-color="#152039"/>
    <stop offset="1" stop-color="#0a0e1a"/>
  </radialGradient>
  <radialGradient id="{p}halo" cx="0.5" cy="0.5" r="0.5">
    <stop offset="0" stop-color="#9db8ef" stop-opacity="0.5"/>
    <stop offset="0.45" stop-color="#5f7cc0" stop-opacity="0.16"/>
    <stop offset="1" stop-color="#3a4f88" stop-opacity="0"/>
  </radialGradient>
  <linearGradient id="{p}gem" x1="0" y1="0" x2="1" y2="1">
    <stop offset="0" stop-color="#eaf2ff"/>
    <stop offset="0.5" stop-color="#7f9fd8"/>
    <stop offset="1" stop-color="#2c4377"/>
  </linearGradient>
  <mask id="{p}cres" maskUnits="userSpaceOnUse" x="0" y="0" width="512" height="512">
    <rect width="512" height="512" fill="#fff"/>
    <circle cx="256" cy="236" r="123" fill="#000"/>
  </mask>
'''


def emblem_body(p):
    rays = []
    for i in range(24):
        a = 2 * math.pi * i / 24
        r0, r1 = 60, 190 if i % 2 == 0 else 150
        x0, y0 = 256 + r0 * math.cos(a), 262 + r0 * math.sin(a)
        x1, y1 = 256 + r1 * math.cos(a), 262 + r1 * math.sin(a)
        rays.append(f'<line x1="{x0:.1f}" y1="{y0:.1f}" x2="{x1:.1f}" y2="{y1:.1f}"/>')
    ticks = []
    # small studs around the inner border
    for i in range(4):
        for cx, cy in [(256, 44), (468, 256), (256, 468), (44, 256)]:
            pass
    dark = "#0c1222"
    sword = f'''
    <g stroke="{dark}" stroke-width="9" stroke-linejoin="round" fill="none">
      <path d="M240,184 L272,184 L270,398 L256,444 L242,398 Z"/>
      <path d="M164,172 Q200,154 256,158 Q312,154 348,172 Q312,182 256,184 Q200,182 164,172 Z"/>
      <rect x="246" y="106" width="20" height="54" rx="4"/>
      <circle cx="256" cy="94" r="15"/>
    </g>
    <path d="M240,184 L256,184 L256,444 L242,398 Z" fill="url(#{p}bladeL)"/>
    <path d="M256,184 L272,184 L270,398 L256,444 Z" fill="url(#{p}bladeR)"/>
    <path d="M256,192 L256,420" stroke="#6e5020" stroke-width="2" stroke-linecap="round" opacity="0.7"/>
    <path d="M164,172 Q200,154 256,158 Q312,154 348,172 Q312,182 256,184 Q200,182 164,172 Z" fill="url(#{p}gold)"/>
    <circle cx="160" cy="172" r="8" fill="url(#{p}gold)" stroke="{dark}" stroke-width="3"/>
    <circle cx="352" cy="172" r="8" fill="url(#{p}gold)" stroke="{dark}" stroke-width="3"/>
    <rect x="246" y="106" width="20" height="54" rx="4" fill="#a88340"/>
    <g stroke="#5e441a" stroke-width="3">
      <line x1="246" y1="118" x2="266" y2="126"/><line x1="246" y1="130" x2="266" y2="138"/>
      <line x1="246" y1="142" x2="266" y2="150"/>
    </g>
    <circle cx="256" cy="94" r="15" fill="url(#{p}gold)"/>
    <circle cx="251" cy="89" r="4" fill="#fff6da" opacity="0.8"/>
    <path d="M256,160 L270,171 L256,182 L242,171 Z" fill="url(#{p}gem)" stroke="#f4dea4" stroke-width="2"/>
'''
    return f'''
    <rect x="16" y="16" width="480" height="480" rx="104" fill="url(#{p}field)"/>
    <circle cx="256" cy="262" r="230" fill="url(#{p}halo)"/>
    <g stroke="#c8a25a" stroke-opacity="0.22" stroke-width="3" stroke-linecap="round">{"".join(rays)}</g>
    <rect x="16" y="16" width="480" height="480" rx="104" fill="none" stroke="url(#{p}frame)" stroke-width="18"/>
    <rect x="42" y="42" width="428" height="428" rx="82" fill="none" stroke="#c8a25a" stroke-opacity="0.75" stroke-width="3"/>
    <path d="M256,33 L266,43 L256,53 L246,43 Z M256,459 L266,469 L256,479 L246,469 Z M33,256 L43,246 L53,256 L43,266 Z M459,256 L469,246 L479,256 L469,266 Z" fill="#f1d898" stroke="{dark}" stroke-width="2"/>
    <g mask="url(#{p}cres)">
      <circle cx="256" cy="272" r="140" fill="{dark}"/>
      <circle cx="256" cy="272" r="135" fill="url(#{p}gold)"/>
      <circle cx="256" cy="272" r="128" fill="none" stroke="#fff3cf" stroke-width="3" opacity="0.55"/>
    </g>
    <circle cx="256" cy="272" r="112" fill="none" stroke="#c8a25a" stroke-opacity="0.35" stroke-width="2" stroke-dasharray="3 9"/>
    {sword}
    {star4(150, 128, 22, 5, "#f4dea4")}
    {star4(362, 128, 22, 5, "#f4dea4")}
    {star4(112, 206, 11, 3, "#d9bb78")}
    {star4(400, 206, 11, 3, "#d9bb78")}
'''

# ---------------------------------------------------------------- background


def fx(f):
    return f * W


def fy(f):
    return f * H


def placement():
    """The window's placement table (art/placement.txt): name -> (x, y, w, h) as fractions."""
    table = {}
    with open(os.path.join(HERE, "placement.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if fields and not fields[0].startswith("#"):
                table[fields[0]] = tuple(float(v) for v in fields[1:5])
    return table


PLACEMENT = placement()


def box(name):
    """A placed area in picture pixels."""
    x, y, w, h = PLACEMENT[name]
    return (fx(x), fy(y), fx(w), fy(h))


# hotspots in picture pixels
START = box("start")
CAPS = [
    ("settings", "설정", box("settings")),
    ("account", "회원가입", box("signup")),
    ("globe", "홈페이지", box("home")),
    ("support", "고객센터", box("chat")),
]
PANEL = box("panel")
# the dark strip behind the captions: from the first caption's left edge to the last one's right
STRIP = (CAPS[0][2][0], CAPS[0][2][1], CAPS[-1][2][0] + CAPS[-1][2][2] - CAPS[0][2][0], CAPS[0][2][3])


def ridge(seed, anchors, rough, step=6):
    """Midpoint-displaced ridge through anchor points; returns list of (x, y)."""
    rnd = random.Random(seed)
    pts = [anchors[0]]
    for (x0, y0), (x1, y1) in zip(anchors, anchors[1:]):
        seg = [(x0, y0), (x1, y1)]
        amp = rough * (x1 - x0) / 200.0
        while seg[1][0] - seg[0][0] > step:
            nseg = [seg[0]]
            for a, b in zip(seg, seg[1:]):
                mx = (a[0] + b[0]) / 2
                my = (a[1] + b[1]) / 2 + rnd.uniform(-amp, amp)
                nseg += [(mx, my), b]
            seg = nseg
            amp *= 0.6
        pts += seg[1:]
    return pts


def ridge_line(pts):
    return "M" + " L".join(f"{x:.1f},{y:.1f}" for x, y in pts)


def ridge_path(pts, bottom=H + 20):
    d = f"M{-20},{bottom} L" + " L".join(f"{x:.1f},{y:.1f}" for x, y in pts)
    d += f" L{W + 20},{bottom} Z"
    return d


def faces(seed, anchors, pts, depth, light_x=1330):
    """Shadowed flank of every peak (the side away from the moon) plus a few gullies."""
    rnd = random.Random(seed)
    xs = [p[0] for p in pts]

    def idx(x):
        return min(range(len(xs)), key=lambda i: abs(xs[i] - x))

    shade, gully = [], []
    for k in range(1, len(anchors) - 1):
        (xl, yl), (xp, yp), (xr, yr) = anchors[k - 1], anchors[k], anchors[k + 1]
        if not (yp < yl and yp < yr):
            continue
        ip = idx(xp)
        ip = min(range(max(0, ip - 6), min(len(pts), ip + 7)), key=lambda i: pts[i][1])
        px, py = pts[ip]
        d = depth * rnd.uniform(0.8, 1.3)
        foot = (px + rnd.uniform(-0.15, 0.15) * d, py + d)
        if xp < light_x:  # moon to the right: the left flank is in shadow
            iv = idx(xl)
            side = pts[iv:ip + 1]
            poly = side + [foot, (xl, yl + d * 0.5)]
        else:
            iv = idx(xr)
            side = pts[ip:iv + 1]
            poly = side + [(xr, yr + d * 0.5), foot]
        shade.append("M" + " L".join(f"{x:.1f},{y:.1f}" for x, y in poly) + " Z")
        # gullies: thin strokes running down from the ridge on the lit flank
        for _ in range(3):
            j = ip + rnd.randint(2, 14) * (1 if xp < light_x else -1)
            if 0 <= j < len(pts):
                gx, gy = pts[j]
                ln = rnd.uniform(0.3, 0.7) * d
                gully.append(f"M{gx:.1f},{gy + 2:.1f} q{rnd.uniform(-8, 8):.1f},{ln / 2:.1f} "
                             f"{rnd.uniform(-20, 20):.1f},{ln:.1f}")
    return "".join(shade), "".join(gully)


def facets(clip, angle, filt, cx, cy, w, h, opacity):
    """Diagonal streak texture clipped to a layer: rock faces and snow gullies."""
    return (f'<g clip-path="url(#{clip})" opacity="{opacity}"><rect x="{cx - w / 2:.0f}" y="{cy - h / 2:.0f}" '
            f'width="{w}" height="{h}" fill="#fff" transform="rotate({angle} {cx} {cy})" filter="url(#{filt})"/></g>')


def stars(seed, n, region, rmin, rmax):
    rnd = random.Random(seed)
    x0, y0, x1, y1 = region
    s = []
    for _ in range(n):
        x = rnd.uniform(x0, x1)
        y = y0 + (y1 - y0) * rnd.random() ** 1.6
        r = rnd.uniform(rmin, rmax)
        o = rnd.uniform(0.45, 1.0)
        s.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{r:.2f}" opacity="{o:.2f}"/>')
    return "".join(s)


# ---------------------------------------------------------------- landscape
FAR_A = [(-20, 400), (90, 350), (180, 318), (260, 370), (340, 345), (430, 296), (520, 360),
                 (610, 330), (700, 242), (790, 320), (860, 300), (930, 278), (1020, 352), (1110, 372),
                 (1200, 392), (1290, 398), (1380, 380), (1460, 300), (1520, 252), (1600, 300), (1700, 330)]
far = ridge(11, FAR_A, 70, step=3)
MID_A = [(-20, 480), (100, 450), (220, 470), (340, 430), (470, 490), (600, 440), (700, 470),
                 (790, 410), (880, 450), (980, 480), (1060, 470), (1200, 500), (1350, 495), (1460, 440),
                 (1540, 410), (1620, 450), (1700, 440)]
mid = ridge(23, MID_A, 60, step=3)
# the crag that carries the castle: flat top around x 1170-1380 at y ~464
near = ridge(37, [(-20, 570), (200, 548), (420, 586), (640, 556), (820, 596), (980, 576), (1060, 572),
                  (1100, 548), (1120, 522), (1138, 514), (1152, 490), (1170, 472), (1188, 466), (1280, 462),
                  (1370, 466), (1384, 480), (1400, 500), (1418, 508), (1434, 540), (1462, 560), (1560, 548),
                  (1700, 584)], 34, step=3)
far_shade, far_gully = faces(3, FAR_A, far, 110)
mid_shade, mid_gully = faces(4, MID_A, mid, 90)
front = ridge(41, [(-20, 880), (300, 900), (620, 868), (820, 812), (1000, 826), (1200, 818),
                   (1400, 822), (1560, 808), (1700, 796)], 14, step=5)


def pine(x, base, h, w):
    # layered pine silhouette
    tiers = 5
    d = []
    for i in range(tiers):
        t0 = base - h * (i / tiers) * 0.9
        t1 = base - h * ((i + 1.6) / tiers) * 0.9
        ww = w * (1 - i / (tiers + 0.5))
        d.append(f"M{x - ww:.1f},{t0:.1f} L{x:.1f},{t1:.1f} L{x + ww:.1f},{t0:.1f} Z")
    d.append(f"M{x - w * 0.08:.1f},{base + 4:.1f} h{w * 0.16:.1f} v-{h * 0.2:.1f} h-{w * 0.16:.1f} Z")
    return "".join(d)


trees = []
rnd = random.Random(5)
for x in [1622, 1646, 1668, 1690, 1612]:
    trees.append(pine(x + rnd.uniform(-5, 5), 790 + rnd.uniform(-10, 20), rnd.uniform(130, 190), rnd.uniform(22, 30)))
for x in [640, 665, 700, 735, 770]:
    trees.append(pine(x + rnd.uniform(-5, 5), 880 + rnd.uniform(-10, 10), rnd.uniform(70, 110), rnd.uniform(14, 19)))
trees_d = "".join(trees)


def castle():
    """Castle silhouette (local coords, base at y=0) and its lit windows."""
    sil = []
    win = []

    def rect(x, y, w, h):
        sil.append(f"M{x},{y} h{w} v{h} h{-w} Z")

    def crenel(x, y, w, n, mh=8):
        cw = w / (2 * n - 1)
        for i in range(n):
            sil.append(f"M{x + 2 * i * cw:.1f},{y} h{cw:.1f} v{-mh} h{-cw:.1f} Z")

    def roof(x, y, w, h):
        sil.append(f"M{x - 4},{y} L{x + w / 2:.1f},{y - h} L{x + w + 4},{y} Z")

    def window(x, y, w=5, h=9):
        win.append(f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="2"/>')

    # outer wall with end towers
    rect(-210, -70, 420, 70)
    crenel(-210, -70, 420, 21)
    rect(-232, -120, 34, 120); crenel(-232, -120, 34, 3); roof(-232, -128, 34, 44)
    rect(198, -110, 32, 110); crenel(198, -110, 32, 3); roof(198, -118, 32, 40)
    # keep
    rect(-70, -190, 140, 190); crenel(-70, -190, 140, 7)
    rect(-22, -250, 44, 70); roof(-22, -250, 44, 92)
    sil.append("M-3,-342 h6 v-26 h-6 Z")  # spire pennant pole
    sil.append("M3,-366 l26,7 l-26,7 Z")  # pennant
    # tall west tower
    rect(-140, -260, 46, 260); crenel(-140, -260, 46, 3); roof(-140, -268, 46, 84)
    # east tower
    rect(96, -220, 40, 220); crenel(96, -220, 40, 3); roof(96, -228, 40, 70)
    # small turret on the keep corners
    rect(-82, -222, 22, 40); roof(-82, -222, 22, 36)
    rect(60, -214, 22, 34); roof(60, -214, 22, 32)
    # windows (warm light)
    for x, y in [(-120, -220), (-120, -180), (-120, -130), (-4, -232), (-46, -160), (-8, -160), (30, -160),
                 (-46, -115), (30, -115), (110, -190), (110, -150), (-220, -100), (208, -92), (-8, -100)]:
        window(x, y)
    for x in range(-190, 200, 38):
        if -80 < x < 80:
            continue
        window(x, -44, 4, 7)
    # gate
    win.append('<path d="M-14,0 v-34 a14,14 0 0 1 28,0 v34 Z"/>')
    return "".join(sil), "".join(win)


castle_sil, castle_win = castle()
CX, CY, CS = 1276, 464, 0.52  # castle placement on the crag
# rock under the outer walls (relative path from the wall's west end), so the castle grows out of the crag
rock = [(-262, 20), (-240, 38), (-252, 60), (-210, 90), (-160, 130), (160, 130), (215, 92), (240, 66),
        (232, 40), (262, 18), (250, -6)]
rock_d = " ".join(f"L{CX + x * CS:.1f},{CY + y * CS:.1f}" for x, y in rock) + " Z"

# torches along the switchback road down the crag (kept above the information panel)
road = [(1020, 612), (1146, 580), (1104, 552), (1196, 526), (1160, 500), (1250, 478)]
torches = road + [(1392, 532), (1420, 556)]
road_d = "M" + " L".join(f"{x},{y}" for x, y in road)
torch_svg = "".join(f'<circle cx="{x}" cy="{y}" r="1.6"/>' for x, y in torches)
torch_glow = "".join(f'<circle cx="{x}" cy="{y}" r="8"/>' for x, y in torches)

# faint far watchtower on the far ridge for depth
watch = "M612,448 h10 v-34 l-5,-12 l-5,12 Z M1545,432 h8 v-28 l-4,-10 l-4,10 Z"

# ---------------------------------------------------------------- text and controls
sx, sy, sw, sh = START
bx0, by0, bx1, by1 = sx + 1, sy + 1, sx + sw - 1, sy + sh - 1
c = 18  # chamfer
frame_outer = (f"M{bx0 + c},{by0} H{bx1 - c} L{bx1},{by0 + c} V{by1 - c} L{bx1 - c},{by1} "
               f"H{bx0 + c} L{bx0},{by1 - c} V{by0 + c} Z")
i = 9
ci = 14
frame_inner = (f"M{bx0 + i + ci},{by0 + i} H{bx1 - i - ci} L{bx1 - i},{by0 + i + ci} V{by1 - i - ci} "
               f"L{bx1 - i - ci},{by1 - i} H{bx0 + i + ci} L{bx0 + i},{by1 - i - ci} V{by0 + i + ci} Z")
bcx = sx + sw / 2
bcy = sy + sh / 2


def icon(kind, x, y, s):
    """Small line icon in a s x s box at (x, y)."""
    g = f'<g transform="translate({x:.1f},{y:.1f}) scale({s / 24:.4f})" fill="none" stroke="#d9b76c" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">'
    if kind == "settings":
        teeth = []
        for k in range(8):
            a = math.pi / 4 * k
            teeth.append(f'<line x1="{12 + 7.5 * math.cos(a):.2f}" y1="{12 + 7.5 * math.sin(a):.2f}" '
                         f'x2="{12 + 10.5 * math.cos(a):.2f}" y2="{12 + 10.5 * math.sin(a):.2f}" stroke-width="3"/>')
        g += '<circle cx="12" cy="12" r="7"/><circle cx="12" cy="12" r="2.8"/>' + "".join(teeth)
    elif kind == "account":
        g += ('<circle cx="10" cy="8" r="4.2"/><path d="M2.5,21 c0.5,-5 3.5,-7.5 7.5,-7.5 c2,0 3.6,0.6 4.8,1.6"/>'
              '<path d="M19,13.5 v8 M15,17.5 h8"/>')
    elif kind == "globe":
        g += ('<circle cx="12" cy="12" r="9.5"/><ellipse cx="12" cy="12" rx="4.2" ry="9.5"/>'
              '<path d="M2.8,8.8 h18.4 M2.8,15.2 h18.4"/>')
    elif kind == "support":
        g += ('<path d="M4.5,14 v-3 a7.5,7.5 0 0 1 15,0 v3"/><rect x="2.5" y="12.5" width="4" height="6.5" rx="1.5"/>'
              '<rect x="17.5" y="12.5" width="4" height="6.5" rx="1.5"/><path d="M19.5,19 q0,2.5 -4.5,2.5 h-2"/>')
    return g + "</g>"


cap_svg = []
FS = 18.0
for kind, label, (x, y, w, h) in CAPS:
    tw = FS * len(label)  # Hangul syllables are full-width in Noto CJK
    isz = 19
    gap = 5
    total = isz + gap + tw
    x0 = x + (w - total) / 2
    cy = y + h / 2
    cap_svg.append(icon(kind, x0, cy - isz / 2, isz))
    cap_svg.append(f'<text x="{x0 + isz + gap:.1f}" y="{cy + FS * 0.36:.1f}" font-size="{FS}">{label}</text>')
seps = []
for (_, _, a), (_, _, b) in zip(CAPS, CAPS[1:]):
    mx = (a[0] + a[2] + b[0]) / 2
    my = a[1] + a[3] / 2
    seps.append(f'<path d="M{mx:.1f},{my - 4:.1f} l3,4 l-3,4 l-3,-4 Z"/>')

TX = bcx  # centre of the left column


def relief(name, bf, seed, scale, blur, light, el, dc, oct=3):
    """Lights a layer as if its outline and some rocky noise were a height field (moon upper right)."""
    return f'''  <filter id="{name}" x="-60" y="150" width="1800" height="830" filterUnits="userSpaceOnUse" color-interpolation-filters="sRGB">
    <feTurbulence type="fractalNoise" baseFrequency="{bf}" numOctaves="{oct}" seed="{seed}" result="n"/>
    <feGaussianBlur in="SourceAlpha" stdDeviation="{blur}" result="b"/>
    <feComposite in="n" in2="b" operator="arithmetic" k2="0.7" k3="0.25" result="h"/>
    <feDiffuseLighting in="h" surfaceScale="{scale}" diffuseConstant="{dc}" lighting-color="{light}" result="lit">
      <feDistantLight azimuth="-40" elevation="{el}"/>
    </feDiffuseLighting>
    <feGaussianBlur stdDeviation="1.3" result="lit"/>
    <feComposite in="lit" in2="SourceGraphic" operator="arithmetic" k1="1" result="m"/>
    <feComposite in="m" in2="SourceAlpha" operator="in"/>
  </filter>
'''


RELIEF = (relief("reliefFar", "0.0065 0.0055", 41, 28, 12, "#ffffff", 30, 1.5)
          + relief("reliefMid", "0.01 0.005", 43, 12, 9, "#f4f6ff", 30, 1.45)
          + relief("reliefNear", "0.008 0.016", 47, 5, 8, "#ffffff", 34, 1.25))

svg = f'''<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="{W}" height="{H}" viewBox="0 0 {W} {H}">
<!-- Sorvan launcher background: moonlit mountains with a castle; logo, start button and link captions on the left. -->
<defs>
  <linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#05070f"/>
    <stop offset="0.35" stop-color="#0c1428"/>
    <stop offset="0.6" stop-color="#1a2a48"/>
    <stop offset="0.72" stop-color="#2b3a58"/>
    <stop offset="1" stop-color="#1a2238"/>
  </linearGradient>
  <radialGradient id="moonGlow" cx="1330" cy="175" r="620" gradientUnits="userSpaceOnUse">
    <stop offset="0" stop-color="#f4ead2" stop-opacity="0.5"/>
    <stop offset="0.1" stop-color="#c9c6c0" stop-opacity="0.26"/>
    <stop offset="0.35" stop-color="#7384ac" stop-opacity="0.14"/>
    <stop offset="1" stop-color="#3a4a70" stop-opacity="0"/>
  </radialGradient>
  <radialGradient id="moonDisc" cx="0.42" cy="0.4" r="0.65">
    <stop offset="0" stop-color="#fffaf0"/>
    <stop offset="0.6" stop-color="#f3e6c4"/>
    <stop offset="1" stop-color="#cdb98c"/>
  </radialGradient>
  <radialGradient id="warm" cx="0.5" cy="0.5" r="0.5">
    <stop offset="0" stop-color="#ffb55a" stop-opacity="0.55"/>
    <stop offset="0.4" stop-color="#e08a3a" stop-opacity="0.18"/>
    <stop offset="1" stop-color="#c06020" stop-opacity="0"/>
  </radialGradient>
  <linearGradient id="farFill" x1="0" y1="250" x2="0" y2="480" gradientUnits="userSpaceOnUse">
    <stop offset="0" stop-color="#8392b6"/>
    <stop offset="0.25" stop-color="#56668e"/>
    <stop offset="1" stop-color="#34426a"/>
  </linearGradient>
  <linearGradient id="midFill" x1="0" y1="410" x2="0" y2="620" gradientUnits="userSpaceOnUse">
    <stop offset="0" stop-color="#1e2a4c"/>
    <stop offset="1" stop-color="#141b34"/>
  </linearGradient>
  <linearGradient id="nearFill" x1="0" y1="450" x2="0" y2="941" gradientUnits="userSpaceOnUse">
    <stop offset="0" stop-color="#10172a"/>
    <stop offset="1" stop-color="#090d18"/>
  </linearGradient>
  <linearGradient id="frontFill" x1="0" y1="760" x2="0" y2="941" gradientUnits="userSpaceOnUse">
    <stop offset="0" stop-color="#0a0e19"/>
    <stop offset="1" stop-color="#06080e"/>
  </linearGradient>
  <linearGradient id="mistBand" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#fff" stop-opacity="0"/>
    <stop offset="0.5" stop-color="#fff" stop-opacity="1"/>
    <stop offset="1" stop-color="#fff" stop-opacity="0"/>
  </linearGradient>
  <linearGradient id="starMask" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#fff"/>
    <stop offset="0.45" stop-color="#fff" stop-opacity="0.7"/>
    <stop offset="0.62" stop-color="#fff" stop-opacity="0"/>
  </linearGradient>
  <linearGradient id="leftShade" x1="0" y1="0" x2="1" y2="0">
    <stop offset="0" stop-color="#070910" stop-opacity="0.88"/>
    <stop offset="0.28" stop-color="#080a12" stop-opacity="0.62"/>
    <stop offset="0.5" stop-color="#0a0c14" stop-opacity="0"/>
  </linearGradient>
  <linearGradient id="bottomShade" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0.7" stop-color="#05060a" stop-opacity="0"/>
    <stop offset="1" stop-color="#05060a" stop-opacity="0.7"/>
  </linearGradient>
  <radialGradient id="vignette" cx="0.6" cy="0.45" r="0.75">
    <stop offset="0.6" stop-color="#000" stop-opacity="0"/>
    <stop offset="1" stop-color="#000" stop-opacity="0.55"/>
  </radialGradient>
  <linearGradient id="titleGold" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#fff3cf"/>
    <stop offset="0.38" stop-color="#ecd08e"/>
    <stop offset="0.55" stop-color="#c8a25a"/>
    <stop offset="1" stop-color="#8e6a2c"/>
  </linearGradient>
  <linearGradient id="lineGold" x1="0" y1="0" x2="1" y2="0">
    <stop offset="0" stop-color="#c8a25a" stop-opacity="0"/>
    <stop offset="0.5" stop-color="#e4c888"/>
    <stop offset="1" stop-color="#c8a25a" stop-opacity="0"/>
  </linearGradient>
  <linearGradient id="btnFill" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#2c2414"/>
    <stop offset="0.5" stop-color="#1a160f"/>
    <stop offset="1" stop-color="#0f0d0a"/>
  </linearGradient>
  <radialGradient id="btnGlow" cx="0.5" cy="0.5" r="0.5">
    <stop offset="0" stop-color="#e7b865" stop-opacity="0.35"/>
    <stop offset="0.6" stop-color="#c8a25a" stop-opacity="0.08"/>
    <stop offset="1" stop-color="#c8a25a" stop-opacity="0"/>
  </radialGradient>
  <linearGradient id="btnFrame" x1="0" y1="0" x2="1" y2="1">
    <stop offset="0" stop-color="#f5e0a8"/>
    <stop offset="0.3" stop-color="#c8a25a"/>
    <stop offset="0.55" stop-color="#efd598"/>
    <stop offset="0.8" stop-color="#a07b38"/>
    <stop offset="1" stop-color="#6e5020"/>
  </linearGradient>
  <linearGradient id="capText" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#fff6dc"/>
    <stop offset="0.55" stop-color="#f0d699"/>
    <stop offset="1" stop-color="#c8a25a"/>
  </linearGradient>
  {emblem_defs("e")}

  <!-- painterly wobble for silhouettes -->
  <filter id="rough" x="-20" y="150" width="1712" height="830" filterUnits="userSpaceOnUse">
    <feTurbulence type="fractalNoise" baseFrequency="0.02 0.04" numOctaves="3" seed="4" result="n"/>
    <feDisplacementMap in="SourceGraphic" in2="n" scale="9" xChannelSelector="R" yChannelSelector="G"/>
  </filter>
  <filter id="roughSoft" x="-20" y="120" width="1712" height="860" filterUnits="userSpaceOnUse">
    <feTurbulence type="fractalNoise" baseFrequency="0.012 0.03" numOctaves="3" seed="9" result="n"/>
    <feDisplacementMap in="SourceGraphic" in2="n" scale="10" xChannelSelector="R" yChannelSelector="G"/>
    <feGaussianBlur stdDeviation="0.7"/>
  </filter>
  <!-- brush-stroke shading inside a layer: streaky noise clipped to the layer -->
  <filter id="strokes" x="0" y="0" width="{W}" height="{H}" filterUnits="userSpaceOnUse">
    <feTurbulence type="fractalNoise" baseFrequency="0.006 0.035" numOctaves="4" seed="21" result="n"/>
    <feColorMatrix in="n" type="matrix" values="0 0 0 0 0.55  0 0 0 0 0.62  0 0 0 0 0.8  1.4 0 0 0 -0.62" result="c"/>
    <feComposite in="c" in2="SourceGraphic" operator="in"/>
  </filter>
{RELIEF}  <filter id="faceLight">
    <feTurbulence type="fractalNoise" baseFrequency="0.0025 0.045" numOctaves="4" seed="17" result="n"/>
    <feColorMatrix in="n" type="matrix" values="0 0 0 0 0.86  0 0 0 0 0.9  0 0 0 0 1  3.2 0 0 0 -1.75"/>
  </filter>
  <filter id="faceDark">
    <feTurbulence type="fractalNoise" baseFrequency="0.003 0.04" numOctaves="4" seed="29" result="n"/>
    <feColorMatrix in="n" type="matrix" values="0 0 0 0 0.04  0 0 0 0 0.06  0 0 0 0 0.12  3.0 0 0 0 -1.5"/>
  </filter>
  <filter id="clouds" x="0" y="0" width="{W}" height="{H}" filterUnits="userSpaceOnUse">
    <feTurbulence type="fractalNoise" baseFrequency="0.0022 0.009" numOctaves="5" seed="14" result="n"/>
    <feColorMatrix in="n" type="matrix" values="0 0 0 0 0.55  0 0 0 0 0.6  0 0 0 0 0.78  1.9 0 0 0 -0.92" result="c"/>
    <feComposite in="c" in2="SourceGraphic" operator="in"/>
  </filter>
  <filter id="mist" x="0" y="0" width="{W}" height="{H}" filterUnits="userSpaceOnUse">
    <feTurbulence type="fractalNoise" baseFrequency="0.0035 0.02" numOctaves="4" seed="3" result="n"/>
    <feColorMatrix in="n" type="matrix" values="0 0 0 0 0.62  0 0 0 0 0.68  0 0 0 0 0.82  1.5 0 0 0 -0.45" result="c"/>
    <feComposite in="c" in2="SourceGraphic" operator="in"/>
  </filter>
  <filter id="starNoise" x="0" y="0" width="{W}" height="{H}" filterUnits="userSpaceOnUse">
    <feTurbulence type="fractalNoise" baseFrequency="0.55" numOctaves="1" seed="31" result="n"/>
    <feColorMatrix in="n" type="matrix" values="0 0 0 0 0.92  0 0 0 0 0.94  0 0 0 0 1  16 0 0 0 -11.4" result="c"/>
    <feComposite in="c" in2="SourceGraphic" operator="in"/>
  </filter>
  <radialGradient id="band" cx="0.5" cy="0.5" r="0.5">
    <stop offset="0" stop-color="#fff" stop-opacity="1"/>
    <stop offset="0.5" stop-color="#fff" stop-opacity="0.5"/>
    <stop offset="1" stop-color="#fff" stop-opacity="0"/>
  </radialGradient>
  <filter id="milky" x="0" y="0" width="{W}" height="{H}" filterUnits="userSpaceOnUse">
    <feTurbulence type="fractalNoise" baseFrequency="0.006 0.02" numOctaves="5" seed="51" result="n"/>
    <feColorMatrix in="n" type="matrix" values="0 0 0 0 0.78  0 0 0 0 0.8  0 0 0 0 0.92  1.6 0 0 0 -0.55" result="c"/>
    <feComposite in="c" in2="SourceGraphic" operator="in"/>
  </filter>
  <filter id="starDust" x="0" y="0" width="{W}" height="{H}" filterUnits="userSpaceOnUse">
    <feTurbulence type="fractalNoise" baseFrequency="0.6" numOctaves="1" seed="57" result="n"/>
    <feColorMatrix in="n" type="matrix" values="0 0 0 0 0.95  0 0 0 0 0.95  0 0 0 0 1  10 0 0 0 -6.4" result="c"/>
    <feComposite in="c" in2="SourceGraphic" operator="in"/>
  </filter>
  <filter id="grain" x="0" y="0" width="{W}" height="{H}" filterUnits="userSpaceOnUse">
    <feTurbulence type="fractalNoise" baseFrequency="0.7 0.5" numOctaves="2" seed="2" result="n"/>
    <feColorMatrix in="n" type="matrix" values="0 0 0 0 0.5  0 0 0 0 0.48  0 0 0 0 0.44  0 0 0 0 0.07"/>
  </filter>
  <filter id="canvas" x="0" y="0" width="{W}" height="{H}" filterUnits="userSpaceOnUse">
    <feTurbulence type="fractalNoise" baseFrequency="0.012 0.05" numOctaves="4" seed="8" result="n"/>
    <feColorMatrix in="n" type="matrix" values="0 0 0 0 0.9  0 0 0 0 0.85  0 0 0 0 0.75  0.9 0 0 0 -0.42"/>
  </filter>
  <radialGradient id="shadeDark" cx="0.5" cy="0.5" r="0.5">
    <stop offset="0" stop-color="#04060c" stop-opacity="0.6"/>
    <stop offset="1" stop-color="#04060c" stop-opacity="0"/>
  </radialGradient>
  <filter id="glow" x="-50%" y="-50%" width="200%" height="200%">
    <feGaussianBlur stdDeviation="3"/>
  </filter>
  <filter id="bigGlow" x="-50%" y="-50%" width="200%" height="200%">
    <feGaussianBlur stdDeviation="14"/>
  </filter>
  <filter id="moonTex" x="1260" y="105" width="140" height="140" filterUnits="userSpaceOnUse">
    <feTurbulence type="fractalNoise" baseFrequency="0.045" numOctaves="4" seed="12" result="n"/>
    <feColorMatrix in="n" type="matrix" values="0 0 0 0 0.55  0 0 0 0 0.52  0 0 0 0 0.48  -2.2 0 0 0 1.25" result="c"/>
    <feComposite in="c" in2="SourceGraphic" operator="in"/>
  </filter>
  <filter id="textShadow" x="-10%" y="-30%" width="120%" height="160%">
    <feGaussianBlur in="SourceAlpha" stdDeviation="6"/>
    <feOffset dy="4" result="b"/>
    <feFlood flood-color="#000" flood-opacity="0.85"/>
    <feComposite in2="b" operator="in"/>
    <feMerge><feMergeNode/><feMergeNode in="SourceGraphic"/></feMerge>
  </filter>
  <filter id="softShadow" x="-10%" y="-30%" width="120%" height="160%">
    <feGaussianBlur in="SourceAlpha" stdDeviation="2.5"/>
    <feOffset dy="1.5" result="b"/>
    <feFlood flood-color="#000" flood-opacity="0.9"/>
    <feComposite in2="b" operator="in"/>
    <feMerge><feMergeNode/><feMergeNode in="SourceGraphic"/></feMerge>
  </filter>
  <clipPath id="frontClip"><path d="{ridge_path(front)}"/></clipPath>
  <clipPath id="farClip"><path d="{ridge_path(far)}"/></clipPath>
  <clipPath id="midClip"><path d="{ridge_path(mid)}"/></clipPath>
  <clipPath id="nearClip"><path d="{ridge_path(near)}"/></clipPath>
</defs>

<!-- sky -->
<rect width="{W}" height="{H}" fill="url(#sky)"/>
<rect width="{W}" height="{H}" fill="url(#moonGlow)"/>
<rect width="{W}" height="620" fill="url(#starMask)" filter="url(#starNoise)"/>
<g transform="rotate(-17 1000 150)">
  <ellipse cx="1000" cy="150" rx="820" ry="95" fill="url(#band)" opacity="0.32" filter="url(#milky)"/>
  <ellipse cx="1000" cy="150" rx="760" ry="70" fill="url(#band)" opacity="0.6" filter="url(#starDust)"/>
</g>
<g fill="#f4f1e6">{stars(1, 150, (0, 0, W, 420), 0.6, 1.4)}</g>
<g fill="#fff8e8" filter="url(#glow)">{stars(2, 28, (480, 0, W, 330), 1.6, 2.8)}</g>
<g fill="#fffdf5">{stars(2, 28, (480, 0, W, 330), 0.9, 1.5)}</g>
<rect width="{W}" height="560" fill="url(#mistBand)" opacity="0.5" filter="url(#clouds)"/>

<!-- moon -->
<circle cx="1330" cy="175" r="120" fill="#f3e3b8" opacity="0.16" filter="url(#bigGlow)"/>
<circle cx="1330" cy="175" r="58" fill="url(#moonDisc)"/>
<circle cx="1330" cy="175" r="58" fill="#fff" filter="url(#moonTex)" opacity="0.55"/>
<g fill="#16203a" filter="url(#bigGlow)">
  <ellipse cx="1300" cy="210" rx="190" ry="9" opacity="0.55"/>
  <ellipse cx="1420" cy="236" rx="160" ry="7" opacity="0.45"/>
  <ellipse cx="1180" cy="250" rx="150" ry="6" opacity="0.4"/>
</g>

<!-- far range: moonlit snowy peaks -->
<g filter="url(#roughSoft)">
  <path d="{ridge_path(far)}" fill="url(#farFill)" filter="url(#reliefFar)"/>
  <path d="{ridge_line(far)}" fill="none" stroke="#c9d3ea" stroke-width="6" opacity="0.45" clip-path="url(#farClip)" filter="url(#glow)"/>
  <path d="{watch}" fill="#34425f"/>
</g>
<path d="{ridge_path(far)}" fill="#fff" filter="url(#strokes)" opacity="0.22"/>
<rect y="350" width="{W}" height="150" fill="url(#mistBand)" opacity="0.6" filter="url(#mist)"/>

<!-- middle range -->
<g filter="url(#rough)">
  <path d="{ridge_path(mid)}" fill="url(#midFill)" filter="url(#reliefMid)"/>
  <path d="{ridge_line(mid)}" fill="none" stroke="#9fb0d4" stroke-width="4" opacity="0.35" clip-path="url(#midClip)" filter="url(#glow)"/>

</g>
<path d="{ridge_path(mid)}" fill="#fff" filter="url(#strokes)" opacity="0.12"/>
<rect y="455" width="{W}" height="130" fill="url(#mistBand)" opacity="0.45" filter="url(#mist)"/>

<!-- warm light behind the castle -->
<ellipse cx="{CX}" cy="{CY - 60}" rx="200" ry="130" fill="url(#warm)" opacity="0.75"/>

<!-- near range with the castle crag -->
<g filter="url(#rough)">
  <path d="{ridge_path(near)}" fill="url(#nearFill)" filter="url(#reliefNear)"/>
  <path d="{ridge_line(near)}" fill="none" stroke="#8796bb" stroke-width="3" opacity="0.3" clip-path="url(#nearClip)" filter="url(#glow)"/>
  <g clip-path="url(#nearClip)">
    <ellipse cx="1150" cy="590" rx="120" ry="150" fill="url(#shadeDark)" transform="rotate(-18 1150 590)"/>
    <path d="M{CX - 250 * CS:.1f},{CY - 6 * CS:.1f} {rock_d}" fill="#0c1222"/>
    <path d="{road_d}" fill="none" stroke="#7a6650" stroke-width="2" stroke-linejoin="round" opacity="0.4"/>
  </g>
  <g transform="translate({CX},{CY}) scale({CS})"><path d="{castle_sil}" fill="#5a6890"/><path d="{castle_sil}" transform="translate(-2.5,3.5)" fill="#0e1424"/></g>
</g>
<path d="{ridge_path(near)}" fill="#fff" filter="url(#strokes)" opacity="0.06"/>
<g transform="translate({CX},{CY}) scale({CS})">
  <g fill="#ffb347" filter="url(#glow)" opacity="0.9">{castle_win}</g>
  <g fill="#ffe2a0">{castle_win}</g>
</g>
<g fill="#ff9a3c" opacity="0.55" filter="url(#glow)">{torch_glow}</g>
<g fill="#ffd27a">{torch_svg}</g>
<rect y="560" width="{W}" height="110" fill="url(#mistBand)" opacity="0.16" filter="url(#mist)"/>

<rect y="690" width="{W}" height="150" fill="url(#mistBand)" opacity="0.28" filter="url(#mist)"/>

<!-- foreground -->
<g filter="url(#rough)">
  <path d="{ridge_path(front)}" fill="url(#frontFill)"/>
  <path d="{ridge_line(front)}" fill="none" stroke="#6f7fa8" stroke-width="2" opacity="0.3" clip-path="url(#frontClip)" filter="url(#glow)"/>
  <path d="{trees_d}" fill="#070a12"/>
</g>

<!-- painterly surface and framing -->
<rect width="{W}" height="{H}" filter="url(#canvas)" opacity="0.06"/>
<rect width="{W}" height="{H}" filter="url(#grain)"/>
<rect width="{W}" height="{H}" fill="url(#leftShade)"/>
<rect width="{W}" height="{H}" fill="url(#bottomShade)"/>
<rect width="{W}" height="{H}" fill="url(#vignette)"/>

<!-- logo and name -->
<g transform="translate({TX - 78},{52}) scale({156 / 512})">{emblem_body("e")}</g>
<g filter="url(#textShadow)" text-anchor="middle">
  <text x="{TX}" y="362" font-family="Noto Serif CJK KR" font-weight="bold" font-size="138" letter-spacing="6" fill="url(#titleGold)" stroke="#3a2a10" stroke-width="1.5">소르반</text>
  <text x="{TX + 11}" y="418" font-family="Noto Serif CJK KR" font-weight="bold" font-size="36" letter-spacing="22" fill="#e2c582">SORVAN</text>
</g>
<g>
  <rect x="{TX - 200}" y="444" width="400" height="1.5" fill="url(#lineGold)"/>
  <path d="M{TX},437 l8,8 l-8,8 l-8,-8 Z" fill="#e4c888"/>
  <path d="M{TX - 22},442 l3,3 l-3,3 l-3,-3 Z M{TX + 22},442 l3,3 l-3,3 l-3,-3 Z" fill="#c8a25a"/>
</g>
<g filter="url(#softShadow)" text-anchor="middle" font-family="Noto Serif CJK KR" fill="#e7e3d8">
  <text x="{TX}" y="502" font-size="30">달빛 아래, 잠든 왕국의 전설이 깨어난다</text>
  <text x="{TX}" y="548" font-size="23" fill="#c8a25a" letter-spacing="3">정통 리니지 프리서버 · 클래식 그대로</text>
</g>

<!-- start button -->
<g>
  <path d="{frame_outer}" fill="#000" opacity="0.55" filter="url(#bigGlow)"/>
  <path d="{frame_outer}" fill="url(#btnFill)"/>
  <ellipse cx="{bcx}" cy="{bcy}" rx="{sw * 0.48}" ry="{sh * 0.46}" fill="url(#btnGlow)"/>
  <path d="{frame_outer}" fill="none" stroke="url(#btnFrame)" stroke-width="3.5"/>
  <path d="{frame_inner}" fill="none" stroke="#c8a25a" stroke-opacity="0.65" stroke-width="1.5"/>
  <path d="M{bx0 - 6},{bcy} l14,-14 l14,14 l-14,14 Z M{bx1 + 6},{bcy} l-14,-14 l-14,14 l14,14 Z" fill="#1a160f" stroke="url(#btnFrame)" stroke-width="2.5"/>
  <path d="M{bx0 + 2},{bcy} l6,-6 l6,6 l-6,6 Z M{bx1 - 2},{bcy} l-6,-6 l-6,6 l6,6 Z" fill="#efd598"/>
  <path d="M{bcx},{by0 - 7} l7,7 l-7,7 l-7,-7 Z M{bcx},{by1 - 7} l7,7 l-7,7 l-7,-7 Z" fill="#efd598" stroke="#6e5020" stroke-width="1.5"/>
  <g filter="url(#textShadow)" text-anchor="middle" font-family="Noto Serif CJK KR" font-weight="bold">
    <text x="{bcx + 6}" y="{bcy + 14}" font-size="60" letter-spacing="12" fill="url(#capText)">게임 시작</text>
    <text x="{bcx + 5}" y="{bcy + 48}" font-size="15" letter-spacing="10" fill="#c8a25a" font-weight="normal">GAME START</text>
  </g>
  <path d="M{bcx - 150},{bcy + 24} H{bcx - 70} M{bcx + 70},{bcy + 24} H{bcx + 150}" stroke="url(#lineGold)" stroke-width="1"/>
</g>

<!-- link captions -->
<rect x="{STRIP[0] - 14}" y="{STRIP[1] - 8}" width="{STRIP[2] + 28}" height="{STRIP[3] + 16}" rx="8" fill="#05070c" opacity="0.55"/>
<rect x="{STRIP[0] - 14}" y="{STRIP[1] - 9}" width="{STRIP[2] + 28}" height="1" fill="url(#lineGold)" opacity="0.7"/>
<g font-family="Noto Sans CJK KR" fill="#e7e3d8" filter="url(#softShadow)">{"".join(cap_svg)}</g>
<g fill="#c8a25a" opacity="0.8">{"".join(seps)}</g>
</svg>
'''

# ---------------------------------------------------------------- icon
icon_svg = f'''<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">
  <!-- Sorvan emblem: crescent and sword in a gold-framed rounded square on dark blue. -->
  <defs>{emblem_defs("e")}
    <filter id="grain" x="0" y="0" width="512" height="512" filterUnits="userSpaceOnUse">
      <feTurbulence type="fractalNoise" baseFrequency="0.9" numOctaves="2" seed="7"/>
      <feColorMatrix type="matrix" values="0 0 0 0 0.9  0 0 0 0 0.85  0 0 0 0 0.7  0.5 0 0 0 -0.2"/>
      <feComposite in2="SourceGraphic" operator="in"/>
    </filter>
  </defs>
  <rect width="512" height="512" fill="#101218"/>
  <g>{emblem_body("e")}</g>
  <rect x="16" y="16" width="480" height="480" rx="104" fill="#000" opacity="0.25" filter="url(#grain)"/>
</svg>
'''


with open(os.path.join(HERE, "bg.svg"), "w", encoding="utf-8") as f:
    f.write(svg)
with open(os.path.join(HERE, "icon.svg"), "w", encoding="utf-8") as f:
    f.write(icon_svg)
