#include "UI/Settings/AISettingsTab.h"

#include "App/AppModel.h"
#include "Extract/OnDeviceSummariser.h"
#include "UI/Common/CheckEdge.h"
#include "UI/Common/TextStyles.h"
#include "UI/MainWindow/ConnectionResultView.h"
#include "UI/Settings/SettingsWindow.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// A row that ends with its controls, as the form's buttons sit at its trailing edge.
QWidget *trailing(std::initializer_list<QWidget *> widgets)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    for (QWidget *widget : widgets)
        layout->addWidget(widget);
    return row;
}

} // namespace

namespace {

const QString savedInKeyring = QStringLiteral("Saved in your keyring");

} // namespace

AISettingsTab::AISettingsTab(AppModel &model, QWidget *parent)
    : QWidget(parent),
      m_model(model),
      m_removeKey(new QPushButton(QStringLiteral("Remove"))),
      m_keyFieldLabel(new QLabel),
      m_keyField(new QLineEdit),
      m_saveKey(new QPushButton(QStringLiteral("Save Key"))),
      m_modelID(new QLineEdit),
      m_resetModelID(new QPushButton(QStringLiteral("Reset to ") + SettingsStore::defaultModelID)),
      m_onDevice(new CheckEdge::Box(QStringLiteral("Describe files with an on-device model"))),
      m_onDeviceNote(SettingsForm::note({})),
      m_testConnection(new QPushButton(QStringLiteral("Test Connection")))
{
    auto *page = new QVBoxLayout(this);

    // The key. The field starts empty and is never filled from the keyring: the saved key is read
    // only where a request needs it.
    m_keyForm = SettingsForm::addSection(page, QStringLiteral("Anthropic API Key"),
                                         QStringLiteral("Stored only in your keyring. Never written to settings or logs."));
    auto *saved = new QWidget;
    auto *savedLayout = new QHBoxLayout(saved);
    savedLayout->setContentsMargins(0, 0, 0, 0);
    m_savedNote = SettingsForm::note(savedInKeyring);
    m_savedNote->setFont(TextStyle::body());
    savedLayout->addWidget(m_savedNote, 1);
    m_removeKey->setAccessibleName(QStringLiteral("Remove API Key"));
    m_removeKey->setAccessibleDescription(QStringLiteral("Removes the saved API key."));
    savedLayout->addWidget(m_removeKey);
    m_keyForm->addRow(QStringLiteral("API key"), saved);
    m_keyField->setEchoMode(QLineEdit::Password);
    m_keyField->setPlaceholderText(QStringLiteral("sk-ant-…"));
    m_keyField->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    m_keyFieldLabel->setBuddy(m_keyField);
    m_keyForm->addRow(m_keyFieldLabel, m_keyField);
    m_saveKey->setAccessibleName(m_saveKey->text());
    m_keyForm->addRow(trailing({m_saveKey}));

    // The model.
    m_modelForm = SettingsForm::addSection(page, QStringLiteral("Model"));
    m_modelID->setPlaceholderText(SettingsStore::defaultModelID);
    m_modelID->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    m_modelID->setAccessibleName(QStringLiteral("Model ID"));
    m_modelForm->addRow(QStringLiteral("Model ID"), m_modelID);
    m_resetModelID->setAccessibleName(m_resetModelID->text());
    m_modelForm->addRow(trailing({m_resetModelID}));

    // On-device descriptions.
    QFormLayout *onDevice = SettingsForm::addSection(page, QStringLiteral("On-Device Summarising"));
    m_onDevice->setAccessibleName(m_onDevice->text());
    onDevice->addRow(m_onDevice);
    onDevice->addRow(m_onDeviceNote);

    // The connection test.
    QFormLayout *connection = SettingsForm::addSection(page, QStringLiteral("Connection"));
    m_testConnection->setAccessibleName(m_testConnection->text());
    auto *testRow = new QWidget;
    auto *testLayout = new QHBoxLayout(testRow);
    testLayout->setContentsMargins(0, 0, 0, 0);
    testLayout->addWidget(m_testConnection);
    testLayout->addStretch();
    connection->addRow(testRow);
    // The same result the connection card shows, so a test started here shows there too.
    connection->addRow(new ConnectionResultView(model));
    page->addStretch();

    connect(m_keyField, &QLineEdit::textChanged, this, [this] {
        m_saveKey->setEnabled(!m_keyField->text().trimmed().isEmpty());
    });
    connect(m_keyField, &QLineEdit::returnPressed, this, &AISettingsTab::save);
    connect(m_saveKey, &QPushButton::clicked, this, &AISettingsTab::save);
    connect(m_removeKey, &QPushButton::clicked, this, [this] { m_model.deleteAPIKey(); });
    connect(m_modelID, &QLineEdit::textEdited, this, [this](const QString &text) { m_model.settings().setModelID(text); });
    connect(m_resetModelID, &QPushButton::clicked, this,
            [this] { m_model.settings().setModelID(SettingsStore::defaultModelID); });
    connect(m_onDevice, &QCheckBox::toggled, this, [this](bool enabled) {
        m_model.settings().setOnDeviceSummaries(enabled);
    });
    connect(m_testConnection, &QPushButton::clicked, this, [this] { m_model.testConnection(); });

    connect(&m_model, &AppModel::hasAPIKeyChanged, this, &AISettingsTab::refreshKey);
    connect(&m_model, &AppModel::hasAPIKeyChanged, this, &AISettingsTab::refreshTest);
    connect(&m_model, &AppModel::connectionStateChanged, this, &AISettingsTab::refreshTest);
    connect(&m_model.settings(), &SettingsStore::modelIDChanged, this, &AISettingsTab::refreshModelID);
    connect(&m_model.settings(), &SettingsStore::onDeviceSummariesChanged, this, &AISettingsTab::refreshOnDevice);

    m_saveKey->setEnabled(false);
    refreshKey();
    refreshModelID();
    refreshOnDevice();
    refreshTest();
}

