#include "reader/OpenedFile.h"
#include "reader/Readers.h"
#include "reader/ZipArchive.h"

#include "Extract/ReaderProcess.h"
#include "Runtime/Text.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <cctype>
#include <csignal>
#include <sys/prctl.h>

namespace Readers {

namespace {

// Enough of any document to fill the text cap many times over; the rest is never parsed.
constexpr qint64 xmlBytesLimit = 8 * 1024 * 1024;
constexpr qint64 rtfBytesLimit = 8 * 1024 * 1024;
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

// Old binary Word documents go through catdoc, a separate program: a child of this helper that
// dies with it, and is stopped when it takes too long or says too much.
QString wordBinaryText(const OpenedFile &file)
{
    QProcess converter;
    converter.setProgram(QStringLiteral("catdoc"));
    converter.setArguments({QStringLiteral("-d"), QStringLiteral("utf-8"), QStringLiteral("-w")});
    converter.setStandardInputFile(file.procPath());
    converter.setStandardErrorFile(QProcess::nullDevice());
    converter.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    converter.start(QIODevice::ReadOnly);
    if (!converter.waitForStarted())
        throw ReaderError(QStringLiteral("catdoc could not be started"));
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    while (converter.state() != QProcess::NotRunning && output.size() < converterOutputLimit
           && clock.elapsed() < converterWaitMs) {
        converter.waitForReadyRead(50);
        output += converter.readAllStandardOutput();
    }
    const bool finished = converter.state() == QProcess::NotRunning;
    if (!finished) {
        converter.kill();
        converter.waitForFinished();
    }
    output += converter.readAllStandardOutput();
    if (finished && (converter.exitStatus() != QProcess::NormalExit || converter.exitCode() != 0))
        throw ReaderError(QStringLiteral("catdoc could not read the document"));
    if (!finished && output.isEmpty())
        throw ReaderError(QStringLiteral("catdoc took too long"));
    TextCollector text;
    text.append(Text::trimmedBlanksAndNewlines(QString::fromUtf8(output)));
    return text.result();
}

} // namespace

QString rtfText(const QByteArray &rtf)
{
    // Destinations whose text is not part of the document's body.
    static const QSet<QByteArray> skippedDestinations = {
        "fonttbl", "colortbl", "stylesheet", "info", "pict", "object", "header", "headerl", "headerr", "headerf",
        "footer", "footerl", "footerr", "footerf", "footnote", "fldinst", "themedata", "colorschememapping",
        "latentstyles", "datastore", "xmlnstbl", "listtable", "listoverridetable", "rsidtbl", "generator",
        "filetbl", "revtbl", "pgdsctbl", "mmathPr", "bkmkstart", "bkmkend", "nonshppict", "xe", "tc", "shpinst",
        "expandedcolortbl", "listtext"};
    struct Group
    {
        bool skip = false;
        int unicodeSkip = 1;
    };
    QList<Group> groups{Group{}};
    TextCollector text;
    QByteArray pendingBytes; // \'hh bytes, decoded together so multi-byte code pages work
    QStringDecoder codePage(QStringDecoder::Latin1);
    bool codePageSet = false;
    int skipCharacters = 0;

    const auto flush = [&] {
        if (!pendingBytes.isEmpty()) {
            if (!groups.last().skip)
                text.append(codePage.decode(pendingBytes));
            pendingBytes.clear();
        }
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
            if (groups.size() > 1)
                groups.removeLast();
            skipCharacters = 0;
            ++i;
        } else if (c == '\r' || c == '\n') {
            ++i;
        } else if (c != '\\') {
            if (skipCharacters > 0) {
                --skipCharacters;
            } else {
                flush();
                if (!groups.last().skip)
                    text.append(QChar::fromLatin1(c));
            }
            ++i;
        } else if (i + 1 < n && rtf.at(i + 1) == '\'') {
            bool ok = false;
            const auto byte = rtf.mid(i + 2, 2).toInt(&ok, 16);
            i += ok ? 4 : 2; // a broken escape swallows no braces
            if (!ok)
                continue;
            if (skipCharacters > 0) {
                --skipCharacters;
                continue;
            }
            pendingBytes.append(char(byte));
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

            if (skippedDestinations.contains(word)) {
                flush();
                groups.last().skip = true;
            } else if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row") {
                emitText(QStringLiteral("\n"));
            } else if (word == "tab" || word == "cell") {
                emitText(QStringLiteral("\t"));
            } else if (word == "u" && hasParameter) {
                flush();
                if (!groups.last().skip)
                    text.append(QChar(char16_t(parameter < 0 ? parameter + 65536 : parameter)));
                skipCharacters = groups.last().unicodeSkip;
            } else if (word == "uc" && hasParameter) {
                groups.last().unicodeSkip = std::max(0, parameter);
            } else if (word == "bin" && hasParameter) {
                i += std::max(0, parameter);
            } else if (word == "ansicpg" && hasParameter && !codePageSet) {
                flush();
                QStringDecoder decoder(QByteArray("windows-") + QByteArray::number(parameter));
                if (parameter != 65001 && decoder.isValid())
                    codePage = std::move(decoder);
                else if (parameter == 65001)
                    codePage = QStringDecoder(QStringDecoder::Utf8);
                codePageSet = true;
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

Body richText(const QString &path)
{
    const OpenedFile file(path, OpenedFile::Allow::FilesAndFolders);
    if (file.isFolder()) // rtfd: the text is the package's TXT.rtf
        return Body{rtfText(OpenedFile(file, QStringLiteral("TXT.rtf")).read(rtfBytesLimit)), {}, std::nullopt};

    const QByteArray head = file.read(512);
    if (ZipArchive::looksLikeZip(head))
        return Body{zippedDocumentText(file), {}, std::nullopt};
    if (head.startsWith("{\\rtf"))
        return Body{rtfText(file.read(rtfBytesLimit)), {}, std::nullopt};
    if (head.startsWith("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1")) // OLE2 compound file: binary Word
        return Body{wordBinaryText(file), {}, std::nullopt};
    if (head.contains("<?xml") || head.contains("<w:wordDocument"))
        return Body{wordText(file.read(xmlBytesLimit)), {}, std::nullopt};
    throw ReaderError(QStringLiteral("not a document format this reader knows"));
}

} // namespace Readers
