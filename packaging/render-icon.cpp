// glimtrace-render-icon: renders the scalable icon to a square PNG at build time.
// Usage: glimtrace-render-icon INPUT.svg SIZE OUTPUT.png
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "Usage: glimtrace-render-icon INPUT.svg SIZE OUTPUT.png\n");
        return 64;
    }
    const int size = std::atoi(argv[2]);
    QSvgRenderer renderer{QString::fromLocal8Bit(argv[1])};
    // atoi gives 0 for text that is not a number, so the lower bound turns that away as well; the
    // upper bound keeps the image to 4096 pixels a side.
    if (!renderer.isValid() || size < 1 || size > 4096) {
        std::fprintf(stderr, "glimtrace-render-icon: cannot render '%s' at size '%s'\n", argv[1],
                     argv[2]);
        return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so without this the parts the drawing leaves
    // uncovered would show garbage.
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is saved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
    }
    const QString output = QString::fromLocal8Bit(argv[3]);
    // QImage::save creates no directories, so a missing output directory is made first.
    QDir().mkpath(QFileInfo(output).absolutePath());
    if (!image.save(output, "PNG")) {
        std::fprintf(stderr, "glimtrace-render-icon: cannot write '%s'\n", argv[3]);
        return 1;
    }
    return 0;
}
