#pragma once

#include <QDialog>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

class QLabel;
class QListWidget;
class QPushButton;

// Chooses items at the top level of a watched folder to pin. The desktop's file dialog cannot
// select files and folders together, so this lists the folder's own top level with a check box
// for each item: nothing inside a subfolder and nothing outside the folder can be chosen. Items
// already pinned are shown ticked and cannot be changed here ("Unpin" belongs to the card).
class PinChooser : public QDialog
{
    Q_OBJECT
public:
    // `pinnedKeys`: item keys already pinned.
    PinChooser(QString folder, QSet<QString> pinnedKeys, QWidget *parent = nullptr);

    QString folder() const { return m_folder; }
    // The absolute paths of the newly ticked items, in the order listed.
    QStringList chosenPaths() const;
    bool isListed() const { return m_listed; }

Q_SIGNALS:
    // The folder's top level is on screen.
    void listed();

private:
    QCoro::Task<void> list();
    void refreshPinButton();

    QString m_folder;
    QSet<QString> m_pinnedKeys;
    bool m_listed = false;
    QListWidget *m_list = nullptr;
    QPushButton *m_pin = nullptr;
};
