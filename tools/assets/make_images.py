#!/usr/bin/python3
"""Draws QUILLBROOKE's sixteen editor images into resources/.

Every image is drawn at a multiple of its final size and scaled down with a
Lanczos filter, so edges come out anti-aliased. The sizes and frame layouts
are fixed by the editor's resource table:

  background_new.png 1000 x 800    the whole design space with all panel art
  background.png      800 x 634    a smaller copy (carried, not drawn)
  orangeknob101.png   128 x 12928  101 frames of 128 x 128, top to bottom
  pedal_toggle.png    132 x 71     2 frames of 66 x 71: up, pressed
  lightA.png          194 x 82     2 frames of 97 x 82: lit, dark
  lightB.png          198 x 83     2 frames of 99 x 83: lit, dark
  light.png           396 x 83     2 frames of 198 x 83 (fallback lamp)
  lefty*.png/righty*  59 x 28      arrow: normal, hover, clicked
  info*.png           23 x 23      info mark: normal, clicked
  about.png           635 x 358    about panel backdrop

Printed text: Play Bold for control labels, Roboto Condensed Medium for
captions, Lato Black Italic for the wordmark and pedal letters. Every text
is at least MIN_CAP units tall in capitals (9.6 pixels at 750 x 600); the
editor's tests measure it in the rendered window.

The lights show the bypass parameter, so their first frame (bypass off) is
the lit lamp. Control positions below are the editor's design rectangles;
the labels sit around them.

Run: /usr/bin/python3 tools/assets/make_images.py  (needs python3-pil,
python3-numpy and the font packages of scripts/install-deps.sh)
"""

import math
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
OUT = os.path.join(ROOT, "resources")

FONT_DIR = "/usr/share/fonts/truetype"
LABEL_FONT = FONT_DIR + "/play/Play-Bold.ttf"
LOGO_FONT = FONT_DIR + "/lato/Lato-BlackItalic.ttf"
CAPTION_FONT = FONT_DIR + "/roboto/unhinted/RobotoCondensed-Medium.ttf"
BODY_FONT = FONT_DIR + "/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf"

CREAM = (238, 228, 212)
ACCENT_GREEN = (159, 209, 103)
PINK = (220, 73, 174)
ORANGE = (255, 138, 36)

# Every printed text is at least this tall in capital height, in design
# units: 12.8 is 9.6 pixels in the smallest (750 x 600) window. Labels of
# the main controls are a step larger.
MIN_CAP = 12.8
MAIN_CAP = 14.0
CAP_RATIO = {LABEL_FONT: 0.649, CAPTION_FONT: 0.711}


def size_for_cap(fnt_path, cap=MIN_CAP):
    """Font size (em, design units) whose capitals are cap units tall."""
    return cap / CAP_RATIO[fnt_path]


# Rotary range of every knob, clockwise from twelve o'clock, in degrees.
ROTARY_START = 225.0
ROTARY_END = 495.0

rng = np.random.default_rng(20240607)


# ----------------------------------------------------------------- helpers

class BlendDraw:
    """ImageDraw that blends. Pillow replaces RGBA pixels when it draws with
    a translucent colour; here every call draws on a clear layer that is
    then composited, so translucent strokes mix with what lies below."""

    def __init__(self, canvas):
        self.canvas = canvas

    def textlength(self, *args, **kwargs):
        return ImageDraw.Draw(self.canvas).textlength(*args, **kwargs)

    def __getattr__(self, name):
        def call(*args, **kwargs):
            layer = Image.new("RGBA", self.canvas.size, (0, 0, 0, 0))
            result = getattr(ImageDraw.Draw(layer), name)(*args, **kwargs)
            self.canvas.alpha_composite(layer)
            return result
        return call


def font(path, size):
    return ImageFont.truetype(path, int(round(size)))


def to_image(array):
    return Image.fromarray(np.clip(array, 0, 255).astype(np.uint8), "RGBA")


def solid(size, colour, alpha=255):
    return Image.new("RGBA", size, tuple(colour) + (alpha,))


def mask_rounded(size, box, radius):
    mask = Image.new("L", size, 0)
    ImageDraw.Draw(mask).rounded_rectangle(box, radius=radius, fill=255)
    return mask


def mask_ellipse(size, box):
    mask = Image.new("L", size, 0)
    ImageDraw.Draw(mask).ellipse(box, fill=255)
    return mask


def paste_masked(canvas, layer, mask):
    """Composites layer onto canvas through mask (L), respecting layer alpha."""
    layer = layer.copy()
    alpha = np.asarray(layer.getchannel("A"), dtype=np.float32)
    alpha *= np.asarray(mask, dtype=np.float32) / 255.0
    layer.putalpha(Image.fromarray(alpha.astype(np.uint8)))
    canvas.alpha_composite(layer)


def shadow(canvas, mask, offset, blur, opacity):
    shifted = Image.new("L", canvas.size, 0)
    shifted.paste(mask, offset)
    shifted = shifted.filter(ImageFilter.GaussianBlur(blur))
    layer = solid(canvas.size, (0, 0, 0))
    layer.putalpha(shifted.point(lambda v: int(v * opacity)))
    canvas.alpha_composite(layer)


