/*
 * Builds the catalogue as one JSON text in memory from the profile index alone, with no random
 * source, so equal counts give equal bytes. A count of 0 still gives valid JSON with an empty
 * profiles list.
 */
#pragma once
// A fixture catalogue as the authoring tool writes it, for the benchmarks: a mix of dimmers,
// RGB(W) pars, moving heads with colour wheels and multi-head bars from eight makers.

#include <QByteArray>

namespace km::bench {

inline QByteArray catalogueBytes(int profiles)
{
    static const char *const makers[] = {"Acme", "Bolt", "Chroma", "Dyna", "Elektra", "Fulgor", "Glow", "Halo"};
    static const char *const kinds[] = {"Par", "Spot", "Wash", "Beam", "Bar", "Strobe", "Blinder", "Fresnel"};
    QByteArray out = "{\"format\": \"ostrabell.fixture_catalog\", \"content_sha256\": \"bench\", \"profiles\": [\n";
    for (int i = 0; i < profiles; ++i) {
        const QByteArray maker = makers[i % 8];
        // The kind moves on after eight makers, so a maker and kind pair comes back after 64
        // profiles; the index in the id keeps ids distinct. Profile 10 is chroma.spot10, a moving
        // head.
        const QByteArray kind = kinds[(i / 8) % 8];
        if (i)
            out += ",\n";
        out += "{\"profile_id\": \"" + maker.toLower() + "." + kind.toLower() + QByteArray::number(i)
            + "\", \"manufacturer\": \"" + maker + "\", \"name\": \"" + kind + " " + QByteArray::number(i)
            + "\", \"channels\": [";
        // Each case closes the channels array itself, so that a layout can add keys after it.
        switch (i % 4) {
        case 0:
            out += "\"dim\"]";
            break;
        case 1:
            out += "\"dim\", \"red\", \"green\", \"blue\", \"white\", \"strobe\"]";
            break;
        case 2:
            // Capabilities are keyed by position in the channels list: 5 is color_wheel, counting
            // pan as 0.
            out += "\"pan\", \"pan_fine\", \"tilt\", \"tilt_fine\", \"dim\", \"color_wheel\", \"gobo\", \"speed\"], "
                   "\"capabilities\": {\"5\": [{\"min\": 0, \"max\": 9, \"label\": \"open\"}, "
                   "{\"min\": 10, \"max\": 19, \"label\": \"red\", \"color\": \"#ff0000\"}, "
                   "{\"min\": 20, \"max\": 29, \"label\": \"blue\", \"color\": \"#0000ff\"}]}, "
                   "\"pan_range_deg\": 540, \"tilt_range_deg\": 270";
            break;
        default:
            // The heads list channel positions, three to a head, so all 12 channels are used once.
            out += "\"red\", \"green\", \"blue\", \"red\", \"green\", \"blue\", \"red\", \"green\", \"blue\", "
                   "\"red\", \"green\", \"blue\"], \"heads\": [[0, 1, 2], [3, 4, 5], [6, 7, 8], [9, 10, 11]]";
            break;
        }
        out += "}";
    }
    return out + "\n]}\n";
}

} // namespace km::bench
