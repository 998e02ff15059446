#pragma once

#include "App/AppModel.h"

#include <QWidget>

#include <chrono>

class LabelWithSymbol;
class QLabel;
class QProgressBar;

// The state of the last connection test, as the model holds it: nothing before a test, a spinner
// while one runs, the failure in red, or what answered and how fast. Shown by the connection card
// and the AI settings, so a test started in one shows in both at once.
class ConnectionResultView : public QWidget
{
    Q_OBJECT
public:
    explicit ConnectionResultView(AppModel &model, QWidget *parent = nullptr);

    // "2 sec, 500 ms": seconds and milliseconds only, a unit whose value is zero left out, no
    // fractions; a zero latency still says "0 ms".
    static QString latencyText(std::chrono::milliseconds latency);
    // "“OK” from claude-haiku-5-5 in 2 sec, 500 ms"
    static QString resultText(const AppModel::ConnectionResult &result);

private:
    void refresh();

    AppModel &m_model;
    QWidget *m_testing;
    QProgressBar *m_spinner;
    LabelWithSymbol *m_failed;
    QWidget *m_succeeded;
    LabelWithSymbol *m_connected;
    QLabel *m_result;
};
