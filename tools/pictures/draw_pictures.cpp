// Draws the launcher's pictures (backgrounds, button faces, icons) into the
// source tree. Run through tools/draw-pictures.sh; the results are committed,
// so a build never needs this program.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <cstdio>

namespace {

// Filled once by main before the first picture is written; save and saveIco both put it in front
// of their relative paths.
QString g_root;

QImage canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so without this fill, whatever a picture leaves
    // unpainted would show as noise instead of staying see-through.
    image.fill(Qt::transparent);
    return image;
}

// Creates the target folder when needed, then encodes by format. A failure is reported with its
// path and returned, so the caller can go on with the other pictures.
bool save(const QImage &image, const QString &relative, const char *format = "PNG")
{
    const QString path = g_root + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Comparing with a QByteArray compares the text, not the pointers. JPG is written at quality
    // 90; -1 leaves the choice to Qt's default.
    if (!image.save(path, format, format == QByteArray("JPG") ? 90 : -1)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// The backdrop: a dusk sky over layered sandstone ridges.
QImage background(const QColor &sky, const QColor &ground, bool opaque)
{
    // The sky fill already covers each pixel, so opaque only decides whether the ridges let the
    // layers behind them show through.
    QImage image = canvas(1280, 690);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient skyGradient(0, 0, 0, 690);
    skyGradient.setColorAt(0.0, sky.darker(260));
    skyGradient.setColorAt(0.55, sky);
    skyGradient.setColorAt(1.0, ground.darker(180));
    p.fillRect(image.rect(), skyGradient);

    // The gradient reaches zero alpha at radius 220, the same radius as the ellipse, so the glow
    // ends without a visible edge.
    QRadialGradient sun(930, 300, 220);
    sun.setColorAt(0.0, QColor(255, 226, 160, 220));
    sun.setColorAt(1.0, QColor(255, 226, 160, 0));
    p.setBrush(sun);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(930, 300), 220, 220);

    // Painted from back to front: the base lines lie at 420, 490, 560 and 630, and each ridge
    // covers the lower part of the one before.
    for (int layer = 0; layer < 4; ++layer) {
        QPainterPath ridge;
        const double base = 420 + layer * 70;
        ridge.moveTo(0, 690);
        ridge.lineTo(0, base);
        for (int x = 0; x <= 1280; x += 16) {
            // The two waves move the crest by at most 58 pixels, so even the lowest ridge (630 +
            // 58 = 688) stays above the bottom edge at 690. Wavelength and phase depend on the
            // layer, which keeps the ridges from running parallel. Steps of 16 divide 1280 evenly,
            // so the last point lands exactly on the right edge.
            const double y = base - 40 * qSin(x / (140.0 + layer * 37) + layer)
                             - 18 * qSin(x / (47.0 + layer * 11) + 2 * layer);
            ridge.lineTo(x, y);
        }
        ridge.lineTo(1280, 690);
        ridge.closeSubpath();
        // The factors are 100, 145, 190 and 235: the farthest ridge keeps the ground colour and
        // nearer ones get darker. The alpha below runs 200, 218, 236, 254; a fifth layer would
        // reach 272, past the limit of 255.
        QColor shade = ground.darker(100 + layer * 45);
        if (!opaque)
            shade.setAlpha(200 + layer * 18);
        p.fillPath(ridge, shade);
    }
    // Darker band at the bottom so the progress texts stay readable.
    QLinearGradient band(0, 540, 0, 690);
    band.setColorAt(0.0, QColor(0, 0, 0, 0));
    band.setColorAt(1.0, QColor(0, 0, 0, 170));
    p.fillRect(QRect(0, 540, 1280, 150), band);
    return image;
}

QImage buttonFace(int w, int h, const QColor &top, const QColor &bottom, const QColor &rim)
{
    QImage image = canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, h);
    fill.setColorAt(0.0, top);
    fill.setColorAt(1.0, bottom);
    QPainterPath shape;
    // The 2 pixel rim is centred on this outline, so the inset of 1 keeps its outer half inside
    // the image instead of being cut off.
    shape.addRoundedRect(QRectF(1, 1, w - 2, h - 2), 6, 6);
    p.fillPath(shape, fill);
    p.setPen(QPen(rim, 2));
    p.drawPath(shape);
    return image;
}

