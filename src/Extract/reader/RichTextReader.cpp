#include "Extract/OpenedFile.h"
#include "reader/Readers.h"
#include "reader/ChildProgram.h"
#include "reader/ZipArchive.h"

#include "Extract/ReaderProcess.h"
#include "Runtime/Text.h"

#include <QFile>
#include <QHash>
#include <QStandardPaths>
#include <QSet>
#include <QStringDecoder>
#include <QTextDocument>
#include <QUrl>
#include <QVariant>
#include <QXmlStreamReader>

#include <cctype>
#include <map>
#include <memory>
#include <optional>

namespace Readers {

namespace {

// Enough of any document to fill the text cap many times over; the rest is never parsed.
constexpr qint64 xmlBytesLimit = 8 * 1024 * 1024;
constexpr qint64 rtfBytesLimit = 8 * 1024 * 1024;
constexpr qint64 htmlBytesLimit = 2 * 1024 * 1024;
constexpr qint64 plainBytesLimit = 64 * 1024;
constexpr qsizetype converterOutputLimit = 64 * 1024;
constexpr int converterWaitMs = 4500;

// Collects text until the cap is safely reached; a user-perceived character is at least one
// UTF-16 unit, so text.size() bounds its length from above.
class TextCollector
{
public:
    void append(const QString &piece) { m_text += piece; }
    void append(QChar c) { m_text += c; }
    void endParagraph() { m_text += QLatin1Char('\n'); }
    bool isFull() const { return m_text.size() > textCap && Text::length(m_text) > textCap; }
    QString result() const
    {
        QString text = m_text;
        while (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        return Text::prefix(text, textCap);
    }

private:
    QString m_text;
};

// Word (docx) and WordprocessingML: text runs, tabs and breaks inside paragraphs.
QString wordText(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    TextCollector text;
    QStringList open;
    while (!reader.atEnd() && !text.isFull()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QString name = reader.name().toString();
            const QString parent = open.isEmpty() ? QString() : open.last();
            if (parent == QLatin1String("r") && name == QLatin1String("tab"))
                text.append(QLatin1Char('\t'));
            else if (parent == QLatin1String("r") && (name == QLatin1String("br") || name == QLatin1String("cr")))
                text.append(QLatin1Char('\n'));
            open.append(name);
        } else if (reader.isEndElement()) {
            if (reader.name() == QLatin1String("p"))
                text.endParagraph();
            if (!open.isEmpty())
                open.removeLast();
        } else if (reader.isCharacters() && !open.isEmpty() && open.last() == QLatin1String("t")) {
            text.append(reader.text().toString());
        }
    }
    if (reader.hasError() && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError && text.result().isEmpty())
        throw ReaderError(QStringLiteral("the document's XML is malformed"));
    return text.result();
}

// text:s stands for text:c spaces (one when the count is missing).
int spaceCount(const QXmlStreamAttributes &attributes)
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (attribute.name() == QLatin1String("c"))
            return std::clamp(attribute.value().toInt(), 1, int(textCap));
    }
    return 1;
}

// OpenDocument text: paragraphs and headings, with their spaces, tabs and line breaks.
QString openDocumentText(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    TextCollector text;
    int depth = 0; // inside text:p or text:h
    int skipped = 0; // inside notes and annotations
    while (!reader.atEnd() && !text.isFull()) {
        reader.readNext();
        const QStringView name = reader.name();
        if (reader.isStartElement()) {
            if (name == QLatin1String("note") || name == QLatin1String("annotation"))
                ++skipped;
            else if (name == QLatin1String("p") || name == QLatin1String("h"))
                ++depth;
            else if (depth > 0 && !skipped && name == QLatin1String("s"))
                text.append(QString(spaceCount(reader.attributes()), QLatin1Char(' ')));
            else if (depth > 0 && !skipped && name == QLatin1String("tab"))
                text.append(QLatin1Char('\t'));
            else if (depth > 0 && !skipped && name == QLatin1String("line-break"))
                text.append(QLatin1Char('\n'));
        } else if (reader.isEndElement()) {
            if (name == QLatin1String("note") || name == QLatin1String("annotation"))
                --skipped;
            else if ((name == QLatin1String("p") || name == QLatin1String("h")) && depth > 0 && --depth == 0 && !skipped)
                text.endParagraph();
        } else if (reader.isCharacters() && depth > 0 && !skipped) {
            text.append(reader.text().toString());
        }
    }
    if (reader.hasError() && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError && text.result().isEmpty())
        throw ReaderError(QStringLiteral("the document's XML is malformed"));
    return text.result();
}

