// JSON reading and writing speed on a large show-like document, beside QJsonDocument on the
// same bytes.

#include "show/json.h"

#include <QJsonDocument>

#include <benchmark/benchmark.h>

#include "keepfreedmemory.h"

namespace {

// A show bundle of about 10 MB, laid out as an editor writes it: rigs with fixtures, fixture
// profiles, looks, and songs with cues, video cues and app cues.
class ShowWriter {
public:
    // Writes the fixed parts first, then adds whole songs until the text reaches targetBytes, so
    // the result runs past the target by up to about one song. If the fixed parts already exceed
    // the target, the songs array stays empty and the text is still valid JSON. m_out is not
    // cleared here, so one writer makes one document.
    QByteArray make(qsizetype targetBytes)
    {
        // The extra eighth leaves room for the last song's overshoot without growing the buffer;
        // for 10 MiB it is 1.25 MiB.
        m_out.reserve(targetBytes + targetBytes / 8);
        open('{');
        key("format_version"); m_out += "1"; comma();
        key("title"); str("Benchmark Night at The Anchor \xE2\x80\x93 \\\"Live\\\""); comma();
        key("fixture_profiles"); open('[');
        for (int p = 0; p < 40; ++p) {
            if (p) comma();
            profile(p);
        }
        close(']'); comma();
        key("rigs"); open('[');
        for (int r = 0; r < 4; ++r) {
            if (r) comma();
            rig(r);
        }
        close(']'); comma();
        key("looks"); open('[');
        for (int l = 0; l < 200; ++l) {
            if (l) comma();
            look(l);
        }
        close(']'); comma();
        key("songs"); open('[');
        for (int s = 0; m_out.size() < targetBytes; ++s) {
            if (s) comma();
            song(s);
        }
        close(']');
        close('}');
        m_out += '\n';
        return m_out;
    }

private:
    void newline()
    {
        m_out += '\n';
        m_out.append(QByteArray(m_indent * 2, ' '));
    }
    // Raises the level before breaking the line, and close lowers it before breaking, which lines
    // a closing bracket up with the line that opened it. Each open needs its close, or all later
    // lines shift.
    void open(char c) { m_out += c; ++m_indent; newline(); }
    void close(char c) { --m_indent; newline(); m_out += c; }
    void comma() { m_out += ','; newline(); }
    void key(const char *k) { str(k); m_out += ": "; }
    // Adds only the quotes and escapes nothing: callers pass text that is already escaped for
    // JSON, such as the backslash before each inner quote in the titles.
    void str(const QByteArray &s) { m_out += '"'; m_out += s; m_out += '"'; }
    void num(qint64 n) { m_out += QByteArray::number(n); }
    // Six significant digits hide binary rounding: -6.0 + 1 * 0.1 comes out as -5.9.
    void dbl(double d) { m_out += QByteArray::number(d, 'g', 6); }
    void id(const char *prefix, int n) { str(prefix + QByteArray::number(n)); }

    void profile(int p)
    {
        open('{');
        key("profile_id"); id("profile-", p); comma();
        key("name"); str("Moving head " + QByteArray::number(p) + " (16-bit pan/tilt)"); comma();
        key("channels"); m_out += '[';
        static const char *const kChannels[] = {"dimmer", "red", "green", "blue", "white", "pan", "pan_fine", "tilt", "tilt_fine", "zoom"};
        for (int c = 0; c < 10; ++c) {
            if (c) m_out += ", ";
            m_out += "{\"name\": \"" + QByteArray(kChannels[c]) + "\", \"default\": " + QByteArray::number(c == 0 ? 255 : 0) + "}";
        }
        m_out += ']'; comma();
        key("capabilities"); m_out += '[';
        for (int c = 0; c < 8; ++c) {
            if (c) m_out += ", ";
            // Eight ranges of 32 tile 0 to 255 without gaps: c = 0 gives 0 to 31 and c = 7 gives
            // 224 to 255.
            m_out += "{\"channel\": 9, \"from\": " + QByteArray::number(c * 32) + ", \"to\": " + QByteArray::number(c * 32 + 31)
                + ", \"label\": \"Gobo " + QByteArray::number(c) + " shake\"}";
        }
        m_out += ']';
        close('}');
    }

