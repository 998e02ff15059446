#pragma once

#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>

// A symbol beside a text, both in one colour: the icon-and-text label the cards use for their
// state lines. The text label is reachable so a card can make it selectable or let it wrap.
class LabelWithSymbol : public QWidget
{
    Q_OBJECT
public:
    explicit LabelWithSymbol(QWidget *parent = nullptr);
    LabelWithSymbol(const QString &symbol, const QString &text, const QColor &tint = {}, QWidget *parent = nullptr);

    void setSymbol(const QString &symbol, const QColor &tint = {});
    void setText(const QString &text);
    QString text() const { return m_text->text(); }
    // The text's colour follows the symbol's tint; an invalid colour keeps the palette's.
    void setTint(const QColor &tint);
    QLabel *textLabel() const { return m_text; }
    QLabel *symbolLabel() const { return m_symbol; }

private:
    void applyTint();

    QLabel *m_symbol;
    QLabel *m_text;
    QString m_symbolName;
    QColor m_tint;
};