QString zippedDocumentText(const OpenedFile &file)
{
    const ZipArchive archive(file.descriptor());
    if (const auto xml = archive.read(QStringLiteral("word/document.xml"), xmlBytesLimit))
        return wordText(*xml);
    if (const auto xml = archive.read(QStringLiteral("content.xml"), xmlBytesLimit))
        return openDocumentText(*xml);
    throw ReaderError(QStringLiteral("not a word-processing document"));
}

bool looksLikeHtml(const QByteArray &head)
{
    const QByteArray start = head.left(1024).toLower();
    return start.contains("<!doctype html") || start.contains("<html") || start.contains("<body")
        || start.contains("<head>");
}

// Never reads anything the document points at: no pictures, no style sheets, local or remote.
class DetachedDocument : public QTextDocument
{
protected:
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

QString htmlText(const QByteArray &html)
{
    // The declared character set (byte-order mark or meta tag), else UTF-8, else Windows-1252.
    QStringDecoder decoder = QStringDecoder::decoderForHtml(html);
    QString markup = decoder.decode(html);
    if (decoder.hasError() && QByteArray(decoder.name()).toLower().replace('-', "") == "utf8")
        markup = QStringDecoder("windows-1252").decode(html);
    DetachedDocument document;
    document.setHtml(markup);
    QString plain = document.toPlainText();
    plain.remove(QChar::ObjectReplacementCharacter); // where pictures stood
    TextCollector text;
    text.append(Text::trimmedBlanksAndNewlines(plain));
    return text.result();
}

// Text with no declared format: not when it has the zero bytes of binary data (text in UTF-16
// carries a byte-order mark to say so); UTF-8 when it is valid, else Windows-1252.
std::optional<QString> plainDocumentText(const QByteArray &bytes)
{
    const std::optional<QStringConverter::Encoding> marked = QStringConverter::encodingForData(bytes);
    const bool unicodeMark = marked && *marked != QStringConverter::Utf8 && *marked != QStringConverter::Latin1;
    if (!unicodeMark && bytes.left(4096).count('\0') > 3)
        return std::nullopt;
    QStringDecoder decoder(marked.value_or(QStringConverter::Utf8));
    // Stateful: a character cut off by the read limit is left pending, not taken for an error.
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError() && !unicodeMark)
        decoded = QStringDecoder("windows-1252").decode(bytes);
    TextCollector text;
    text.append(Text::trimmedBlanksAndNewlines(decoded));
    return text.result();
}

// Old binary Word documents go through catdoc, a separate program: a child of this helper with
// the item as its standard input and nothing else of the helper's, stopped when it takes too long
// or says too much.
QString wordBinaryText(const OpenedFile &file)
{
    const QString converter = QStandardPaths::findExecutable(QStringLiteral("catdoc"));
    if (converter.isEmpty())
        throw ReaderError(QStringLiteral("catdoc could not be started"));
    const ChildProgram::Outcome outcome
        = ChildProgram::run(QFile::encodeName(converter), {QByteArrayLiteral("catdoc"), QByteArrayLiteral("-d"), QByteArrayLiteral("utf-8"), QByteArrayLiteral("-w")},
                            file.descriptor(), converterOutputLimit, std::chrono::milliseconds(converterWaitMs));
    if (outcome.finished && !outcome.succeeded)
        throw ReaderError(QStringLiteral("catdoc could not read the document"));
    if (!outcome.finished && outcome.output.isEmpty())
        throw ReaderError(QStringLiteral("catdoc took too long"));
    TextCollector text;
    text.append(Text::trimmedBlanksAndNewlines(QString::fromUtf8(outcome.output)));
    return text.result();
}

