// Draws every picture the program carries in assets/.
//
// Usage: make_assets <output-directory>
//
// All drawing is procedural and seeded, so a run always produces the same files.

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// Absolute path ending in '/', set once in main; every writer prefixes the file name with it.
QString outDir;
// Font family used for all text drawn into the pictures.
const QString kCjkFont = QStringLiteral("WenQuanYi Micro Hei");

// ---------------------------------------------------------------- noise and colour helpers

float Hash(int x, int y, uint32_t seed) {
    // Mixes the coordinates and the seed with unsigned 32-bit arithmetic, which wraps, so any int
    // coordinate, negative ones included, gives a well-defined value.
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    // Keeps the low 24 bits and divides by their maximum, giving a value in 0..1 with both ends
    // reachable.
    return float(h & 0xffffff) / float(0xffffff);
}

// Value noise: a hashed value at each integer lattice corner, blended across the cell so the
// result is continuous.
float ValueNoise(float x, float y, uint32_t seed) {
    const int ix = int(std::floor(x)), iy = int(std::floor(y));
    float fx = x - float(ix), fy = y - float(iy);
    // Smoothstep weights make the blend flat at the lattice points, hiding the grid that plain
    // linear weights would show.
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    const float a = Hash(ix, iy, seed), b = Hash(ix + 1, iy, seed);
    const float c = Hash(ix, iy + 1, seed), d = Hash(ix + 1, iy + 1, seed);
    // Expanded bilinear blend: at fx = fy = 0 it gives a, at fx = 1, fy = 0 it gives b, at fx = fy
    // = 1 it gives d.
    return a + (b - a) * fx + (c - a) * fy + (a - b - c + d) * fx * fy;
}

// Fractal sum of value noise, normalised to 0..1.
float Fbm(float x, float y, int octaves, uint32_t seed) {
    // Each octave halves the amplitude and roughly doubles the frequency. The added offsets and
    // the per-octave seed keep the octaves' lattices from lining up.
    float sum = 0, amp = 1, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += amp * ValueNoise(x, y, seed + uint32_t(i) * 101u);
        norm += amp;
        amp *= 0.5f;
        x = x * 2.03f + 17.1f;
        y = y * 2.03f + 5.7f;
    }
    // Dividing by the summed amplitudes keeps the result in 0..1. For 3 octaves norm is 1 + 0.5 +
    // 0.25 = 1.75.
    return sum / norm;
}

