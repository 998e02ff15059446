/*
 * Places a tinted symbol beside a text and redraws both from the stored symbol name and tint
 * whenever either is set.
 */
#include "UI/MainWindow/LabelWithSymbol.h"

#include "UI/Common/Symbols.h"

#include <QHBoxLayout>
#include <QStyle>

// An empty symbol name and an invalid colour stand for no symbol and the usual text colour.
LabelWithSymbol::LabelWithSymbol(QWidget *parent) : LabelWithSymbol(QString(), QString(), QColor(), parent) {}

LabelWithSymbol::LabelWithSymbol(const QString &symbol, const QString &text, const QColor &tint, QWidget *parent)
    : QWidget(parent), m_symbol(new QLabel(this)), m_text(new QLabel(text, this)), m_symbolName(symbol), m_tint(tint)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // A wrapping text grows downwards; the symbol stays beside its first line.
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    row->addWidget(m_text, 1);
    applyTint();
}

void LabelWithSymbol::setSymbol(const QString &symbol, const QColor &tint)
{
    m_symbolName = symbol;
    m_tint = tint;
    applyTint();
}

void LabelWithSymbol::setText(const QString &text)
{
    m_text->setText(text);
}

void LabelWithSymbol::setTint(const QColor &tint)
{
    m_tint = tint;
    applyTint();
}

// Relies on m_text, m_symbolName and m_tint being set, so the constructor calls it last.
void LabelWithSymbol::applyTint()
{
    // The symbol is as tall as a line of the text beside it.
    const int size = m_text->fontMetrics().height();
    m_symbol->setPixmap(m_symbolName.isEmpty() ? QPixmap() : Symbols::pixmap(m_symbolName, size, m_tint));
    // Without a symbol the label shrinks to nothing instead of leaving an empty square.
    m_symbol->setFixedSize(m_symbolName.isEmpty() ? QSize(0, 0) : QSize(size, size));
    QPalette palette = m_text->palette();
    // The fallback is read from this widget, since the text label's own palette may still hold an
    // earlier tint.
    palette.setColor(QPalette::WindowText, m_tint.isValid() ? m_tint : QWidget::palette().color(QPalette::WindowText));
    m_text->setPalette(palette);
}