QImage pauseGlyph()
{
    QImage image = canvas(40, 40);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 216, 70));
    // The bars span 11 to 17 and 23 to 29, mirrored around the middle of the canvas at 20.
    p.drawRoundedRect(QRectF(11, 9, 6, 22), 2, 2);
    p.drawRoundedRect(QRectF(23, 9, 6, 22), 2, 2);
    return image;
}

QImage playGlyph()
{
    QImage image = canvas(40, 40);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 216, 70));
    p.drawPolygon(QPolygonF({QPointF(13, 9), QPointF(31, 20), QPointF(13, 31)}));
    return image;
}

// Walks once around the centre in 16 equal steps, alternating between the outer and the inner
// radius, which gives eight teeth.
QImage gear(int size, const QColor &colour)
{
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(size / 2.0, size / 2.0);
    const double outer = size * 0.44, inner = size * 0.32, hole = size * 0.13;
    QPainterPath teeth;
    const int count = 8;
    for (int i = 0; i < count * 2; ++i) {
        const double r = (i % 2) ? inner : outer;
        const double a0 = (i * M_PI) / count, a1 = ((i + 1) * M_PI) / count;
        // Each step adds a chord from p0 to p1 at one radius. The next step starts at the same
        // angle on the other radius, so the line joining them forms the side of a tooth.
        const QPointF p0 = c + QPointF(r * qCos(a0), r * qSin(a0));
        const QPointF p1 = c + QPointF(r * qCos(a1), r * qSin(a1));
        if (i == 0)
            teeth.moveTo(p0);
        else
            teeth.lineTo(p0);
        teeth.lineTo(p1);
    }
    teeth.closeSubpath();
    QPainterPath holePath;
    holePath.addEllipse(c, hole, hole);
    // Subtracting the circle leaves the hub transparent, so the gear works on whatever lies behind
    // it.
    p.fillPath(teeth.subtracted(holePath), colour);
    return image;
}

QImage cross(int size, const QColor &colour)
{
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, size / 10.0, Qt::SolidLine, Qt::RoundCap));
    // For size 30 the strokes run from 7.5 to 22.5 with a pen 3 wide; the round caps add 1.5 at
    // each end and stay well inside.
    const double m = size * 0.25;
    p.drawLine(QPointF(m, m), QPointF(size - m, size - m));
    p.drawLine(QPointF(size - m, m), QPointF(m, size - m));
    return image;
}

QImage minimizeBar()
{
    QImage image = canvas(37, 6);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(230, 230, 230));
    p.drawRoundedRect(QRectF(0, 1, 37, 4), 2, 2);
    return image;
}

QImage checkBox(bool ticked)
{
    QImage image = canvas(30, 30);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 140, 0), 2));
    // Both states share the same frame, so switching between the two pictures does not shift the
    // box; unticked, its inside stays transparent.
    p.setBrush(ticked ? QColor(255, 140, 0) : QColor(0, 0, 0, 0));
    p.drawRoundedRect(QRectF(3, 3, 24, 24), 3, 3);
    if (ticked) {
        p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(8, 15), QPointF(13, 20), QPointF(22, 10)}));
    }
    return image;
}

// A Windows icon file holding each size as a PNG image (valid since Windows Vista).
bool saveIco(const QImage &source, const QList<int> &sizes, const QString &relative)
{
    // The images are encoded first because the directory in front of them must state each one's
    // length and position.
    QList<QByteArray> blobs;
    for (int size : sizes) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // The aspect ratio is kept while the directory entry states a square, so the source has to
        // be square for the two to agree.
        source.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_ARGB32)
            .save(&buffer, "PNG");
        blobs.append(png);
    }
    QByteArray ico;
    // Icon files are little-endian; writing byte by byte, low byte first, gives the same result on
    // any host.
    auto put16 = [&ico](quint16 v) { ico.append(char(v & 0xff)).append(char(v >> 8)); };
    auto put32 = [&](quint32 v) { put16(quint16(v & 0xffff)); put16(quint16(v >> 16)); };
    // Header: a reserved zero, type 1 for an icon, then the number of images.
    put16(0);
    put16(1);
    put16(quint16(sizes.size()));
    // Image data starts after the 6 byte header and one 16 byte entry per size: with seven sizes,
    // at 6 + 112 = 118.
    quint32 offset = 6 + 16 * quint32(sizes.size());
    for (int i = 0; i < sizes.size(); ++i) {
        const int size = sizes.at(i);
        // Width and height have one byte each, so 256 does not fit; the format reads 0 as 256.
        ico.append(char(size >= 256 ? 0 : size)).append(char(size >= 256 ? 0 : size));
        ico.append(char(0)).append(char(0));
        put16(1);
        put16(32);
        put32(quint32(blobs.at(i).size()));
        put32(offset);
        offset += quint32(blobs.at(i).size());
    }
    // Must follow the order of the entries above, since their offsets were summed in that order.
    for (const QByteArray &blob : blobs)
        ico.append(blob);
    QFile file(g_root + QLatin1Char('/') + relative);
    return file.open(QIODevice::WriteOnly) && file.write(ico) == ico.size();
}

} // namespace