float Smooth(float e0, float e1, float v) {
    // Clamped, then smoothstepped: Smooth(0, 0.15, 0.075) has t = 0.5 and returns 0.5, and
    // anything at or past 0.15 returns 1.
    const float t = std::clamp((v - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

struct Rgb {
    float r, g, b;
};

// Plain per-channel linear blend with t unclamped: t = 0 gives a, t = 1 gives b.
Rgb Mix(Rgb a, Rgb b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Writes a colour with a little grain so gradients do not band.
QRgb Pack(Rgb c, int x, int y, float grain) {
    // The same offset, within plus or minus grain / 2, goes into all three channels. The fixed
    // seed makes a given pixel always get the same grain.
    const float n = (Hash(x, y, 999) - 0.5f) * grain;
    auto ch = [n](float v) { return std::clamp(int(std::lround(v + n)), 0, 255); };
    return qRgb(ch(c.r), ch(c.g), ch(c.b));
}

// Small deterministic generator (the standard distributions differ between libraries).
struct Random {
    // 64-bit linear congruential generator; the state wraps modulo 2^64.
    uint64_t s;
    explicit Random(uint64_t seed) : s(seed) {}
    double Next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // The top 53 bits become a double in [0, 1), the full precision of the mantissa.
        return double(s >> 11) / double(1ull << 53);
    }
    double Range(double lo, double hi) { return lo + (hi - lo) * Next(); }
};

// ---------------------------------------------------------------- writers

bool Check(bool ok, const QString& name) {
    // Prints one line per file and hands the flag back, so callers can collect results with &=.
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(name));
    return ok;
}

bool SavePng(const QImage& img, const QString& name) {
    return Check(img.save(outDir + name, "PNG"), name);
}

// Encodes into memory rather than a file, so SaveJpegNearSize can measure each attempt before
// anything is written.
QByteArray EncodeJpeg(const QImage& img, int quality, bool progressive) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    QImageWriter w(&buf, "jpeg");
    w.setQuality(quality);
    w.setOptimizedWrite(true);
    w.setProgressiveScanWrite(progressive);
    // Converted to RGB32 first, so any alpha channel is dropped before encoding.
    w.write(img.convertToFormat(QImage::Format_RGB32));
    return bytes;
}

bool WriteBytes(const QByteArray& bytes, const QString& name) {
    QFile f(outDir + name);
    // Fails both when the file cannot be opened and when fewer bytes than encoded are written.
    return Check(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size(), name);
}

// Baseline encoding; only SaveJpegNearSize uses progressive scans.
bool SaveJpeg(const QImage& img, const QString& name, int quality) {
    return WriteBytes(EncodeJpeg(img, quality, false), name);
}

// Picks the quality whose output lies closest to the wanted size.
bool SaveJpegNearSize(const QImage& img, const QString& name, qsizetype target) {
    QByteArray best;
    int bestQuality = 0;
    // Tries every quality from 40 to 95 and keeps the encoding whose size is nearest the target.
    for (int q = 40; q <= 95; ++q) {
        QByteArray b = EncodeJpeg(img, q, true);
        // Strict less-than keeps the earlier, lower quality on a tie.
        if (best.isEmpty() || std::abs(b.size() - target) < std::abs(best.size() - target)) {
            best = b;
            bestQuality = q;
        }
    }
    std::printf("  %s: quality %d, %lld bytes\n", qPrintable(name), bestQuality, (long long)best.size());
    return WriteBytes(best, name);
}

// ---------------------------------------------------------------- scenes

// Clear blue sky over a green field with a distant tree line.
QImage SkyOverField(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    const Rgb skyTop{34, 98, 196}, skyLow{168, 206, 240};
    const Rgb farGrass{140, 180, 92}, midGrass{86, 152, 52}, nearGrass{44, 108, 30};
    const Rgb trees{58, 96, 66};
    // Base horizon at 58% of the height, before the per-column wobble below.
    const float horizon0 = h * 0.58f;
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // The horizon moves per column by a sine of up to 7 px and by noise of up to 5 px
            // either way, since Fbm minus 0.5 lies in -0.5..0.5.
            const float horizon =
                horizon0 + 7 * std::sin(x / 150.0f) + 10 * (Fbm(x / 110.0f, 0, 3, 7) - 0.5f);
            // Trees rise above the horizon only where the noise passes 0.42, and by at most 40 *
            // 0.58 = 23.2 px.
            const float treeTop = horizon - std::max(0.0f, 40 * (Fbm(x / 55.0f, 3, 4, 11) - 0.42f));
            Rgb c;
            // Three bands per pixel: sky above the tree top, trees between the tree top and the
            // horizon, grass below the horizon.
            if (y < treeTop) {
                // The clamp is needed because the tree top can lie below horizon0, which would
                // push t past 1.
                const float t = std::pow(float(y) / horizon0, 1.4f);
                c = Mix(skyTop, skyLow, std::clamp(t, 0.0f, 1.0f));
                // A soft glow toward the upper right, where the sun stands.
                const float dx = (x - w * 0.9f) / w, dy = (y + h * 0.1f) / h;
                c = Mix(c, Rgb{235, 245, 255}, 0.35f * std::exp(-(dx * dx + dy * dy) * 6));
            } else if (y < horizon) {
                const float n = Fbm(x / 4.0f, y / 4.0f, 3, 13);
                c = Mix(trees, Rgb{150, 185, 200}, 0.35f);
                c = Mix(c, Rgb{30, 60, 40}, 0.5f * n);
            } else {
                // t runs from 0 at this column's horizon to 1 at the bottom row.
                const float t = std::clamp((y - horizon) / (h - horizon), 0.0f, 1.0f);
                // Two-stage gradient: far to mid grass over the first 35% of the field, mid to
                // near over the remaining 65%.
                c = t < 0.35f ? Mix(farGrass, midGrass, t / 0.35f)
                              : Mix(midGrass, nearGrass, (t - 0.35f) / 0.65f);
                // At t = 1, s = 8, so near the bottom the streaks are eight times larger than at
                // the horizon.
                const float s = 1 + 7 * t * t; // texture grows toward the viewer
                const float streak = Fbm(x / (0.9f * s), y / (3.5f * s), 3, 17);
                const float patch = Fbm(x / 90.0f, y / 25.0f, 3, 19);
                // k scales brightness, roughly from 0.625 to 1.225 given the noise ranges.
                const float k = 0.75f + 0.35f * streak + 0.25f * (patch - 0.5f);
                c = {c.r * k, c.g * k, c.b * k};
                // Haze is strongest at the horizon (25%) and gone once t reaches 0.15.
                c = Mix(c, Rgb{190, 215, 225}, 0.25f * (1 - Smooth(0, 0.15f, t))); // haze at the horizon
            }
            line[x] = Pack(c, x, y, 3);
        }
    }
    // Grass blades in the foreground.
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // A fixed seed places every blade identically on each run.
    Random rnd(20240501);
    for (int i = 0; i < 2600; ++i) {
        // Raising to 0.6 biases t toward 1, so more blades, longer and thicker, fall near the
        // bottom.
        const double t = std::pow(rnd.Next(), 0.6);
        // Roots span 0.72h to 1.02h, so some start below the edge and show only their tips.
        const double y = h * (0.72 + 0.30 * t);
        const double x = rnd.Range(-5, w + 5);
        // Length ranges from 4 px at t = 0 up to 26 px at t = 1.
        const double len = 4 + 22 * t * rnd.Range(0.5, 1.0);
        const double lean = rnd.Range(-0.35, 0.35) * len;
        const int g = int(rnd.Range(90, 170)), r = g / 3 + int(rnd.Range(0, 25));
        p.setPen(QPen(QColor(r, g, 25 + g / 8, 150), 0.8 + 0.9 * t, Qt::SolidLine, Qt::RoundCap));
        QPainterPath blade(QPointF(x, y));
        // A quadratic curve from root to tip, its control point leaning 20% of the way, so each
        // blade bends into its lean.
        blade.quadTo(x + lean * 0.2, y - len * 0.6, x + lean, y - len);
        p.drawPath(blade);
    }
    return img;
}

