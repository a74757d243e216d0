"""The screens' palette worked out by hand, apart from the program: the WCAG 2 relative
luminance of each colour and the contrasts the palette is chosen for. Prints one JSON object,
{"luminance": {name: value}, "contrast": {pair: ratio}}, for the screens' tests to hold the
theme's own arithmetic against."""

import json

PALETTE = {
    "bg": "#0C0E12", "panel": "#171A21", "raised": "#1E222B", "line": "#2E3444",
    "ink": "#E9EAEE", "inkDim": "#9AA4B5", "accent": "#00D4AA", "accentInk": "#062820",
    "good": "#22C55E", "calm": "#55637A", "trouble": "#EF4444", "troubleWash": "#2B1417",
    "danger": "#B3312A", "attention": "#F59E0B",
}


def channels(hex_colour):
    return [int(hex_colour[i:i + 2], 16) / 255.0 for i in (1, 3, 5)]


def luminance(rgb):
    def linear(c):
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    light, dark = max(a, b), min(a, b)
    return (light + 0.05) / (dark + 0.05)


def over(top, alpha, under):
    """top at alpha laid over under, blended in sRGB as a screen draws it."""
    return [alpha * t + (1 - alpha) * u for t, u in zip(top, under)]


def main():
    lum = {name: luminance(channels(value)) for name, value in PALETTE.items()}
    danger = channels(PALETTE["danger"])
    dim_ink_on_danger = luminance(over(channels(PALETTE["ink"]), 0.72, danger))
    ratios = {
        "trouble_on_panel": contrast(lum["trouble"], lum["panel"]),
        "ink_on_danger": contrast(lum["ink"], lum["danger"]),
        "ink72_on_danger": contrast(dim_ink_on_danger, lum["danger"]),
        "accentInk_on_accent": contrast(lum["accentInk"], lum["accent"]),
    }
    print(json.dumps({"luminance": lum, "contrast": ratios}, sort_keys=True))


if __name__ == "__main__":
    main()