// RTF text bytes are in the code page of the font they are set in: a font's own \cpg, else the
// one its \fcharset stands for, else the document's \ansicpg (Windows-1252 when none is given).
class RtfCodePages
{
public:
    void setDocumentCodePage(int codePage, bool isExplicit = true)
    {
        // The first word that says wins; \ansicpg outranks \mac, \pc and \pca, which only imply one.
        if (m_documentSet || !decoder(codePage))
            return;
        m_document = codePage;
        m_documentSet = isExplicit;
    }
    void setDefaultFont(int font) { m_defaultFont = font; }
    void setFontCharset(int font, int charset)
    {
        // A \cpg already given for the font is the more precise of the two.
        if (const int codePage = charsetCodePage(charset); font >= 0 && codePage != 0 && !m_fonts.contains(font))
            m_fonts.insert(font, codePage);
    }
    void setFontCodePage(int font, int codePage)
    {
        if (font >= 0)
            m_fonts.insert(font, codePage);
    }

    QString decode(int font, const QByteArray &bytes)
    {
        const int codePage = m_fonts.value(font >= 0 ? font : m_defaultFont, m_document);
        QStringDecoder *chosen = decoder(codePage);
        if (!chosen)
            chosen = decoder(m_document);
        if (!chosen)
            return QString::fromLatin1(bytes);
        const QString decoded = chosen->decode(bytes);
        chosen->resetState(); // a lone lead byte must not pair with the next run's first byte
        return decoded;
    }

private:
    // The code page behind a font's \fcharset; 0 for "the document's" (ANSI, default, symbol).
    static int charsetCodePage(int charset)
    {
        switch (charset) {
        case 77: return 10000;  // Mac Roman
        case 78: return 10001;  // Mac Japanese
        case 79: return 10003;  // Mac Korean
        case 80: return 10008;  // Mac Simplified Chinese
        case 81: return 10002;  // Mac Traditional Chinese
        case 86: return 10006;  // Mac Greek
        case 87: return 10081;  // Mac Turkish
        case 89: return 10029;  // Mac Central European
        case 90: return 10007;  // Mac Cyrillic
        case 128: return 932;   // Shift-JIS
        case 129: return 949;   // Korean
        case 134: return 936;   // Simplified Chinese
        case 136: return 950;   // Traditional Chinese
        case 161: return 1253;  // Greek
        case 162: return 1254;  // Turkish
        case 163: return 1258;  // Vietnamese
        case 177: return 1255;  // Hebrew
        case 178: return 1256;  // Arabic
        case 186: return 1257;  // Baltic
        case 204: return 1251;  // Cyrillic
        case 222: return 874;   // Thai
        case 238: return 1250;  // Central European
        case 254: return 437;   // PC 437
        case 255: return 850;   // OEM
        default: return 0;
        }
    }

    static QByteArray codecName(int codePage)
    {
        switch (codePage) {
        case 65001: return "UTF-8";
        case 10000: return "macintosh";
        case 10001: return "Shift_JIS"; // Mac Japanese is Shift-JIS with a few Apple additions
        case 10002: return "Big5";
        case 10003: return "EUC-KR";
        case 10006: return "x-mac-greek";
        case 10007: return "x-mac-cyrillic";
        case 10008: return "GB2312";
        case 10029: return "x-mac-centraleurope";
        case 10081: return "x-mac-turkish";
        case 437: case 850: case 852: case 855: case 857: case 860: case 861: case 862: case 863: case 865: case 866:
            return "IBM" + QByteArray::number(codePage);
        default: return "windows-" + QByteArray::number(codePage);
        }
    }

    // None for a code page this system cannot decode.
    QStringDecoder *decoder(int codePage)
    {
        auto found = m_decoders.find(codePage);
        if (found == m_decoders.end()) {
            auto made = std::make_unique<QStringDecoder>(codecName(codePage).constData());
            found = m_decoders.emplace(codePage, made->isValid() ? std::move(made) : nullptr).first;
        }
        return found->second.get();
    }

