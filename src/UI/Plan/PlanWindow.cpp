#include "UI/Plan/PlanWindow.h"

PlanWindow::PlanWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Plan Preview"));
    setObjectName(QStringLiteral("plan"));
    setMinimumSize(760, 500);
    resize(820, 600);
}
