/*
 * Builds a framed card with an explanation and a button in one row and the connection test's
 * result below. The button does nothing itself but call the callback handed to the constructor,
 * and the result view follows the model on its own, so the card needs no refresh code.
 */
#include "UI/MainWindow/ConnectionCard.h"

#include "UI/MainWindow/ConnectionResultView.h"
#include "UI/MainWindow/LabelWithSymbol.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

ConnectionCard::ConnectionCard(AppModel &model, std::function<void()> openSettings, QWidget *parent)
    : QGroupBox(QStringLiteral("Claude"), parent),
      m_openSettings(std::move(openSettings)),
      m_addKey(new QPushButton(QStringLiteral("Add Key…"), this)),
      m_result(new ConnectionResultView(model, this))
{
    setAccessibleName(title());
    auto *column = new QVBoxLayout(this);
    column->setSpacing(8);
    // Inside the frame the group box draws, a little more room: the frame's own margin plus 4.
    QMargins margins = column->contentsMargins();
    column->setContentsMargins(margins + QMargins(4, 4, 4, 4));

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    auto *reminder = new LabelWithSymbol(QStringLiteral("key"), explanation, QColor(), this);
    reminder->textLabel()->setWordWrap(true);
    reminder->textLabel()->setAccessibleName(explanation);
    // The stretch of 1 gives spare width to the wrapping text, while the button keeps its own
    // size.
    row->addWidget(reminder, 1, Qt::AlignVCenter);
    m_addKey->setAccessibleName(m_addKey->text());
    row->addWidget(m_addKey, 0, Qt::AlignVCenter);
    column->addLayout(row);
    column->addWidget(m_result);

    // The callback may be empty, and calling an empty std::function throws, so it is tested first.
    connect(m_addKey, &QPushButton::clicked, this, [this] {
        if (m_openSettings)
            m_openSettings();
    });
}
