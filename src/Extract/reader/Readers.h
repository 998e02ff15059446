#pragma once

#include "Extract/ContentExtractor.h"
#include "Extract/OpenedFile.h"

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QString>

#include <optional>

// The readers by kind, run inside the kelvory-reader helper. Each takes the item as the application
// opened it (an OpenedFile; the helper cannot open the person's files by name) and returns what it
// found; what is wrong with a document (locked, broken,
// binary) is reported as a detail, and a reader throws ReaderError only when it cannot work at all.
namespace Readers {

using Body = ContentExtractor::Body;

constexpr qsizetype textCap = 1500;

Body pdf(const OpenedFile &file);

// An image as the image reader uses it: its stored size, the picture for text recognition
// (longest side at most 2048 pixels, orientation applied, flattened) and the 512-pixel JPEG
// thumbnail made from that picture. `nameSuffix` (the file name's extension, if any) names the
// format to try before guessing from the content. An SVG is drawn from its selfContainedSvg copy;
// one that is not well-formed XML (or a compressed one that does not inflate) throws ReaderError.
struct DecodedImage
{
    bool readable = false;
    QSize stored;
    QImage recognition;
    std::optional<QByteArray> thumbnail;
};
DecodedImage decodeImage(QIODevice &device, const QString &nameSuffix = {});

Body image(const OpenedFile &file);
Body media(const OpenedFile &file);
// A zip file or a package folder.
Body iWork(const OpenedFile &file);
// A file, or an rtfd package folder.
Body richText(const OpenedFile &file);

// The same, opening the path in this process (tests and benchmarks call the readers directly).
inline Body pdf(const QString &path) { return pdf(OpenedFile(path)); }
inline Body image(const QString &path) { return image(OpenedFile(path)); }
inline Body media(const QString &path) { return media(OpenedFile(path)); }
inline Body iWork(const QString &path) { return iWork(OpenedFile(path, OpenedFile::Allow::FilesAndFolders)); }
inline Body richText(const QString &path) { return richText(OpenedFile(path, OpenedFile::Allow::FilesAndFolders)); }

// An SVG document rewritten so that drawing it reads nothing but the document itself: no document
// type (so no entities read from elsewhere), no processing instructions (style sheets named by
// address), no script or foreign content, no style that imports or names a file, and no address
// other than a fragment of the document or, for a picture, a PNG, JPEG, GIF or WebP picture held in
// it (checked by its bytes, at any depth). None when the document is not well-formed XML.
std::optional<QByteArray> selfContainedSvg(const QByteArray &document);

// At least 20 letters or digits, in any script.
bool meaningful(const QString &text);
// A screen capture by its name: "screenshot", "screen shot" or "cleanshot" in any case.
bool isScreenshot(const QString &fileName);
// An image without transparency: anything with alpha is drawn onto white.
QImage flattened(const QImage &image);
// JPEG at quality 70; none when encoding fails.
std::optional<QByteArray> jpeg(const QImage &image);
// A media codec's display name from its four-character code.
QString fourCC(quint32 code);
// "m:ss", or "h:mm:ss" from an hour on.
QString durationText(double seconds);
// The plain text of an RTF document (at most `textCap` characters).
QString rtfText(const QByteArray &rtf);

} // namespace Readers
