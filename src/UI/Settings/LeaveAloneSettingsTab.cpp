#include "UI/Settings/LeaveAloneSettingsTab.h"

#include "App/AppModel.h"
#include "Runtime/Text.h"
#include "UI/Settings/SettingsWindow.h"

#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char *patternProperty = "pattern";

} // namespace

LeaveAloneSettingsTab::LeaveAloneSettingsTab(AppModel &model, QWidget *parent)
    : QWidget(parent), m_model(model), m_rows(new QVBoxLayout), m_pattern(new QLineEdit), m_add(new QPushButton(QStringLiteral("Add")))
{
    auto *page = new QVBoxLayout(this);
    QFormLayout *form = SettingsForm::addSection(
        page, QStringLiteral("Never File Items Named"),
        QStringLiteral("Applies to every watched folder. Matches top-level names, ignoring case. * matches anything, "
                       "? one character. To keep one particular item where it is, pin it in that folder’s pane in the "
                       "main window."));
    m_rows->setContentsMargins(0, 0, 0, 0);
    form->addRow(m_rows);

    auto *addRow = new QWidget;
    auto *addLayout = new QHBoxLayout(addRow);
    addLayout->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(QStringLiteral("Pattern"));
    label->setBuddy(m_pattern);
    m_pattern->setPlaceholderText(QStringLiteral("e.g. *.dmg, Projects, Invoice*"));
    m_pattern->setAccessibleName(QStringLiteral("Pattern"));
    m_add->setAccessibleName(m_add->text());
    m_add->setEnabled(false);
    addLayout->addWidget(label);
    addLayout->addWidget(m_pattern, 1);
    addLayout->addWidget(m_add);
    form->addRow(addRow);
    page->addStretch();

    connect(m_pattern, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_add->setEnabled(!Text::trimmedBlanks(text).isEmpty()); });
    connect(m_pattern, &QLineEdit::returnPressed, this, &LeaveAloneSettingsTab::addPattern);
    connect(m_add, &QPushButton::clicked, this, &LeaveAloneSettingsTab::addPattern);
    // A change made elsewhere shows at once.
    connect(&m_model.settings(), &SettingsStore::leaveAlonePatternsChanged, this, &LeaveAloneSettingsTab::refreshList);
    refreshList();
}

std::optional<QStringList> LeaveAloneSettingsTab::adding(const QStringList &patterns, const QString &typed)
{
    const QString pattern = Text::trimmedBlanks(typed);
    // Compared exactly: one differing only in letter case is a further entry, though both match
    // the same names.
    if (pattern.isEmpty() || patterns.contains(pattern, Qt::CaseSensitive))
        return std::nullopt;
    QStringList added = patterns;
    added.append(pattern);
    return added;
}

void LeaveAloneSettingsTab::addPattern()
{
    const std::optional<QStringList> added = adding(m_model.settings().leaveAlonePatterns(), m_pattern->text());
    // Nothing changes: what was typed stays in the field.
    if (!added)
        return;
    m_model.settings().setLeaveAlonePatterns(*added);
    m_pattern->clear();
}

void LeaveAloneSettingsTab::removePattern(const QString &pattern)
{
    QStringList patterns = m_model.settings().leaveAlonePatterns();
    patterns.removeAll(pattern);
    m_model.settings().setLeaveAlonePatterns(patterns);
}

QList<QPushButton *> LeaveAloneSettingsTab::removeButtons() const
{
    QList<QPushButton *> buttons;
    for (int index = 0; index < m_rows->count(); ++index) {
        if (QWidget *row = m_rows->itemAt(index)->widget())
            buttons.append(row->findChild<QPushButton *>());
    }
    return buttons;
}

QStringList LeaveAloneSettingsTab::shownPatterns() const
{
    QStringList patterns;
    for (QPushButton *button : removeButtons())
        patterns.append(button->property(patternProperty).toString());
    return patterns;
}

void LeaveAloneSettingsTab::refreshList()
{
    // Rows go later: the Remove button that changed the list is still in its click.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
    const QFont monospaced = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (const QString &pattern : m_model.settings().leaveAlonePatterns()) {
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *text = new QLabel(pattern);
        text->setFont(monospaced);
        text->setTextFormat(Qt::PlainText);
        auto *remove = new QPushButton(QStringLiteral("Remove"));
        // Read alone, "Remove" would not say which pattern goes.
        remove->setAccessibleName(QStringLiteral("Remove “%1”").arg(pattern));
        remove->setAccessibleDescription(pattern);
        remove->setProperty(patternProperty, pattern);
        layout->addWidget(text, 1);
        layout->addWidget(remove);
        connect(remove, &QPushButton::clicked, this, [this, pattern] { removePattern(pattern); });
        m_rows->addWidget(row);
    }
}