def vertical_gradient(size, top, bottom):
    w, h = size
    t = np.linspace(0.0, 1.0, h, dtype=np.float32)[:, None, None]
    top = np.array(tuple(top) + (255,) if len(top) == 3 else top, np.float32)
    bottom = np.array(tuple(bottom) + (255,) if len(bottom) == 3 else bottom, np.float32)
    arr = top * (1 - t) + bottom * t
    return to_image(np.broadcast_to(arr, (h, w, 4)).copy())


def grain(size, strength, streak=1):
    """Monochrome noise centred on 0; streak > 1 stretches it horizontally
    into the fine lines of brushed metal."""
    w, h = size
    small = rng.normal(0.0, 1.0, (h, max(1, w // streak))).astype(np.float32)
    img = Image.fromarray(((small * 40) + 128).clip(0, 255).astype(np.uint8), "L")
    img = img.resize((w, h), Image.BILINEAR)
    return (np.asarray(img, np.float32) - 128.0) / 40.0 * strength


def add_grain(image, strength, streak=1):
    arr = np.asarray(image, np.float32).copy()
    arr[..., :3] += grain(image.size, strength, streak)[..., None]
    return to_image(arr)


def text_centred(draw, centre, text, fnt, fill, spacing=0.0):
    """Draws text centred on a point, with optional extra letter spacing."""
    if spacing == 0.0:
        draw.text(centre, text, font=fnt, fill=fill, anchor="mm")
        return
    widths = [draw.textlength(c, font=fnt) for c in text]
    total = sum(widths) + spacing * (len(text) - 1)
    x = centre[0] - total / 2
    for c, cw in zip(text, widths):
        draw.text((x, centre[1]), c, font=fnt, fill=fill, anchor="lm")
        x += cw + spacing


def engraved_label(canvas, centre, text, size, s, colour=CREAM, spacing=0.12, fnt_path=LABEL_FONT):
    """A printed panel label: cream ink with a faint dark drop shadow."""
    fnt = font(fnt_path, size * s)
    layer = Image.new("RGBA", canvas.size, (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    text_centred(d, (centre[0] * s, centre[1] * s + 1.2 * s), text, fnt, (0, 0, 0, 150), spacing * size * s)
    layer = layer.filter(ImageFilter.GaussianBlur(0.8 * s))
    d = ImageDraw.Draw(layer)
    text_centred(d, (centre[0] * s, centre[1] * s), text, fnt, tuple(colour) + (240,), spacing * size * s)
    canvas.alpha_composite(layer)


def screw(canvas, centre, radius, s):
    cx, cy, r = centre[0] * s, centre[1] * s, radius * s
    box = (cx - r, cy - r, cx + r, cy + r)
    m = mask_ellipse(canvas.size, box)
    shadow(canvas, m, (int(0.8 * s), int(1.2 * s)), 1.2 * s, 0.7)
    head = vertical_gradient(canvas.size, (190, 190, 186), (70, 70, 70))
    paste_masked(canvas, head, m)
    d = BlendDraw(canvas)
    d.ellipse(box, outline=(30, 30, 30, 200), width=max(1, int(0.6 * s)))
    a = math.radians(35)
    dx, dy = math.cos(a) * r * 0.7, math.sin(a) * r * 0.7
    d.line((cx - dx, cy - dy, cx + dx, cy + dy), fill=(35, 35, 35, 255), width=max(1, int(1.3 * s)))
    d.line((cx - dx, cy - dy + 0.8 * s, cx + dx, cy + dy + 0.8 * s), fill=(220, 220, 215, 90), width=max(1, int(0.6 * s)))


def bevel(canvas, box, radius, s, light=70, dark=120, width=1.0):
    """A thin highlight along the top edge and a shade along the bottom."""
    x1, y1, x2, y2 = [v * s for v in box]
    layer = Image.new("RGBA", canvas.size, (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    w = max(1, int(round(width * s)))
    d.rounded_rectangle((x1, y1, x2, y2), radius=radius * s, outline=(255, 255, 255, light), width=w)
    lower = Image.new("RGBA", canvas.size, (0, 0, 0, 0))
    ImageDraw.Draw(lower).rounded_rectangle((x1, y1, x2, y2), radius=radius * s, outline=(0, 0, 0, dark), width=w)
    # Light from above: the upper half of the outline takes the highlight,
    # the lower half the shade.
    grad = np.linspace(1.0, 0.0, canvas.size[1], dtype=np.float32)
    top = np.clip((grad - 0.0) * 1.0, 0, 1)
    la = np.asarray(layer.getchannel("A"), np.float32)
    span = max(1.0, y2 - y1)
    ys = np.arange(canvas.size[1], dtype=np.float32)
    t = np.clip((ys - y1) / span, 0, 1)[:, None]
    layer.putalpha(Image.fromarray((la * (1 - t)).astype(np.uint8)))
    da = np.asarray(lower.getchannel("A"), np.float32)
    lower.putalpha(Image.fromarray((da * t).astype(np.uint8)))
    del top
    canvas.alpha_composite(layer)
    canvas.alpha_composite(lower)


def recess(canvas, box, radius, s, fill=(12, 12, 13), depth=1.0):
    """A well sunk into the panel: dark fill, inner shadow, lit lower lip."""
    x1, y1, x2, y2 = [v * s for v in box]
    m = mask_rounded(canvas.size, (x1, y1, x2, y2), radius * s)
    paste_masked(canvas, solid(canvas.size, fill), m)
    # inner shadow: the inverse mask, blurred and shifted down, clipped to the well
    inv = Image.eval(m, lambda v: 255 - v)
    shifted = Image.new("L", canvas.size, 0)
    shifted.paste(inv, (0, int(2 * s * depth)))
    blurred = shifted.filter(ImageFilter.GaussianBlur(2.5 * s * depth))
    arr = np.asarray(blurred, np.float32) * (np.asarray(m, np.float32) / 255.0) * 0.9
    layer = solid(canvas.size, (0, 0, 0))
    layer.putalpha(Image.fromarray(arr.astype(np.uint8)))
    canvas.alpha_composite(layer)
    # lower lip catches the light
    lip = Image.new("RGBA", canvas.size, (0, 0, 0, 0))
    ImageDraw.Draw(lip).rounded_rectangle((x1 - 0.5 * s, y1 - 0.5 * s, x2 + 0.5 * s, y2 + 0.5 * s),
                                          radius=radius * s, outline=(255, 255, 255, 38), width=max(1, int(s)))
    la = np.asarray(lip.getchannel("A"), np.float32)
    ys = np.arange(canvas.size[1], dtype=np.float32)
    t = np.clip((ys - y1) / max(1.0, y2 - y1), 0, 1)[:, None]
    lip.putalpha(Image.fromarray((la * t).astype(np.uint8)))
    canvas.alpha_composite(lip)


def knob_scale(canvas, centre, radius, s, ticks=11, colour=CREAM, long_every=5):
    """Tick marks around a knob across the rotary range."""
    d = BlendDraw(canvas)
    cx, cy = centre[0] * s, centre[1] * s
    for i in range(ticks):
        a = math.radians(ROTARY_START + (ROTARY_END - ROTARY_START) * i / (ticks - 1))
        major = i % long_every == 0 or i == ticks - 1
        r1 = radius * s
        r2 = (radius + (7 if major else 4)) * s
        d.line((cx + r1 * math.sin(a), cy - r1 * math.cos(a), cx + r2 * math.sin(a), cy - r2 * math.cos(a)),
               fill=tuple(colour) + ((210 if major else 130),), width=max(1, int(round((1.6 if major else 1.1) * s))))


# -------------------------------------------------------------- background

HEAD = (100, 26, 900, 372)          # control panel with the global knobs
PEDAL_A = (104, 384, 494, 786)
PEDAL_B = (506, 384, 896, 786)


def draw_backdrop(size):
    w, h = size
    base = vertical_gradient(size, (30, 29, 31), (14, 14, 15))
    base = add_grain(base, 6.0)
    # vignette
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float32)
    d = np.sqrt(((xs - w / 2) / (w / 2)) ** 2 + ((ys - h / 2) / (h / 2)) ** 2)
    arr = np.asarray(base, np.float32).copy()
    arr[..., :3] *= (1.0 - 0.35 * np.clip(d - 0.4, 0, 1))[..., None]
    return to_image(arr)


def draw_head(canvas, s):
    x1, y1, x2, y2 = [v * s for v in HEAD]
    m = mask_rounded(canvas.size, (x1, y1, x2, y2), 14 * s)
    shadow(canvas, m, (0, int(6 * s)), 9 * s, 0.85)
    metal = vertical_gradient(canvas.size, (64, 65, 68), (38, 39, 42))
    metal = add_grain(metal, 7.0, streak=24 * s)
    paste_masked(canvas, metal, m)
    bevel(canvas, HEAD, 14, s, light=90, dark=160, width=1.3)
    # faint inner border line
    d = BlendDraw(canvas)
    d.rounded_rectangle(((HEAD[0] + 8) * s, (HEAD[1] + 8) * s, (HEAD[2] - 8) * s, (HEAD[3] - 8) * s),
                        radius=9 * s, outline=(0, 0, 0, 90), width=max(1, int(s)))
    for cx, cy in ((HEAD[0] + 16, HEAD[1] + 16), (HEAD[2] - 16, HEAD[1] + 16),
                   (HEAD[0] + 16, HEAD[3] - 16), (HEAD[2] - 16, HEAD[3] - 16)):
        screw(canvas, (cx, cy), 5.5, s)

    # Wordmark and model line, top left; the info button sits below it at
    # (144, 150, 32, 32).
    logo = font(LOGO_FONT, 29 * s)
    layer = Image.new("RGBA", canvas.size, (0, 0, 0, 0))
    ld = ImageDraw.Draw(layer)
    ld.text((128 * s, 86 * s + 2 * s), "QUILLBROOKE", font=logo, fill=(0, 0, 0, 170), anchor="ls")
    layer = layer.filter(ImageFilter.GaussianBlur(1.5 * s))
    ld = ImageDraw.Draw(layer)
    ld.text((128 * s, 86 * s), "QUILLBROOKE", font=logo, fill=CREAM + (250,), anchor="ls")
    canvas.alpha_composite(layer)
    d = BlendDraw(canvas)
    d.line((130 * s, 97 * s, 338 * s, 97 * s), fill=ORANGE + (230,), width=max(1, int(2 * s)))
    caption = size_for_cap(CAPTION_FONT)
    text_centred(d, (234 * s, 114 * s), "TWIN NEURAL DRIVE", font(CAPTION_FONT, caption * s), CREAM + (200,),
                 0.12 * caption * s)
    # Info button well
    recess(canvas, (141, 147, 179, 185), 19, s, fill=(20, 20, 22))

    # Right badge: model plate
    recess(canvas, (656, 52, 874, 128), 8, s, fill=(18, 18, 20))
    badge = font(LABEL_FONT, size_for_cap(LABEL_FONT, MAIN_CAP) * s)
    d.text((730 * s, 74 * s), "A", font=badge, fill=ORANGE + (235,), anchor="mm")
    d.text((800 * s, 74 * s), "B", font=badge, fill=ACCENT_GREEN + (235,), anchor="mm")
    d.line((746 * s, 74 * s, 782 * s, 74 * s), fill=CREAM + (190,), width=max(1, int(1.5 * s)))
    d.polygon([(785 * s, 74 * s), (778 * s, 70 * s), (778 * s, 78 * s)], fill=CREAM + (190,))
    caption = size_for_cap(CAPTION_FONT)
    text_centred(d, (765 * s, 106 * s), "SERIES PEDAL CHAIN", font(CAPTION_FONT, caption * s), CREAM + (185,),
                 0.08 * caption * s)
    d.line((680 * s, 89 * s, 850 * s, 89 * s), fill=(255, 255, 255, 30), width=max(1, int(s)))

    # Tone stage: three small knobs with their labels underneath, in a strip.
    recess(canvas, (352, 46, 642, 150), 10, s, fill=(24, 24, 27), depth=0.7)
    for cx, label in ((397, "TONE"), (500, "MID"), (596, "SHAPE")):
        # a lit ring the outline knob's arc rides on
        dd = BlendDraw(canvas)
        dd.ellipse(((cx - 30) * s, (95 - 30) * s, (cx + 30) * s, (95 + 30) * s), outline=(0, 0, 0, 110), width=max(1, int(2 * s)))
        engraved_label(canvas, (cx, 137), label, size_for_cap(LABEL_FONT), s)

    # Divider between the tone strip and the main row
    d.line((196 * s, 166 * s, 330 * s, 166 * s), fill=(0, 0, 0, 120), width=max(1, int(s)))
    d.line((196 * s, 167 * s, 330 * s, 167 * s), fill=(255, 255, 255, 22), width=max(1, int(s)))
    d.line((660 * s, 166 * s, 880 * s, 166 * s), fill=(0, 0, 0, 120), width=max(1, int(s)))
    d.line((660 * s, 167 * s, 880 * s, 167 * s), fill=(255, 255, 255, 22), width=max(1, int(s)))

    # Main row: four film-strip knobs of 128 x 128 at y 186.
    for x, label in ((166, "INPUT"), (344, "GATE"), (534, "TIGHT"), (708, "OUTPUT")):
        cx, cy = x + 64, 186 + 64
        knob_scale(canvas, (cx, cy), 61, s)
        engraved_label(canvas, (cx, 343), label, size_for_cap(LABEL_FONT, MAIN_CAP), s)


def draw_pedal(canvas, s, box, body_top, body_bottom, accent, letter, mirrored):
    x1, y1, x2, y2 = box
    m = mask_rounded(canvas.size, (x1 * s, y1 * s, x2 * s, y2 * s), 18 * s)
    shadow(canvas, m, (0, int(7 * s)), 10 * s, 0.9)
    body = vertical_gradient(canvas.size, body_top, body_bottom)
    body = add_grain(body, 9.0)  # powder-coat texture
    paste_masked(canvas, body, m)
    bevel(canvas, box, 18, s, light=80, dark=170, width=1.5)
    d = BlendDraw(canvas)
    for cx, cy in ((x1 + 15, y1 + 15), (x2 - 15, y1 + 15), (x1 + 15, y2 - 15), (x2 - 15, y2 - 15)):
        screw(canvas, (cx, cy), 5.0, s)

    # Mix knob (128 x 128) with its scale; the label beside it, outboard.
    knob_x = 198 if not mirrored else 672
    kcx, kcy = knob_x + 64, 411 + 64
    knob_scale(canvas, (kcx, kcy), 61, s)
    # Outboard of the knob's scale, inboard of the pedal's edge.
    label_x = kcx - 109 if not mirrored else kcx + 109
    engraved_label(canvas, (label_x, kcy - 9), "MIX", size_for_cap(LABEL_FONT, MAIN_CAP), s)
    engraved_label(canvas, (label_x, kcy + 13), "DRY/WET", size_for_cap(CAPTION_FONT), s,
                   spacing=0.06, fnt_path=CAPTION_FONT)

    # Lamp bezel area on the inner side: the light image sits at
    # (403, 419, 97, 82) for A and (501, 418, 98, 83) for B.
    lamp_cx = 403 + 48.5 if not mirrored else 501 + 49
    lamp_cy = 460
    recess(canvas, (lamp_cx - 30, lamp_cy - 30, lamp_cx + 30, lamp_cy + 30), 30, s, fill=(16, 16, 16), depth=0.8)
    engraved_label(canvas, (lamp_cx, 511), "ACTIVE", size_for_cap(LABEL_FONT), s, spacing=0.05)

    # Profile display: the name panel is (182, 526, 156, 78) for A and
    # (656, 526, 156, 78) for B, round arrow keys left and right of it.
    # The editor fits a name's advance width into 0.95 of the panel and
    # centres it; an italic's last letter leans up to 4 units past that on
    # the right, so the well reaches 6 units beyond the panel on the left
    # and 8 on the right, leaving every name a clear margin.
    px = 182 if not mirrored else 656
    recess(canvas, (px - 6, 528, px + 164, 602), 8, s, fill=(9, 8, 10), depth=1.1)
    glass = Image.new("RGBA", canvas.size, (0, 0, 0, 0))
    gd = ImageDraw.Draw(glass)
    gd.rounded_rectangle(((px - 2) * s, 532 * s, (px + 160) * s, 556 * s), radius=6 * s, fill=(255, 255, 255, 10))
    canvas.alpha_composite(glass)
    engraved_label(canvas, (px + 79, 617), "PROFILE", size_for_cap(LABEL_FONT), s, spacing=0.16)

    # Foot switch at (230, 643, 66, 71) / (703, 643, 66, 71): a washer ring.
    sw_cx = 230 + 33 if not mirrored else 703 + 33
    sw_cy = 643 + 35.5
    dd = BlendDraw(canvas)
    r = 40
    dd.ellipse(((sw_cx - r) * s, (sw_cy - r) * s, (sw_cx + r) * s, (sw_cy + r) * s), outline=(0, 0, 0, 90), width=max(1, int(2 * s)))
    engraved_label(canvas, (sw_cx, 769), "BYPASS", size_for_cap(LABEL_FONT), s, spacing=0.16)

    # Pedal name plate, beside the switch on the open side.
    plate_cx = 400 if not mirrored else 600
    name_font = font(LOGO_FONT, 58 * s)
    layer = Image.new("RGBA", canvas.size, (0, 0, 0, 0))
    ld = ImageDraw.Draw(layer)
    ld.text((plate_cx * s, 688 * s + 2 * s), letter, font=name_font, fill=(0, 0, 0, 160), anchor="mm")
    layer = layer.filter(ImageFilter.GaussianBlur(1.6 * s))
    ld = ImageDraw.Draw(layer)
    ld.text((plate_cx * s, 688 * s), letter, font=name_font, fill=tuple(accent) + (245,), anchor="mm")
    canvas.alpha_composite(layer)
    engraved_label(canvas, (plate_cx, 729), "PEDAL " + letter, size_for_cap(LABEL_FONT), s, spacing=0.16)
    engraved_label(canvas, (plate_cx, 749), "NEURAL DRIVE", size_for_cap(CAPTION_FONT), s,
                   spacing=0.1, fnt_path=CAPTION_FONT)


def draw_meter_column(canvas, s, x, label):
    # Meters at x and x + 20, 14 wide, y 165..715; the readout box below
    # at y 730..764 over the column (x - 16 .. x + 50).
    # The editor paints the dB scale beside the well, by the meters' own
    # level mapping.
    recess(canvas, (x - 9, 155, x + 43, 724), 7, s, fill=(14, 14, 15), depth=0.9)
    engraved_label(canvas, (x + 17, 140), label, size_for_cap(LABEL_FONT), s, spacing=0.16)


def make_background():
    s = 2
    size = (1000 * s, 800 * s)
    canvas = draw_backdrop(size)
    draw_head(canvas, s)
    draw_pedal(canvas, s, PEDAL_A, (92, 36, 40), (52, 20, 24), ORANGE, "A", mirrored=False)
    draw_pedal(canvas, s, PEDAL_B, (28, 74, 80), (14, 40, 46), ACCENT_GREEN, "B", mirrored=True)
    draw_meter_column(canvas, s, 32, "IN")
    draw_meter_column(canvas, s, 932, "OUT")
    img = canvas.resize((1000, 800), Image.LANCZOS)
    img.putalpha(255)
    return img


# ------------------------------------------------------------------- knob

def knob_frames():
    s = 4
    size = 128 * s
    c = size / 2
    # Static body drawn once, rotated per frame: skirt with knurls, cap.
    body = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    sh = mask_ellipse((size, size), (c - 47 * s, c - 47 * s, c + 47 * s, c + 47 * s))
    shadow(body, sh, (0, int(4 * s)), 4 * s, 0.75)
    skirt_mask = mask_ellipse((size, size), (c - 46 * s, c - 46 * s, c + 46 * s, c + 46 * s))
    ys, xs = np.mgrid[0:size, 0:size].astype(np.float32)
    theta = np.arctan2(xs - c, -(ys - c))
    ridges = 0.5 + 0.5 * np.cos(theta * 40)
    light = 0.5 + 0.5 * np.cos(theta - math.radians(-30))
    skirt = np.zeros((size, size, 4), np.float32)
    v = 26 + 30 * ridges * (0.4 + 0.6 * light) + 18 * light
    skirt[..., 0] = v
    skirt[..., 1] = v
    skirt[..., 2] = v + 2
    skirt[..., 3] = 255
    paste_masked(body, to_image(skirt), skirt_mask)
    cap_mask = mask_ellipse((size, size), (c - 37 * s, c - 37 * s, c + 37 * s, c + 37 * s))
    # brushed black anodised cap: conical sheen plus a soft top light
    r = np.sqrt((xs - c) ** 2 + (ys - c) ** 2) / (37 * s)
    sheen = 0.5 + 0.5 * np.cos(2 * (theta - math.radians(-35)))
    cap = np.zeros((size, size, 4), np.float32)
    vv = 30 + 38 * sheen ** 3 + 14 * (1 - np.clip(ys / size, 0, 1))
    vv += grain((size, size), 2.0)
    cap[..., 0] = vv
    cap[..., 1] = vv
    cap[..., 2] = vv + 3
    cap[..., 3] = 255
    paste_masked(body, to_image(cap), cap_mask)
    bd = BlendDraw(body)
    bd.ellipse((c - 37 * s, c - 37 * s, c + 37 * s, c + 37 * s), outline=(120, 120, 124, 170), width=int(1.2 * s))
    bd.ellipse((c - 46 * s, c - 46 * s, c + 46 * s, c + 46 * s), outline=(0, 0, 0, 200), width=int(1.0 * s))
    del r

    track_r = 55 * s
    track_box = (c - track_r, c - track_r, c + track_r, c + track_r)
    frames = []
    for k in range(101):
        pos = k / 100.0
        angle = ROTARY_START + (ROTARY_END - ROTARY_START) * pos
        img = Image.new("RGBA", (size, size), (0, 0, 0, 0))
        d = BlendDraw(img)
        # track
        d.arc(track_box, ROTARY_START - 90, ROTARY_END - 90, fill=(8, 8, 9, 230), width=int(5 * s))
        # value arc with glow
        if k > 0:
            glow = Image.new("RGBA", (size, size), (0, 0, 0, 0))
            gd = ImageDraw.Draw(glow)
            gd.arc(track_box, ROTARY_START - 90, angle - 90, fill=ORANGE + (200,), width=int(6 * s))
            glow = glow.filter(ImageFilter.GaussianBlur(3 * s))
            img.alpha_composite(glow)
            d = BlendDraw(img)
            d.arc(track_box, ROTARY_START - 90, angle - 90, fill=ORANGE + (255,), width=int(3.2 * s))
            for a in (ROTARY_START, angle):
                ar = math.radians(a)
                px, py = c + track_r * math.sin(ar), c - track_r * math.cos(ar)
                rr = 1.6 * s
                d.ellipse((px - rr, py - rr, px + rr, py + rr), fill=ORANGE + (255,))
        rotated = body.rotate(-(angle - 360.0), resample=Image.BICUBIC, center=(c, c))
        img.alpha_composite(rotated)
        d = BlendDraw(img)
        a = math.radians(angle)
        r1, r2 = 14 * s, 33 * s
        p1 = (c + r1 * math.sin(a), c - r1 * math.cos(a))
        p2 = (c + r2 * math.sin(a), c - r2 * math.cos(a))
        d.line((p1, p2), fill=(20, 10, 0, 200), width=int(5.5 * s))
        d.line((p1, p2), fill=ORANGE + (255,), width=int(3.6 * s))
        for p in (p1, p2):
            rr = 1.8 * s
            d.ellipse((p[0] - rr, p[1] - rr, p[0] + rr, p[1] + rr), fill=ORANGE + (255,))
        frames.append(img.resize((128, 128), Image.LANCZOS))
    strip = Image.new("RGBA", (128, 128 * 101), (0, 0, 0, 0))
    for k, f in enumerate(frames):
        strip.paste(f, (0, 128 * k))
    return strip


# ------------------------------------------------------------ foot switch

def foot_switch(pressed):
    s = 4
    w, h = 66 * s, 71 * s
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    cx, cy = w / 2, h / 2
    # hex nut
    nut_r = 30 * s
    pts = [(cx + nut_r * math.cos(math.radians(60 * i + 30)), cy + nut_r * math.sin(math.radians(60 * i + 30))) for i in range(6)]
    m = Image.new("L", (w, h), 0)
    ImageDraw.Draw(m).polygon(pts, fill=255)
    shadow(img, m, (0, int(3 * s)), 3 * s, 0.8)
    paste_masked(img, vertical_gradient((w, h), (200, 200, 204), (92, 92, 98)), m)
    BlendDraw(img).polygon(pts, outline=(40, 40, 44, 220), width=int(1 * s))
    # threaded collar
    col = 21 * s
    m2 = mask_ellipse((w, h), (cx - col, cy - col, cx + col, cy + col))
    paste_masked(img, vertical_gradient((w, h), (70, 70, 74), (160, 160, 166)), m2)
    # plunger cap
    cap = (15 if not pressed else 13.5) * s
    off = 0 if not pressed else 1.5 * s
    m3 = mask_ellipse((w, h), (cx - cap, cy - cap + off, cx + cap, cy + cap + off))
    if not pressed:
        shadow(img, m3, (0, int(2.5 * s)), 2 * s, 0.7)
    top = (246, 246, 248) if not pressed else (200, 200, 204)
    paste_masked(img, vertical_gradient((w, h), top, (118, 118, 124)), m3)
    d = BlendDraw(img)
    d.ellipse((cx - cap, cy - cap + off, cx + cap, cy + cap + off), outline=(50, 50, 54, 230), width=int(1 * s))
    hl = cap * 0.55
    d.ellipse((cx - hl, cy - cap * 0.75 + off, cx + hl, cy - cap * 0.75 + off + hl * 0.8), fill=(255, 255, 255, 80 if not pressed else 40))
    return img.resize((66, 71), Image.LANCZOS)


# ------------------------------------------------------------------ lamps

def lamp(size, lit, colour, squeeze=1.0):
    """A jewel lamp in a chrome bezel. squeeze < 1 draws it wider than tall
    for a frame that is later squashed horizontally."""
    s = 4
    w, h = size[0] * s, size[1] * s
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    cx, cy = w / 2, h / 2
    R = min(h * 0.5, w * 0.5 / (1 / squeeze)) / s
    rx, ry = (1 / squeeze), 1.0

    def ell(r):
        return (cx - r * s * rx, cy - r * s * ry, cx + r * s * rx, cy + r * s * ry)

    if lit:
        glow = Image.new("RGBA", (w, h), (0, 0, 0, 0))
        ImageDraw.Draw(glow).ellipse(ell(26), fill=tuple(colour) + (255,))
        glow = glow.filter(ImageFilter.GaussianBlur(6 * s))
        img.alpha_composite(glow)
        img.alpha_composite(glow)
    bez = mask_ellipse((w, h), ell(23))
    shadow(img, bez, (0, int(2 * s)), 2 * s, 0.8)
    paste_masked(img, vertical_gradient((w, h), (225, 225, 230), (80, 80, 86)), bez)
    inner = mask_ellipse((w, h), ell(19))
    paste_masked(img, vertical_gradient((w, h), (60, 60, 64), (200, 200, 206)), inner)
    jewel = mask_ellipse((w, h), ell(16.5))
    # A domed lens: bright core fading to a deeper rim, lit or dark.
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float32)
    r = np.sqrt(((xs - cx) / (16.5 * s * rx)) ** 2 + ((ys - cy) / (16.5 * s * ry)) ** 2)
    base = np.array(colour, np.float32)
    if lit:
        core = base + (255.0 - base) * 0.85
        t = np.clip(r, 0, 1)[..., None] ** 1.6
        rgb = core * (1 - t) + base * 0.85 * t
    else:
        t = np.clip(r, 0, 1)[..., None]
        rgb = base * 0.16 * (1 - t) + base * 0.07 * t
    lens = np.concatenate([rgb, np.full((h, w, 1), 255.0, np.float32)], axis=2)
    paste_masked(img, to_image(lens), jewel)
    d = BlendDraw(img)
    d.ellipse(ell(16.5), outline=(0, 0, 0, 120), width=int(1.0 * s))
    # specular highlight, upper left
    hx, hy = cx - 5 * s * rx, cy - 6.5 * s
    spec = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    ImageDraw.Draw(spec).ellipse((hx - 4.5 * s * rx, hy - 3 * s, hx + 4.5 * s * rx, hy + 3 * s),
                                 fill=(255, 255, 255, 200 if lit else 110))
    img.alpha_composite(spec.filter(ImageFilter.GaussianBlur(1.2 * s)))
    del R
    return img.resize(size, Image.LANCZOS)


def lamp_strip(frame_size, colour, squeeze=1.0):
    w, h = frame_size
    strip = Image.new("RGBA", (2 * w, h), (0, 0, 0, 0))
    strip.paste(lamp(frame_size, True, colour, squeeze), (0, 0))
    strip.paste(lamp(frame_size, False, colour, squeeze), (w, 0))
    return strip


# ----------------------------------------------------------------- arrows

def arrow(direction, state):
    s = 4
    w, h = 59 * s, 28 * s
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    cx, cy = w / 2, h / 2
    if state == "clicked":
        cy += 1 * s
    colour = {"normal": CREAM + (215,), "hover": (255, 140, 214, 255), "clicked": PINK + (255,)}[state]
    # A round key with a triangle, narrow enough to leave the profile
    # display its full width.
    body = mask_rounded((w, h), (cx - 12 * s, cy - 12 * s, cx + 12 * s, cy + 12 * s), 12 * s)
    if state != "clicked":
        shadow(img, body, (0, int(1.5 * s)), 1.5 * s, 0.8)
    top, bottom = ((52, 50, 54), (24, 23, 26)) if state != "clicked" else ((22, 21, 24), (40, 38, 42))
    paste_masked(img, vertical_gradient((w, h), top, bottom), body)
    d = BlendDraw(img)
    d.rounded_rectangle((cx - 12 * s, cy - 12 * s, cx + 12 * s, cy + 12 * s), radius=12 * s,
                        outline=(255, 255, 255, 40) if state == "normal" else PINK + (150,), width=int(1 * s))
    sgn = -1 if direction == "left" else 1
    tri = [(cx + sgn * 6.5 * s, cy), (cx - sgn * 4.5 * s, cy - 6.5 * s), (cx - sgn * 4.5 * s, cy + 6.5 * s)]
    if state == "hover":
        glow = Image.new("RGBA", (w, h), (0, 0, 0, 0))
        ImageDraw.Draw(glow).polygon(tri, fill=PINK + (255,))
        glow = glow.filter(ImageFilter.GaussianBlur(3 * s))
        img.alpha_composite(glow)
        d = BlendDraw(img)
    d.polygon(tri, fill=colour)
    return img.resize((59, 28), Image.LANCZOS)


# ------------------------------------------------------------------- info

def info(clicked):
    s = 8
    w = 23 * s
    img = Image.new("RGBA", (w, w), (0, 0, 0, 0))
    c = w / 2
    colour = ACCENT_GREEN + (255,) if clicked else CREAM + (220,)
    d = BlendDraw(img)
    r = 10.2 * s
    if clicked:
        d.ellipse((c - r, c - r, c + r, c + r), fill=(159, 209, 103, 50))
    d.ellipse((c - r, c - r, c + r, c + r), outline=colour, width=int(1.4 * s))
    d.ellipse((c - 1.4 * s, c - 6.4 * s, c + 1.4 * s, c - 3.6 * s), fill=colour)
    d.rounded_rectangle((c - 1.2 * s, c - 1.8 * s, c + 1.2 * s, c + 6.2 * s), radius=0.6 * s, fill=colour)
    return img.resize((23, 23), Image.LANCZOS)


# ------------------------------------------------------------------ about

def about():
    s = 2
    w, h = 635 * s, 358 * s
    img = vertical_gradient((w, h), (34, 33, 37), (16, 16, 18))
    img = add_grain(img, 4.0)
    d = BlendDraw(img)
    d.rectangle((0, 0, w - 1, h - 1), outline=(159, 209, 103, 120), width=int(1.2 * s))
    d.rectangle((5 * s, 5 * s, w - 5 * s, h - 5 * s), outline=(255, 255, 255, 25), width=int(1 * s))
    # Watermark on the right, behind the short text lines.
    wm = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    wd = ImageDraw.Draw(wm)
    wd.text((500 * s, 175 * s), "Q", font=font(LOGO_FONT, 230 * s), fill=(255, 138, 36, 14), anchor="mm")
    img.alpha_composite(wm)
    d = BlendDraw(img)
    # Close box at design (771, 292) = panel (595, 10), 30 x 30.
    d.rounded_rectangle((597 * s, 12 * s, 623 * s, 38 * s), radius=4 * s, outline=(159, 209, 103, 110), width=int(1 * s))
    # Version label: the editor writes "3.2" at design (746, 610), i.e.
    # panel (570, 328).
    d.text((564 * s, 333 * s), "VERSION", font=font(CAPTION_FONT, size_for_cap(CAPTION_FONT) * s),
           fill=CREAM + (160,), anchor="rm")
    d.line((30 * s, 318 * s, 420 * s, 318 * s), fill=(255, 255, 255, 22), width=int(1 * s))
    out = img.resize((635, 358), Image.LANCZOS)
    out.putalpha(255)
    return out


# ------------------------------------------------------------------- main

def save(img, name, size):
    assert img.size == size, (name, img.size, size)
    img = img.convert("RGBA")
    img.save(os.path.join(OUT, name), optimize=True)
    print(f"{name:20s} {img.size[0]} x {img.size[1]}")


def main():
    if not all(os.path.isfile(f) for f in (LABEL_FONT, LOGO_FONT, CAPTION_FONT)):
        sys.exit("fonts missing: bash scripts/install-deps.sh")
    background = make_background()
    save(background, "background_new.png", (1000, 800))
    save(background.resize((800, 634), Image.LANCZOS), "background.png", (800, 634))
    save(knob_frames(), "orangeknob101.png", (128, 12928))
    toggle = Image.new("RGBA", (132, 71), (0, 0, 0, 0))
    toggle.paste(foot_switch(False), (0, 0))
    toggle.paste(foot_switch(True), (66, 0))
    save(toggle, "pedal_toggle.png", (132, 71))
    save(lamp_strip((97, 82), (255, 96, 40)), "lightA.png", (194, 82))
    save(lamp_strip((99, 83), (150, 226, 90)), "lightB.png", (198, 83))
    # The fallback lamp is 198 x 83 per frame but is shown in a ~97 x 82
    # button, so it is drawn twice as wide to come out round.
    save(lamp_strip((198, 83), (255, 190, 60), squeeze=0.5), "light.png", (396, 83))
    for direction, name in (("left", "lefty"), ("right", "righty")):
        save(arrow(direction, "normal"), f"{name}.png", (59, 28))
        save(arrow(direction, "hover"), f"{name}_hover.png", (59, 28))
        save(arrow(direction, "clicked"), f"{name}_clicked.png", (59, 28))
    save(info(False), "info.png", (23, 23))
    save(info(True), "info_clicked.png", (23, 23))
    save(about(), "about.png", (635, 358))


if __name__ == "__main__":
    main()
