#pragma once

#include <QWidget>

// The plan preview: the plan the selected folder holds for review.
class PlanWindow : public QWidget
{
    Q_OBJECT
public:
    explicit PlanWindow(QWidget *parent = nullptr);
};