    void rig(int r)
    {
        open('{');
        key("rig_id"); id("rig-", r); comma();
        key("name"); str(r == 0 ? "Main rig" : "Variant rig " + QByteArray::number(r)); comma();
        key("fixtures"); open('[');
        for (int f = 0; f < 120; ++f) {
            if (f) comma();
            // Twenty fixtures share a universe, 16 addresses apart, which is more than the ten
            // channels of a profile, so they do not overlap. Fixture 45 gets profile-5, universe 1
            // + 45 / 20 = 3 and address 1 + 5 * 16 = 81.
            m_out += "{\"fixture_id\": \"fx-" + QByteArray::number(f) + "\", \"profile_id\": \"profile-" + QByteArray::number(f % 40)
                + "\", \"universe\": " + QByteArray::number(1 + f / 20) + ", \"address\": " + QByteArray::number(1 + (f % 20) * 16)
                + ", \"position\": [";
            dbl(-6.0 + f * 0.1); m_out += ", "; dbl(3.25); m_out += ", "; dbl(0.5 + (f % 3) * 0.125);
            m_out += "], \"invert_pan\": " + QByteArray(f % 2 ? "true" : "false") + ", \"label\": \"Truss " + QByteArray::number(f / 10) + " \xE2\x80\x93 unit " + QByteArray::number(f) + "\"}";
        }
        close(']');
        close('}');
    }

    void look(int l)
    {
        open('{');
        key("look_id"); id("look-", l); comma();
        key("name"); str("Look " + QByteArray::number(l) + " warm wash"); comma();
        key("states"); open('[');
        for (int s = 0; s < 12; ++s) {
            if (s) comma();
            // The wrap at 120 keeps each reference on a fixture that the rigs define: look 115
            // with s = 10 names fx-5.
            m_out += "{\"fixture_id\": \"fx-" + QByteArray::number((l + s) % 120) + "\", \"intensity\": ";
            dbl(0.05 * (s % 20)); m_out += ", \"colour\": [";
            num((l * 7 + s) % 256); m_out += ", "; num((l * 13) % 256); m_out += ", "; num((s * 31) % 256);
            m_out += "], \"pan\": "; dbl(-170.5 + s * 12.25); m_out += ", \"tilt\": "; dbl(45.0 - s * 3.5);
            m_out += ", \"effect\": {\"kind\": \"sine\", \"period_ms\": " + QByteArray::number(500 + s * 100) + ", \"depth\": ";
            dbl(0.3); m_out += "}}";
        }
        close(']');
        close('}');
    }

    void song(int s)
    {
        open('{');
        key("song_id"); id("song-", s); comma();
        key("title"); str("Song number " + QByteArray::number(s) + ": \\\"Caf\\u00e9 Nights\\\""); comma();
        key("trigger_mode"); str(s % 3 ? "timeline" : "per_cue"); comma();
        key("duration_ms"); num(180000 + s * 1000); comma();
        key("cues"); open('[');
        for (int c = 0; c < 60; ++c) {
            if (c) comma();
            // Cues come every 3 s from 250 ms, so the last, c = 59, falls at 177250 ms, inside
            // even the shortest song of 180000 ms. The look number wraps at 200, the number of
            // looks written by make.
            m_out += "{\"cue_id\": \"c" + QByteArray::number(c) + "\", \"at_ms\": " + QByteArray::number(c * 3000 + 250)
                + ", \"look_id\": \"look-" + QByteArray::number((s + c) % 200) + "\", \"fade_in_ms\": ";
            dbl(c * 12.5); m_out += ", \"fade_out_ms\": "; num(500);
            m_out += ", \"note\": \"verse " + QByteArray::number(c / 8) + "\\nbar " + QByteArray::number(c) + "\"}";
        }
        close(']'); comma();
        key("video_cues"); open('[');
        for (int v = 0; v < 6; ++v) {
            if (v) comma();
            m_out += "{\"at_ms\": " + QByteArray::number(v * 30000) + ", \"clip\": \"assets/video/clip-" + QByteArray::number(v)
                + ".mp4\", \"fit\": \"cover\", \"opacity\": ";
            dbl(0.875); m_out += ", \"loop\": true}";
        }
        close(']'); comma();
        key("app_cues"); open('[');
        for (int a = 0; a < 4; ++a) {
            if (a) comma();
            m_out += "{\"at_ms\": " + QByteArray::number(a * 45000) + ", \"verb\": \"round.open\", \"args\": {\"round_id\": \"r-"
                + QByteArray::number(a) + "\", \"points\": [1, 2, 3, 5, 8], \"shown\": null}}";
        }
        close(']');
        close('}');
    }