// The title becomes a path so the same outline can be filled several times: shadow copies first,
// white on top.
void TitleLetters(QImage& img, const QString& title) {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f(kCjkFont);
    f.setPixelSize(17);
    f.setBold(true);
    QPainterPath path;
    path.addText(12, 26, f, title);
    p.setPen(Qt::NoPen);
    // Three copies at growing offsets, each at alpha 40; where they overlap the shadow darkens,
    // giving a soft edge.
    for (int i = 3; i >= 1; --i) { // soft shadow
        p.setBrush(QColor(10, 40, 90, 40));
        p.drawPath(path.translated(i * 0.6, i * 0.8));
    }
    p.setBrush(Qt::white);
    p.drawPath(path);
}

// ---------------------------------------------------------------- banner and icon

QImage Banner() {
    // ARGB with a transparent fill, so the PNG keeps the area outside the rounded panel clear.
    QImage img(460, 80, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient panel(0, 0, 0, 80);
    panel.setColorAt(0, QColor(255, 255, 255, 215));
    panel.setColorAt(1, QColor(225, 238, 252, 190));
    p.setPen(QPen(QColor(70, 130, 210, 160), 1.5));
    p.setBrush(panel);
    // Inset by 1.5 px so the 1.5 px border stays inside the 460 x 80 picture.
    p.drawRoundedRect(QRectF(1.5, 1.5, 457, 77), 12, 12);

    // Emblem: a play disc with a note beside it.
    QLinearGradient disc(14, 14, 62, 62);
    disc.setColorAt(0, QColor(255, 120, 60));
    disc.setColorAt(1, QColor(225, 45, 85));
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(QRectF(12, 14, 50, 50));
    p.setBrush(Qt::white);
    // White play triangle placed inside the 50 px disc drawn just above.
    p.drawPolygon(QPolygonF({QPointF(30, 27), QPointF(30, 51), QPointF(50, 39)}));
    p.setBrush(QColor(40, 110, 210));
    // A musical note beside the disc: an oval head, then a stem and a short flag drawn as lines.
    p.drawEllipse(QRectF(57, 53, 9, 7));
    p.setPen(QPen(QColor(40, 110, 210), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(65, 56), QPointF(65, 41));
    p.drawLine(QPointF(65, 41), QPointF(71, 45));

    QFont f(kCjkFont);
    f.setPixelSize(27);
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    QPainterPath text;
    // Text as a path so it can be stroked and then filled: a 4 px white stroke first, then the
    // gradient fill over it, leaving about 2 px of white halo outside the letters.
    text.addText(80, 42, f, QStringLiteral("支持主流视频与音乐网站解析"));
    p.setPen(QPen(QColor(255, 255, 255), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(text);
    // The gradient spans y 18 to 44, matching the glyphs above their baseline at 42.
    QLinearGradient fill(0, 18, 0, 44);
    fill.setColorAt(0, QColor(40, 120, 230));
    fill.setColorAt(1, QColor(20, 60, 150));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(text);

    QFont s(kCjkFont);
    s.setPixelSize(13);
    p.setFont(s);
    p.setPen(QColor(90, 105, 125));
    // The subtitle is drawn directly as text, with no outline.
    p.drawText(QRectF(80, 50, 370, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("视频 · 音乐 · 直播  粘贴页面地址，一键取得真实地址"));
    return img;
}

QImage AppIcon() {
    QImage img(256, 256, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient bg(0, 0, 0, 256);
    bg.setColorAt(0, QColor(64, 150, 245));
    bg.setColorAt(1, QColor(24, 74, 170));
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    // Inset 12 px on each side of the 256 px canvas, leaving transparent margins.
    p.drawRoundedRect(QRectF(12, 12, 232, 232), 48, 48);
    QLinearGradient gloss(0, 12, 0, 130);
    gloss.setColorAt(0, QColor(255, 255, 255, 60));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(gloss);
    // Gloss overlay covering the top half, with the same corner radius so it follows the top
    // corners.
    p.drawRoundedRect(QRectF(12, 12, 232, 118), 48, 48);

    // Chain mark: two rounded links at 45 degrees, behind the play triangle.
    p.save();
    // Rotating about (170, 170) places the chain in the lower right, partly behind the triangle.
    p.translate(170, 170);
    p.rotate(-45);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 210, 90), 13, Qt::SolidLine, Qt::RoundCap));
    // Links span x -56..6 and -6..56, so they overlap by 12 units in the middle like chain links.
    p.drawRoundedRect(QRectF(-56, -18, 62, 36), 18, 18);
    p.drawRoundedRect(QRectF(-6, -18, 62, 36), 18, 18);
    p.restore();

    // The triangle gets a translucent dark 6 px outline, so it stays distinct where it crosses the
    // chain.
    p.setPen(QPen(QColor(20, 50, 120, 90), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::white);
    QPainterPath play;
    play.moveTo(74, 58);
    play.lineTo(74, 170);
    play.lineTo(166, 114);
    play.closeSubpath();
    p.drawPath(play);
    return img;
}

// ---------------------------------------------------------------- line-art icons (palette PNGs)

const QColor kIconInk(64, 74, 88);

// Turns an antialiased drawing in one ink into a 16-entry palette image; entry 0 is transparent.
QImage ToPalette(const QImage& argb) {
    // 16 entries of the same ink whose alpha rises by 17 each step: entry 0 is transparent and
    // entry 15 has alpha 255.
    QImage out(argb.size(), QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 16; ++i)
        table.append(qRgba(kIconInk.red(), kIconInk.green(), kIconInk.blue(), i * 17));
    out.setColorTable(table);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* src = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        uchar* dst = out.scanLine(y);
        for (int x = 0; x < argb.width(); ++x)
            dst[x] = uchar((qAlpha(src[x]) * 15 + 127) / 255);
    }
    return out;
}

// Starts a 512 x 512 transparent drawing with the painter's origin at its centre.
void BeginLineArt(QPainter& p, QImage& img) {
    // The caller owns both the painter and the image, and must call p.end() before reading the
    // image, as IconGather and IconExpand do before ToPalette.
    img = QImage(512, 512, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    p.begin(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kIconInk, 30, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // The origin moves to the centre, so the shapes below are drawn symmetric about (0, 0).
    p.translate(256, 256);
}

QImage IconGather() {
    QImage img;
    QPainter p;
    BeginLineArt(p, img);
    // Broken circle: four arcs, with a gap where each chevron points in.
    for (int i = 0; i < 4; ++i)
        p.drawArc(QRectF(-210, -210, 420, 420), (i * 90 + 12) * 16, 66 * 16);
    // Four chevrons pointing to the centre.
    for (int i = 0; i < 4; ++i) {
        p.save();
        p.rotate(i * 90);
        // Tip at radius 76 and arms reaching out to about radius 152, inside the 210 radius
        // circle.
        p.drawPolyline(QPolygonF({QPointF(-58, -140), QPointF(0, -76), QPointF(58, -140)}));
        p.restore();
    }
    p.end();
    return ToPalette(img);
}

QImage IconExpand() {
    QImage img;
    QPainter p;
    BeginLineArt(p, img);
    // One closed outline: a cross whose four arms end in arrow heads.
    const double a = 34, b = 86, base = 124, tip = 222;
    QPolygonF outline;
    // Six points per arm, each arm rotated a further 90 degrees, give one closed 24-vertex
    // outline; each arm starts at its inner corner, so consecutive arms join there.
    for (int i = 0; i < 4; ++i) {
        const QTransform r = QTransform().rotate(i * 90);
        for (QPointF pt : {QPointF(-a, -a), QPointF(-a, -base), QPointF(-b, -base), QPointF(0, -tip),
                           QPointF(b, -base), QPointF(a, -base)})
            outline << r.map(pt);
    }
    p.drawPolygon(outline);
    p.end();
    return ToPalette(img);
}

QImage IconSquare() {
    QImage img(32, 33, QImage::Format_ARGB32);
    img.fill(QColor(128, 128, 128));
    return img;
}

// ---------------------------------------------------------------- caption controls

enum class State { Normal, Hover, Pressed };
enum class Glyph { Min, Max, Restore, Close };

QImage CaptionButton(Glyph glyph, State state) {
    // Close is 39 px wide and the others 28, all 20 px high.
    const int w = glyph == Glyph::Close ? 39 : 28, h = 20;
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    // Normal: transparent back and grey ink. Hover and pressed: white ink on red for Close, blue
    // for the rest, darker when pressed.
    QColor back = Qt::transparent, ink(112, 112, 112);
    if (state != State::Normal) {
        ink = Qt::white;
        if (glyph == Glyph::Close)
            back = state == State::Hover ? QColor(226, 52, 52) : QColor(150, 22, 22);
        else
            back = state == State::Hover ? QColor(58, 142, 230) : QColor(30, 96, 180);
    }
    p.fillRect(img.rect(), back);
    // Integer centre: 14 for the narrow buttons, 19 for Close.
    const int cx = w / 2;
    p.setPen(QPen(ink, 1));
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::Min:
        p.fillRect(cx - 5, 12, 10, 2, ink);
        break;
    case Glyph::Max:
        p.drawRect(cx - 5, 5, 9, 9);
        // A second line just below the top edge doubles it.
        p.drawLine(cx - 5, 6, cx + 4, 6); // heavier top edge, like a title bar
        break;
    case Glyph::Restore:
        // Restore: the back window is drawn only in part (top, right and short stubs), then a full
        // front square overlapping its lower left, with its own doubled top edge.
        p.drawLine(cx - 3, 4, cx + 5, 4);
        p.drawLine(cx + 5, 4, cx + 5, 11);
        p.drawLine(cx - 3, 4, cx - 3, 6);
        p.drawLine(cx + 3, 11, cx + 5, 11);
        p.drawRect(cx - 6, 7, 8, 8);
        p.drawLine(cx - 6, 8, cx + 2, 8);
        break;
    case Glyph::Close:
        // Antialiasing only for the diagonals of Close; the other glyphs are axis-aligned 1 px
        // lines at integer coordinates and stay crisp without it.
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(cx - 4.5, 5.5), QPointF(cx + 4.5, 14.5));
        p.drawLine(QPointF(cx + 4.5, 5.5), QPointF(cx - 4.5, 14.5));
        break;
    }
    return img;
}

} // namespace

int main(int argc, char** argv) {
    // Defaults to the offscreen platform so the tool runs without a display, while a platform set
    // by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application object is created before the argument check because QGuiApplication removes
    // the Qt options it recognises from argc and argv, and because fonts and painting need it.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output-directory>\n", argv[0]);
        return 2;
    }
    outDir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath() + '/';
    // Creates any missing parent directories too; if that fails, the writes below report FAILED.
    QDir().mkpath(outDir);

    // Results are collected with &=, so every file is still attempted after a failure, and the
    // exit code reports whether any failed.
    bool ok = true;
    const QImage field = SkyOverField(575, 523);
    ok &= SaveJpegNearSize(field, "message.jpg", 35000);
    // A copy of the field, so the titled version leaves the JPEG saved above untouched.
    QImage titled = field;
    TitleLetters(titled, QStringLiteral("视频地址解析"));
    ok &= SaveJpeg(titled, "frame_title.jpg", 88);
    ok &= SavePng(Banner(), "banner.png");
    ok &= SavePng(AppIcon(), "app_icon.png");
    ok &= SavePng(IconGather(), "icon_gather.png");
    ok &= SavePng(IconExpand(), "icon_expand.png");
    ok &= SavePng(IconSquare(), "icon_square.png");

    const struct {
        Glyph glyph;
        const char* name;
    } glyphs[] = {
        {Glyph::Min, "min"}, {Glyph::Max, "max"}, {Glyph::Restore, "restore"}, {Glyph::Close, "close"}};
    const struct {
        State state;
        const char* name;
    } states[] = {{State::Normal, "normal"}, {State::Hover, "hover"}, {State::Pressed, "pressed"}};
    // 4 glyphs times 3 states give 12 files, named like caption_close_hover.png.
    for (const auto& g : glyphs)
        for (const auto& s : states)
            ok &= SavePng(CaptionButton(g.glyph, s.state),
                          QStringLiteral("caption_%1_%2.png").arg(g.name, s.name));
    return ok ? 0 : 1;
}
