#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class AppModel;
class QLabel;
class WatchedFolder;

// One of the two large answers of the new-folder choice: a symbol, a title and a sentence on a
// rounded face that takes clicks everywhere. The default answer is highlighted in the accent colour.
class ChoiceButton : public QAbstractButton
{
    Q_OBJECT
public:
    ChoiceButton(const QString &symbol, const QString &title, const QString &detail, QWidget *parent = nullptr);

    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);

    // The face's fill: colour and opacity for the highlighted or plain face, pressed or not.
    struct Fill
    {
        QColor colour;
        qreal opacity = 1;
        bool operator==(const Fill &) const = default;
    };
    Fill fill() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    QString m_symbol;
    QString m_detail;
    bool m_highlighted = false;
};

// The body of the sheet that asks what to do with what a newly added folder already holds: tidy
// it now (an Organise run, reviewed before anything moves) or only watch. It answers for the folder
// it was opened for, whatever the selection is by then, and only once.
class NewFolderChoiceView : public QWidget
{
    Q_OBJECT
public:
    NewFolderChoiceView(AppModel &model, WatchedFolder &folder, QWidget *parent = nullptr);

    ChoiceButton *tidyButton() const { return m_tidy; }
    ChoiceButton *watchButton() const { return m_watch; }

    // "Now watching “Downloads”"
    static QString title(const WatchedFolder &folder);
    // The title as the heading shows it in `font`: a name too long for a line shortened in its middle.
    static QString shownTitle(const WatchedFolder &folder, const QFont &font);
    // What the folder held when it was activated, as the question under the title.
    static QString question(const WatchedFolder &folder);

Q_SIGNALS:
    // The choice was answered; the presenter takes the sheet down.
    void finished();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refresh();
    void answer(bool tidy);

    AppModel &m_model;
    // The folder can be removed while the sheet is up; the answer then has no one to reach.
    QPointer<WatchedFolder> m_folder;
    bool m_answered = false;
    QLabel *m_title;
    QLabel *m_question;
    ChoiceButton *m_tidy;
    ChoiceButton *m_watch;
    QLabel *m_footnote;
};