    int m_document = 1252;
    bool m_documentSet = false;
    int m_defaultFont = -1;
    QHash<int, int> m_fonts;
    std::map<int, std::unique_ptr<QStringDecoder>> m_decoders;
};

} // namespace

QString rtfText(const QByteArray &rtf)
{
    // Destinations whose text is not part of the document's body.
    static const QSet<QByteArray> skippedDestinations = {
        "colortbl", "stylesheet", "info", "pict", "object", "header", "headerl", "headerr", "headerf",
        "footer", "footerl", "footerr", "footerf", "footnote", "fldinst", "themedata", "colorschememapping",
        "latentstyles", "datastore", "xmlnstbl", "listtable", "listoverridetable", "rsidtbl", "generator",
        "filetbl", "revtbl", "pgdsctbl", "mmathPr", "bkmkstart", "bkmkend", "nonshppict", "xe", "tc", "shpinst",
        "expandedcolortbl", "listtext"};
    struct Group
    {
        bool skip = false;
        bool fontTable = false; // inside \fonttbl: font numbers define fonts here
        int unicodeSkip = 1;
        int font = -1; // -1: the document's default font
    };
    QList<Group> groups{Group{}};
    TextCollector text;
    RtfCodePages codePages;
    QByteArray pendingBytes; // text bytes, decoded together so multi-byte code pages work
    int pendingFont = -1;
    int definedFont = -1; // the font the font table is describing
    int skipCharacters = 0;

    const auto flush = [&] {
        if (!pendingBytes.isEmpty()) {
            text.append(codePages.decode(pendingFont, pendingBytes));
            pendingBytes.clear();
        }
    };
    // Each byte of text is decoded in the code page of the font it was written in.
    const auto appendByte = [&](char byte) {
        if (skipCharacters > 0) {
            --skipCharacters;
            return;
        }
        if (groups.last().skip)
            return;
        if (groups.last().font != pendingFont)
            flush();
        pendingFont = groups.last().font;
        pendingBytes.append(byte);
    };
    const auto emitText = [&](const QString &piece) {
        flush();
        if (skipCharacters > 0) {
            --skipCharacters;
            return;
        }
        if (!groups.last().skip)
            text.append(piece);
    };

    qsizetype i = 0;
    const qsizetype n = rtf.size();
    while (i < n && !text.isFull()) {
        const char c = rtf.at(i);
        if (c == '{') {
            flush();
            const Group inherited = groups.last();
            groups.append(inherited);
            ++i;
        } else if (c == '}') {
            flush();
            groups.removeLast();
            skipCharacters = 0;
            ++i;
            if (groups.size() == 1)
                break; // the document's own group has closed: whatever follows is not the document
        } else if (uchar(c) < 0x20) {
            ++i; // source line breaks and stray control bytes are not text
        } else if (c != '\\') {
            appendByte(c);
            ++i;
        } else if (i + 1 < n && rtf.at(i + 1) == '\'') {
            bool ok = false;
            const auto byte = rtf.mid(i + 2, 2).toInt(&ok, 16);
            i += ok ? 4 : 2; // a broken escape swallows no braces
            if (ok)
                appendByte(char(byte));
        } else if (i + 1 < n && !QChar::isLetter(char32_t(uchar(rtf.at(i + 1))))) {
            const char symbol = rtf.at(i + 1);
            i += 2;
            if (symbol == '*') {
                groups.last().skip = true;
            } else if (symbol == '\\' || symbol == '{' || symbol == '}') {
                emitText(QString(QChar::fromLatin1(symbol)));
            } else if (symbol == '~') {
                emitText(QStringLiteral("\u00a0"));
            } else if (symbol == '_') {
                emitText(QStringLiteral("\u2011"));
            } else if (symbol == '\n' || symbol == '\r') {
                emitText(QStringLiteral("\n"));
            }
        } else {
            ++i;
            const qsizetype wordStart = i;
            while (i < n && std::isalpha(uchar(rtf.at(i))))
                ++i;
            const QByteArray word = rtf.mid(wordStart, i - wordStart);
            const qsizetype numberStart = i;
            if (i < n && rtf.at(i) == '-')
                ++i;
            while (i < n && std::isdigit(uchar(rtf.at(i))))
                ++i;
            const bool hasParameter = i > numberStart;
            const int parameter = hasParameter ? rtf.mid(numberStart, i - numberStart).toInt() : 0;
            if (i < n && rtf.at(i) == ' ')
                ++i;

            Group &group = groups.last();
            if (word == "fonttbl") {
                flush();
                group.skip = true;
                group.fontTable = true;
            } else if (group.fontTable) {
                if (word == "f" && hasParameter)
                    definedFont = parameter;
                else if (word == "fcharset" && hasParameter)
                    codePages.setFontCharset(definedFont, parameter);
                else if (word == "cpg" && hasParameter)
                    codePages.setFontCodePage(definedFont, parameter);
            } else if (skippedDestinations.contains(word)) {
                flush();
                group.skip = true;
            } else if (word == "f" && hasParameter) {
                group.font = parameter;
            } else if (word == "deff" && hasParameter) {
                codePages.setDefaultFont(parameter);
            } else if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row") {
                emitText(QStringLiteral("\n"));
            } else if (word == "tab" || word == "cell") {
                emitText(QStringLiteral("\t"));
            } else if (word == "u" && hasParameter) {
                flush();
                if (!group.skip)
                    text.append(QChar(char16_t(parameter < 0 ? parameter + 65536 : parameter)));
                skipCharacters = group.unicodeSkip;
            } else if (word == "uc" && hasParameter) {
                group.unicodeSkip = std::max(0, parameter);
            } else if (word == "bin" && hasParameter) {
                i += std::max(0, parameter);
            } else if (word == "ansicpg" && hasParameter) {
                codePages.setDocumentCodePage(parameter);
            } else if (word == "mac" || word == "pc" || word == "pca") {
                codePages.setDocumentCodePage(word == "mac" ? 10000 : word == "pc" ? 437 : 850, false);
            } else if (word == "emdash") {
                emitText(QStringLiteral("\u2014"));
            } else if (word == "endash") {
                emitText(QStringLiteral("\u2013"));
            } else if (word == "bullet") {
                emitText(QStringLiteral("\u2022"));
            } else if (word == "lquote") {
                emitText(QStringLiteral("\u2018"));
            } else if (word == "rquote") {
                emitText(QStringLiteral("\u2019"));
            } else if (word == "ldblquote") {
                emitText(QStringLiteral("\u201c"));
            } else if (word == "rdblquote") {
                emitText(QStringLiteral("\u201d"));
            } else {
                flush();
            }
        }
    }
    flush();
    return text.result();
}

