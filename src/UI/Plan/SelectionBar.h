#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

// The row under the plan preview's columns: Select All, Select None, the summary of what is
// ticked, what could not be moved, the busy and planning indicators, and the actions. The window
// decides what each shows and whether it is enabled; the bar only lays them out.
class SelectionBar : public QWidget
{
    Q_OBJECT
public:
    explicit SelectionBar(QWidget *parent = nullptr);

    QPushButton *selectAll;
    QPushButton *selectNone;
    QLabel *summary;
    QLabel *rejected;
    QProgressBar *busy;
    QWidget *pie; // while planning
    QLabel *status;
    QPushButton *stop;
    QPushButton *planAgain;
    QPushButton *discard;
    QPushButton *move;
};
