// Reads the frame number that a test clip shows on the wall straight off the X server, as often
// as asked, and prints each reading with the moment it was taken. The clip carries its frame
// number as a row of black and white stripes, the lowest bit on the left; a stripe that is
// neither (a fade, a picture in between) makes the reading -1.
//
//   km_wallclock DISPLAY Y X0 STEP BITS EVERY_MS FOR_MS
//
// Y is the screen row read, X0 the middle of the first stripe, STEP the distance between stripe
// middles. Each line is "<steady-clock ns> <frame number>", the clock being the one every
// process on this machine shares (CLOCK_MONOTONIC), so the caller can set it against the moments
// it drove the player. The X server's image call answers in well under a few milliseconds,
// unlike a screen grabber's encoder chain.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int brightness(unsigned long pixel, const XImage *image)
{
    const unsigned long red = (pixel & image->red_mask) >> __builtin_ctzl(image->red_mask);
    const unsigned long green = (pixel & image->green_mask) >> __builtin_ctzl(image->green_mask);
    const unsigned long blue = (pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask);
    return int((red + green + blue) / 3);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 8) {
        std::fprintf(stderr, "usage: km_wallclock DISPLAY Y X0 STEP BITS EVERY_MS FOR_MS\n");
        return 2;
    }
    const int y = std::atoi(argv[2]);
    const int x0 = std::atoi(argv[3]);
    const int step = std::atoi(argv[4]);
    const int bits = std::atoi(argv[5]);
    const int everyMs = std::atoi(argv[6]);
    const long long forNs = std::atoll(argv[7]) * 1000000LL;
    if (bits < 1 || bits > 30 || step < 1 || x0 < 0 || y < 0 || everyMs < 1) {
        std::fprintf(stderr, "km_wallclock: out of range\n");
        return 2;
    }
    Display *display = XOpenDisplay(argv[1]);
    if (!display) {
        std::fprintf(stderr, "km_wallclock: cannot open display %s\n", argv[1]);
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    const int width = x0 + step * (bits - 1) + 1;
    const long long start = nowNs();
    while (nowNs() - start < forNs) {
        const long long before = nowNs();
        XImage *image = XGetImage(display, root, 0, y, unsigned(width), 1, AllPlanes, ZPixmap);
        const long long after = nowNs();
        long number = -1;
        if (image) {
            number = 0;
            for (int bit = 0; bit < bits && number >= 0; ++bit) {
                const int level = brightness(XGetPixel(image, x0 + step * bit, 0), image);
                if (level > 190)
                    number |= 1L << bit;
                else if (level > 64)
                    number = -1;
            }
            XDestroyImage(image);
        }
        // The middle of the call stands for the moment the picture was read.
        std::printf("%lld %ld\n", before + (after - before) / 2, number);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
    }
    XCloseDisplay(display);
    return 0;
}