// Returns 2 for a wrong call, 1 if at least one picture failed and 0 when all were written.
int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_pictures SOURCE_ROOT\n");
        return 2;
    }
    g_root = QString::fromLocal8Bit(argv[1]);

    const QColor sandSky(196, 120, 84), sand(150, 92, 60);
    const QColor orange(255, 140, 0);
    bool ok = true;
    // Unlike &&, the &= still runs each save after an earlier failure, so one run reports all the
    // pictures it cannot write.
    ok &= save(background(sandSky, sand, false), QStringLiteral("Resource/bg/bg.png"));
    // JPEG has no alpha channel, so the picture is converted to a format without one first.
    ok &= save(background(QColor(88, 120, 196), QColor(60, 84, 120), true).convertToFormat(QImage::Format_RGB32),
               QStringLiteral("channel/bg/korea/bg.jpg"), "JPG");
    ok &= save(buttonFace(277, 59, QColor(255, 170, 40), QColor(214, 96, 10), QColor(255, 220, 150)),
               QStringLiteral("Resource/icon/mainBtn.png"));
    ok &= save(buttonFace(277, 59, QColor(255, 196, 80), QColor(236, 120, 24), QColor(255, 240, 200)),
               QStringLiteral("Resource/icon/mainBtnTouch.png"));
    ok &= save(pauseGlyph(), QStringLiteral("Resource/icon/stop.png"));
    ok &= save(playGlyph(), QStringLiteral("Resource/icon/start.png"));
    ok &= save(gear(36, QColor(230, 230, 230)), QStringLiteral("Resource/icon/setting.png"));
    ok &= save(minimizeBar(), QStringLiteral("Resource/icon/minimize.png"));
    ok &= save(cross(30, QColor(230, 230, 230)), QStringLiteral("Resource/icon/close.png"));
    ok &= save(checkBox(true), QStringLiteral("Resource/icon/CommonSettings/clicked.png"));
    ok &= save(checkBox(false), QStringLiteral("Resource/icon/CommonSettings/unclicked.png"));
    ok &= save(cross(30, QColor(60, 60, 60)), QStringLiteral("Resource/icon/CommonSettings/close.png"));
    ok &= save(gear(36, QColor(60, 60, 60)), QStringLiteral("Resource/icon/CommonSettings/settings.png"));
    ok &= save(buttonFace(188, 59, orange.lighter(120), orange, orange.lighter(150)),
               QStringLiteral("Resource/icon/CommonSettings/confirm.png"));
    ok &= save(buttonFace(188, 59, orange, orange.darker(130), orange.lighter(150)),
               QStringLiteral("Resource/icon/CommonSettings/confirmed.png"));
    ok &= save(buttonFace(188, 59, QColor(220, 220, 220), QColor(180, 180, 180), QColor(250, 250, 250)),
               QStringLiteral("Resource/icon/CommonSettings/cancel.png"));
    ok &= save(buttonFace(188, 59, QColor(180, 180, 180), QColor(140, 140, 140), QColor(250, 250, 250)),
               QStringLiteral("Resource/icon/CommonSettings/canceled.png"));

    // This picture is an input: it must already exist under the source root. If it cannot be read,
    // the image is null and no icon file is written.
    const QImage appIcon(g_root + QStringLiteral("/Resource/icon/default_icon.png"));
    ok &= !appIcon.isNull()
          && saveIco(appIcon, {16, 24, 32, 48, 64, 128, 256}, QStringLiteral("Resource/icon/default_icon.ico"));
    return ok ? 0 : 1;
}
