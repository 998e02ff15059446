#include "UI/MainWindow/MainWindow.h"

#include "App/AppModel.h"
#include "Platform/Paths.h"
#include "UI/Activity/ActivityCard.h"

#include <QVBoxLayout>

MainWindow::MainWindow(AppModel &model, std::function<void(const QString &)> openWindow, QWidget *parent)
    : QMainWindow(parent), m_model(model), m_openWindow(std::move(openWindow))
{
    setWindowTitle(QString::fromLatin1(Paths::displayName));
    setObjectName(QStringLiteral("main"));
    setMinimumSize(760, 440);
    resize(860, 720);

    // Adapter until the detail column with all its cards lands: the activity card on its own, so
    // that the activity log can be reached from the main window.
    auto *column = new QWidget(this);
    auto *layout = new QVBoxLayout(column);
    layout->addWidget(new ActivityCard(m_model, m_openWindow, column));
    layout->addStretch(1);
    setCentralWidget(column);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Each time the window appears the model gets the two openers anew; it opens windows only
    // through them.
    const auto open = m_openWindow;
    m_model.setWindowOpeners([open] { open(QStringLiteral("main")); }, [open] { open(QStringLiteral("plan")); });
    // Start-up runs once, whichever window comes first; later calls return at once.
    m_model.bootstrap();
}
