#pragma once
// The small records that the wall's media share: placement, colour key, splash picture and
// the wall's shape.

#include <QString>

#include <cstdint>

namespace km {

class JsonValue;

enum class PictureFit : std::int32_t { Fit = 0, Fill = 1, Stretch = 2 };

struct FitSetting {
    PictureFit fit = PictureFit::Fit; // the placement in force
    bool given = false;   // "fit" was given
    bool known = false;   // its text was one of the three words
    QString text;         // as read; empty when not a String
};

// A key is in force only when enabled and colourValid are both set.
struct ChromaKey {
    bool enabled = false; // "key_colour" was given
    bool colourValid = false;
    QString colourText;
    int red = 0;
    int green = 255;
    int blue = 0;
    double tolerance = 0.1; // 0..1
    double softness = 0.05; // 0..1
};

struct Splash {
    bool present = false; // "file" is a non-empty text
    QString file;
    bool loop = true;
    double fadeMs = 0;
    bool hasFadeMs = false;
    FitSetting fit;
};

struct ScreenShape {
    bool present = false; // "screen" is an Object
    bool valid = false;   // "aspect" read as W:H, both positive
    QString aspectText;
    int width = 0;
    int height = 0;
};

Splash parseSplash(const JsonValue &value);
// Of a media object's "fit" member.
FitSetting readFitSetting(const JsonValue &media);
// Blanks around and case are ignored; false (out untouched) for an unknown word.
bool parsePictureFit(const QString &text, PictureFit *out);
QString pictureFitName(PictureFit fit);
// Of a media object's "key_colour", "key_tolerance" and "key_softness" members.
ChromaKey readChromaKey(const JsonValue &media);
ScreenShape parseScreenShape(const JsonValue &value);

} // namespace km
