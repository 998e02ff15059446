#include "UI/MainWindow/MainWindow.h"

#include "App/AppModel.h"
#include "Platform/Paths.h"
#include "UI/AppCommands.h"

MainWindow::MainWindow(AppModel &model, std::function<void(const QString &)> openWindow, QWidget *parent)
    : QMainWindow(parent), m_model(model), m_openWindow(std::move(openWindow))
{
    setWindowTitle(QString::fromLatin1(Paths::displayName));
    setObjectName(QStringLiteral("main"));
    setMinimumSize(760, 440);
    resize(860, 720);
    AppCommands::install(*this);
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
