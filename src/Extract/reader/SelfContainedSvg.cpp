#include "reader/Readers.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace Readers {

namespace {

// Names compared without their prefix: Qt's SVG renderer goes by local names, and a prefix can be
// bound to any namespace (an `xlink:` bound elsewhere is still read as the picture's address).
bool named(QStringView qualifiedName, QLatin1StringView localName)
{
    const qsizetype colon = qualifiedName.lastIndexOf(QLatin1Char(':'));
    return qualifiedName.mid(colon + 1).compare(localName, Qt::CaseInsensitive) == 0;
}

bool isFragment(QStringView reference)
{
    return reference.trimmed().startsWith(QLatin1Char('#'));
}

// The type of a PNG, JPEG, GIF or WebP picture, told by its signature; none for anything else.
// The renderer hands a data: picture to whichever decoder recognises its bytes, whatever type the
// address claims, so the bytes themselves must be a raster picture (an SVG there would be drawn
// as a document of its own, with none of its references taken out).
std::optional<QLatin1StringView> rasterType(const QByteArray &bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return QLatin1StringView("image/png");
    if (bytes.startsWith("\xff\xd8\xff"))
        return QLatin1StringView("image/jpeg");
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return QLatin1StringView("image/gif");
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return QLatin1StringView("image/webp");
    return std::nullopt;
}

// A data: address that holds a raster picture, rewritten in the one plain form the renderer
// decodes exactly as checked here (it looks for the last "base64," in the address); none for
// anything else.
std::optional<QString> rasterDataAddress(QStringView reference)
{
    const QStringView address = reference.trimmed();
    const qsizetype comma = address.indexOf(QLatin1Char(','));
    if (!address.startsWith(QLatin1String("data:"), Qt::CaseInsensitive) || comma < 0
        || !address.first(comma).endsWith(QLatin1String(";base64"), Qt::CaseInsensitive))
        return std::nullopt;
    QByteArray payload = address.sliced(comma + 1).toLatin1();
    payload.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; });
    const auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const auto type = rasterType(decoded.decoded);
    if (!type)
        return std::nullopt;
    return QStringLiteral("data:") + *type + QStringLiteral(";base64,") + QString::fromLatin1(decoded.decoded.toBase64());
}

// Whether style text (a style sheet or a style attribute) could make the renderer read something
// else: an @import, or a url() that is not a fragment of this document. CSS escapes and comments
// could spell either past a plain search, so text with an escape counts as reaching out, and the
// search runs on the text with its comments removed as well as on the text as written.
bool reachesOut(QStringView style)
{
    if (style.contains(QLatin1Char('\\')))
        return true;
    QString withoutComments;
    for (qsizetype at = style.contains(QLatin1String("/*")) ? 0 : style.size(); at < style.size();) {
        const qsizetype open = style.indexOf(QLatin1String("/*"), at);
        if (open < 0) {
            withoutComments += style.sliced(at);
            break;
        }
        withoutComments += style.sliced(at, open - at);
        const qsizetype close = style.indexOf(QLatin1String("*/"), open + 2);
        at = close < 0 ? style.size() : close + 2;
    }
    for (const QStringView text : {style, QStringView(withoutComments)}) {
        if (text.contains(QLatin1String("@import"), Qt::CaseInsensitive))
            return true;
        const QLatin1StringView url("url(");
        for (qsizetype at = text.indexOf(url, 0, Qt::CaseInsensitive); at >= 0; at = text.indexOf(url, at + 1, Qt::CaseInsensitive)) {
            QStringView target = text.sliced(at + url.size()).trimmed();
            if (target.startsWith(QLatin1Char('"')) || target.startsWith(QLatin1Char('\'')))
                target = target.sliced(1);
            if (!target.startsWith(QLatin1Char('#')))
                return true;
        }
    }
    return false;
}

// Elements whose whole point is the thing they name: without an address they can keep they are
// left out with everything inside them. Scripts and foreign (HTML) content are never drawn here,
// and HTML may name pictures of its own.
bool drawsWhatItNames(QStringView name)
{
    return named(name, QLatin1StringView("image")) || named(name, QLatin1StringView("use"))
        || named(name, QLatin1StringView("feImage"));
}

