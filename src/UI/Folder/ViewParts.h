#pragma once

#include "UI/Common/OutsideText.h"
#include "UI/Common/Symbols.h"
#include "UI/Common/TextStyles.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QString>
#include <QWidget>

// Small pieces the folder views and the restructure setup share: a label in the secondary
// colour, a divider, a symbol, a small button, and a one-line label that shortens its text in
// the middle.
namespace ViewParts {

inline void tint(QWidget *widget, const QColor &colour, QPalette::ColorRole role = QPalette::WindowText)
{
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

inline QLabel *secondaryLabel(const QString &text, const QFont &font = TextStyle::body(), QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    tint(label, Tint::secondary());
    return label;
}

inline QFrame *divider(QWidget *parent = nullptr)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

inline QLabel *symbol(const QString &name, const QColor &colour = {}, int size = 16, QWidget *parent = nullptr)
{
    auto *label = new QLabel(parent);
    label->setPixmap(Symbols::pixmap(name, size, colour));
    label->setFixedSize(size, size);
    return label;
}

inline QPushButton *smallButton(const QString &text, QWidget *parent = nullptr)
{
    auto *button = new QPushButton(text, parent);
    button->setFont(TextStyle::caption());
    button->setAccessibleName(text);
    button->setAutoDefault(false);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// One line of text, shortened in the middle when it does not fit, so both the beginning and the
// extension of a long name stay readable.
class MiddleElidedLabel : public QWidget
{
public:
    explicit MiddleElidedLabel(QString text, QWidget *parent = nullptr) : QWidget(parent), m_text(std::move(text))
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setAccessibleName(m_text);
        OutsideText::setToolTip(this, m_text);
    }
    QString text() const { return m_text; }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(m_text), metrics.height()};
    }
    QSize minimumSizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(QStringLiteral("M\u2026M")), metrics.height()};
    }
    // What is drawn at the current width.
    QString shownText() const { return QFontMetrics(font()).elidedText(m_text, Qt::ElideMiddle, width()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
    }

private:
    QString m_text;
};

} // namespace ViewParts