Body richText(const OpenedFile &file)
{
    if (file.isFolder()) // rtfd: the text is the package's TXT.rtf
        return Body{rtfText(OpenedFile(file, QStringLiteral("TXT.rtf")).read(rtfBytesLimit)), {}, std::nullopt};

    const QByteArray head = file.read(512);
    if (ZipArchive::looksLikeZip(head))
        return Body{zippedDocumentText(file), {}, std::nullopt};
    if (head.startsWith("{\\rtf"))
        return Body{rtfText(file.read(rtfBytesLimit)), {}, std::nullopt};
    if (head.startsWith("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1")) // OLE2 compound file: binary Word
        return Body{wordBinaryText(file), {}, std::nullopt};
    if (head.contains("<w:wordDocument"))
        return Body{wordText(file.read(xmlBytesLimit)), {}, std::nullopt};
    // Web applications often save HTML or plain text under a Word name: the content decides.
    if (looksLikeHtml(head))
        return Body{htmlText(file.read(htmlBytesLimit)), {}, std::nullopt};
    if (head.contains("<?xml"))
        return Body{wordText(file.read(xmlBytesLimit)), {}, std::nullopt};
    if (const auto plain = plainDocumentText(file.read(plainBytesLimit)))
        return Body{*plain, {}, std::nullopt};
    throw ReaderError(QStringLiteral("not a document format this reader knows"));
}

} // namespace Readers