    QByteArray m_out;
    int m_indent = 0;
};

const QByteArray &showDocument()
{
    // A function-local static is built on the first call and then shared, so the parse benchmarks
    // read the same bytes and the building happens before their timed loops.
    static const QByteArray doc = ShowWriter().make(10 * 1024 * 1024);
    return doc;
}

void BM_ParseJson(benchmark::State &state)
{
    const QByteArray &doc = showDocument();
    for (auto _ : state) {
        // The value is destroyed at the end of each pass, so the time covers freeing the tree as
        // well as building it; the QJsonDocument loop below does the same.
        km::JsonValue value = km::parseJson(doc);
        if (!value.isObject())
            state.SkipWithError("the document did not read");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * doc.size());
}
BENCHMARK(BM_ParseJson)->Unit(benchmark::kMillisecond);

void BM_QJsonDocumentFromJson(benchmark::State &state)
{
    const QByteArray &doc = showDocument();
    for (auto _ : state) {
        QJsonParseError error;
        QJsonDocument value = QJsonDocument::fromJson(doc, &error);
        if (error.error != QJsonParseError::NoError)
            state.SkipWithError("the document did not read");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * doc.size());
}
BENCHMARK(BM_QJsonDocumentFromJson)->Unit(benchmark::kMillisecond);

void BM_WriteJson(benchmark::State &state)
{
    const km::JsonValue value = km::parseJson(showDocument());
    qsizetype written = 0;
    for (auto _ : state) {
        const QByteArray text = km::writeJson(value);
        // Each pass writes the same value, so the size of the last text stands for all. The rate
        // counts bytes written, not bytes of the source document, whose line breaks and
        // indentation a writer may leave out.
        written = text.size();
        benchmark::DoNotOptimize(text.constData());
    }
    state.SetBytesProcessed(state.iterations() * written);
}
BENCHMARK(BM_WriteJson)->Unit(benchmark::kMillisecond);

void BM_QJsonDocumentToJson(benchmark::State &state)
{
    const QJsonDocument value = QJsonDocument::fromJson(showDocument());
    qsizetype written = 0;
    for (auto _ : state) {
        const QByteArray text = value.toJson(QJsonDocument::Compact);
        written = text.size();
        benchmark::DoNotOptimize(text.constData());
    }
    state.SetBytesProcessed(state.iterations() * written);
}
BENCHMARK(BM_QJsonDocumentToJson)->Unit(benchmark::kMillisecond);

// One object with many distinct members: reading must stay linear in their number.
void BM_ParseWideObject(benchmark::State &state)
{
    QByteArray doc("{");
    // For an argument of 2 this makes an object with member-0 set to 0 and member-1 set to 1. The
    // comma goes before each member but the first.
    for (qint64 i = 0; i < state.range(0); ++i)
        doc += (i ? ",\"member-" : "\"member-") + QByteArray::number(i) + "\":" + QByteArray::number(i);
    doc += '}';
    for (auto _ : state) {
        km::JsonValue value = km::parseJson(doc);
        // The names are all distinct, so a count below the argument means that members were lost
        // or merged.
        if (value.members.size() != state.range(0))
            state.SkipWithError("wrong member count");
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// From 1000 to 200000 members the input grows about 200 times. Linear reading keeps the items per
// second roughly level, while a quadratic reader would take about 40000 times as long.
BENCHMARK(BM_ParseWideObject)->Arg(1000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarksKeepingFreedMemory(argc, argv);
}
