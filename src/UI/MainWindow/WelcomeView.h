#pragma once

#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>

class AppModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QShortcut;

// The round badge of a welcome step: its number, or a check once the step is done.
class StepBadge : public QWidget
{
    Q_OBJECT
public:
    StepBadge(int number, QWidget *parent = nullptr);
    bool isDone() const { return m_done; }
    void setDone(bool done);
    QSize sizeHint() const override { return {30, 30}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_number;
    bool m_done = false;
};

// The first-start page, shown while no folder is watched: save the API key, then choose a folder
// or drop one anywhere on the page.
class WelcomeView : public QWidget
{
    Q_OBJECT
public:
    // The page itself saves the key, so it never needs `openSettings`; the parameter keeps every
    // detail view constructible alike.
    WelcomeView(AppModel &model, std::function<void()> openSettings, QWidget *parent = nullptr);

    StepBadge *keyBadge() const { return m_keyBadge; }
    StepBadge *folderBadge() const { return m_folderBadge; }
    QLineEdit *keyField() const { return m_keyField; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *chooseButton() const { return m_choose; }
    QLabel *savedLabel() const { return m_saved; }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    QCoro::Task<void> save();

    AppModel &m_model;
    StepBadge *m_keyBadge;
    StepBadge *m_folderBadge;
    QLabel *m_saved;
    QWidget *m_keyEntry;
    QLineEdit *m_keyField;
    QPushButton *m_save;
    QPushButton *m_choose;
    QList<QShortcut *> m_defaultKeys;
};