bool AISettingsTab::showsSavedKeyRow() const
{
    return m_keyForm->isRowVisible(0);
}

bool AISettingsTab::showsResetRow() const
{
    return m_modelForm->isRowVisible(1);
}

void AISettingsTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Whether the on-device model can be used changes outside the application: asked afresh.
    refreshOnDevice();
}

QCoro::Task<void> AISettingsTab::save()
{
    const QString draft = m_keyField->text();
    if (draft.trimmed().isEmpty()) {
        m_keyField->clear();
        co_return;
    }
    const bool replacing = m_model.hasAPIKey();
    // setText, unlike clear(), also drops the field's undo history.
    m_keyField->setText(QString());
    QPointer<AISettingsTab> self(this);
    const bool saved = co_await m_model.saveAPIKey(draft);
    if (!self)
        co_return;
    if (!saved) {
        if (m_keyField->text().isEmpty())
            m_keyField->setText(draft);
        co_return;
    }
    const QString note = replacing ? QStringLiteral("New key saved in your keyring") : savedInKeyring;
    m_savedNote->setText(note);
    m_savedNote->setAccessibleName(note);
}

void AISettingsTab::refreshKey()
{
    const bool saved = m_model.hasAPIKey();
    m_keyForm->setRowVisible(0, saved);
    if (!saved) {
        m_savedNote->setText(savedInKeyring);
        m_savedNote->setAccessibleName(savedInKeyring);
    }
    const QString label = saved ? QStringLiteral("Replace key") : QStringLiteral("API key");
    m_keyFieldLabel->setText(label);
    m_keyField->setAccessibleName(label);
}

void AISettingsTab::refreshModelID()
{
    const QString modelID = m_model.settings().modelID();
    // Typing stores every edit; showing the stored text back would only move the cursor.
    if (m_modelID->text() != modelID)
        m_modelID->setText(modelID);
    // Compared exactly: a blank field or stray spaces still offer the reset.
    m_modelForm->setRowVisible(1, modelID != SettingsStore::defaultModelID);
}

void AISettingsTab::refreshOnDevice()
{
    const OnDeviceSummariser::Availability availability = OnDeviceSummariser::availability();
    const bool enabled = m_model.settings().onDeviceSummaries();
    const QSignalBlocker blocker(m_onDevice);
    m_onDevice->setChecked(enabled);
    // Unavailable and on (turned on earlier): it stays enabled so that it can be turned off.
    m_onDevice->setEnabled(availability.available || enabled);
    m_onDeviceNote->setText(availability.available
                                ? QStringLiteral("Adds a one-sentence description to each summary before it goes to "
                                                 "Claude. Runs entirely on this computer.")
                                : availability.reason);
}

void AISettingsTab::refreshTest()
{
    m_testConnection->setEnabled(m_model.hasAPIKey()
                                 && !m_model.connectionState().is(AppModel::ConnectionState::Kind::Testing));
}
