// The baseline of bench_startup: the least a Qt Widgets program does to show a window with a line
// of text (linked against Qt Widgets alone), reporting its first paint the same way.

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <ctime>

namespace {

class Window : public QWidget
{
protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_shown) {
            m_shown = true;
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("shown %lld\nsettled %lld\n", static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec,
                        static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec);
            std::fflush(stdout);
        }
        return QWidget::event(event);
    }

private:
    bool m_shown = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Window window;
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("A window")));
    window.resize(860, 720);
    window.show();
    return app.exec();
}
