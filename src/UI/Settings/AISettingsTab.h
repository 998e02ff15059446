#pragma once

#include <QWidget>

#include <QCoro/QCoroTask>

class AppModel;
class QCheckBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;

// The "AI" settings: the API key (saved, replaced or removed; the field never shows the saved key,
// which is only ever read where a request needs it), the model id, the on-device descriptions and
// the connection test with its result.
class AISettingsTab : public QWidget
{
    Q_OBJECT
public:
    explicit AISettingsTab(AppModel &model, QWidget *parent = nullptr);

    QLineEdit &keyField() const { return *m_keyField; }
    QLabel &keyFieldLabel() const { return *m_keyFieldLabel; }
    QLabel &savedNote() const { return *m_savedNote; }
    QPushButton &saveKey() const { return *m_saveKey; }
    QPushButton &removeKey() const { return *m_removeKey; }
    bool showsSavedKeyRow() const;
    QLineEdit &modelID() const { return *m_modelID; }
    QPushButton &resetModelID() const { return *m_resetModelID; }
    bool showsResetRow() const;
    QCheckBox &onDeviceSummaries() const { return *m_onDevice; }
    QLabel &onDeviceNote() const { return *m_onDeviceNote; }
    QPushButton &testConnection() const { return *m_testConnection; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Takes what was typed, clears the field at once and saves it in the background. A save that
    // fails shows its own alert and gives the key back to the field (unless something else was
    // typed meanwhile), so it need not be pasted again; one that replaced a key says so.
    QCoro::Task<void> save();
    void refreshKey();
    void refreshModelID();
    void refreshOnDevice();
    void refreshTest();

    AppModel &m_model;
    QFormLayout *m_keyForm;
    QPushButton *m_removeKey;
    QLabel *m_savedNote;
    QLabel *m_keyFieldLabel;
    QLineEdit *m_keyField;
    QPushButton *m_saveKey;
    QFormLayout *m_modelForm;
    QLineEdit *m_modelID;
    QPushButton *m_resetModelID;
    QCheckBox *m_onDevice;
    QLabel *m_onDeviceNote;
    QPushButton *m_testConnection;
};
