#pragma once

#include "Plan/PlanTypes.h"

#include <QCoro/QCoroTask>

#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class AfterColumn;
class AppModel;
class BeforeColumn;
class Organiser;
class DimmingVeil;
class QLabel;
class QStackedWidget;
class QVariantAnimation;
class SelectionBar;

// The plan preview: the plan the selected folder's organiser holds for review, as it is (Before)
// and as it would be (After), with a tick on every move and folder change. Move carries out what
// is ticked, Plan Again asks for a fresh plan, Discard Plan throws it away; closing the window
// keeps it waiting.
//
// A plan can arrive while the person is typing elsewhere, so the window never takes the keyboard
// focus when it appears, and Return moves nothing until the person has clicked in the window or
// moved the focus in it with the keyboard since this plan was shown.
class PlanWindow : public QWidget
{
    Q_OBJECT
public:
    explicit PlanWindow(AppModel &model, QWidget *parent = nullptr);
    ~PlanWindow() override;

    // How the window lists the folder's subfolders for the Before column (tests hold the listing).
    using FolderLister = std::function<QCoro::Task<QStringList>(Organiser &)>;
    FolderLister listFolders;

    // The window's state, as the columns and the selection bar see it.
    const QSet<QString> &selected() const { return m_selected; }
    const QSet<QString> &selectedChanges() const { return m_selectedChanges; }
    const QSet<QString> &expanded() const { return m_expanded; }
    const QSet<QString> &beforeExpanded() const { return m_beforeExpanded; }
    const QStringList &existingFolders() const { return m_existingFolders; }
    bool isApplying() const { return m_applying; }
    // Whether Return would press Move now.
    bool isReturnArmed() const { return m_armed; }
    // The person opened this window: Return presses Move without a click or Tab first.
    void armReturn() { arm(true); }

    AfterColumn *afterColumn() const { return m_after; }
    BeforeColumn *beforeColumn() const { return m_before; }
    SelectionBar *selectionBar() const { return m_bar; }
    // How opaque the two columns are drawn: dimmed while a plan is being worked out.
    qreal columnsOpacity() const;

    QString selectionSummary(const ValidatedPlan &plan) const;
    QString moveTitle() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    Organiser &organiser() const;
    void followOrganiser();
    void refresh();
    void updateTitle();
    void reset(const ValidatedPlan &plan);
    void selectAll(const ValidatedPlan &plan);
    void showBefore(const ValidatedPlan &plan);
    void updateBar();
    void showPieOf(Organiser &organiser);
    void updateDimming();
    void arm(bool armed);
    void pressMove();
    void discard();
    QCoro::Task<void> apply(ValidatedPlan plan);
    QCoro::Task<void> loadFolders(QUuid planID);

    AppModel &m_model;
    QPointer<Organiser> m_followed;
    QList<QMetaObject::Connection> m_organiserConnections;
    QList<QMetaObject::Connection> m_folderConnections;

    QStackedWidget *m_pages;
    QLabel *m_placeholderText;
    QLabel *m_bannerSymbol;
    QLabel *m_bannerText;
    QWidget *m_columns;
    DimmingVeil *m_dimming;
    QPointer<QVariantAnimation> m_fade;
    BeforeColumn *m_before;
    AfterColumn *m_after;
    SelectionBar *m_bar;

    std::optional<QUuid> m_shownPlanID;
    QSet<QString> m_selected;
    QSet<QString> m_selectedChanges;
    QSet<QString> m_expanded;
    QSet<QString> m_beforeExpanded;
    QStringList m_existingFolders;
    bool m_applying = false;
    bool m_armed = false;
    // Moves on with every listing started, so a listing that ends after a newer one began is dropped.
    std::uint64_t m_listing = 0;
    QPointer<Organiser> m_pieOrganiser; // whose planning the bar's pie shows
};