bool neverDrawn(QStringView name)
{
    return named(name, QLatin1StringView("script")) || named(name, QLatin1StringView("foreignObject"));
}

// The text of a <style> element, read up to its end; none when it holds elements of its own.
std::optional<QString> styleSheet(QXmlStreamReader &in)
{
    QString sheet;
    bool onlyText = true;
    for (int depth = 1; depth > 0 && !in.atEnd();) {
        in.readNext();
        if (in.isStartElement()) {
            onlyText = false;
            ++depth;
        } else if (in.isEndElement()) {
            --depth;
        } else if (in.isCharacters()) {
            sheet += in.text();
        }
    }
    if (!onlyText)
        return std::nullopt;
    return sheet;
}

// Skips the element just started, with everything inside it.
void skipElement(QXmlStreamReader &in)
{
    for (int depth = 1; depth > 0 && !in.atEnd();) {
        in.readNext();
        depth += in.isStartElement() ? 1 : in.isEndElement() ? -1 : 0;
    }
}

// The attributes of an element that name nothing outside the document, copied. An `image` keeps
// an address only when it holds a raster picture (anything else it names, a fragment too, is
// read as a file); other elements keep same-document fragments. `leftOut` tells that the element
// lost the very thing it draws.
QXmlStreamAttributes ownAttributes(QStringView element, const QXmlStreamAttributes &attributes, bool &leftOut)
{
    const bool picture = named(element, QLatin1StringView("image")) || named(element, QLatin1StringView("feImage"));
    QXmlStreamAttributes kept;
    leftOut = false;
    for (const QXmlStreamAttribute &attribute : attributes) {
        const QString name = attribute.qualifiedName().toString();
        const QStringView value = attribute.value();
        if (named(name, QLatin1StringView("href"))) {
            if (const std::optional<QString> address = picture ? rasterDataAddress(value) : std::nullopt)
                kept.append(name, *address);
            else if (!picture && isFragment(value))
                kept.append(name, value.toString());
            else
                leftOut = leftOut || drawsWhatItNames(element); // a link elsewhere (an <a>, a gradient's template) simply goes
            continue;
        }
        if (!reachesOut(value))
            kept.append(name, value.toString());
    }
    return kept;
}

} // namespace

std::optional<QByteArray> selfContainedSvg(const QByteArray &document)
{
    QXmlStreamReader in(document);
    // Names and attributes are copied as written, prefixes and namespace declarations included.
    in.setNamespaceProcessing(false);
    QByteArray rewritten;
    QXmlStreamWriter out(&rewritten);
    while (!in.atEnd()) {
        switch (in.readNext()) {
        case QXmlStreamReader::StartDocument:
        case QXmlStreamReader::EndDocument:
        case QXmlStreamReader::EndElement:
        case QXmlStreamReader::Characters:
            out.writeCurrentToken(in);
            break;
        case QXmlStreamReader::StartElement: {
            const QString name = in.qualifiedName().toString();
            bool leftOut = false;
            const QXmlStreamAttributes attributes = ownAttributes(name, in.attributes(), leftOut);
            if (leftOut || neverDrawn(name)) {
                skipElement(in);
                break;
            }
            if (named(name, QLatin1StringView("style"))) {
                // A style sheet that would read another one is left out whole.
                const std::optional<QString> sheet = styleSheet(in);
                if (!sheet || reachesOut(*sheet))
                    break;
                out.writeStartElement(name);
                out.writeAttributes(attributes);
                out.writeCharacters(*sheet);
                out.writeEndElement();
                break;
            }
            out.writeStartElement(name);
            out.writeAttributes(attributes);
            break;
        }
        default:
            // The document type (its entities, external or not, with it), processing
            // instructions (a style sheet named by address), comments, and references to
            // entities that were never read.
            break;
        }
    }
    if (in.hasError())
        return std::nullopt;
    return rewritten;
}

} // namespace Readers
