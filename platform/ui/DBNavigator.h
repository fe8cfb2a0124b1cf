#pragma once
// The navigator: buttons that move the cursor of a data source's dataset and
// start, post or cancel changes. Each button is enabled only when its action
// can do something (First and Prior not on the first record, and so on).

#include "platform/data/DataSet.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>

class QToolButton;

namespace platform {

enum TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };
inline constexpr int navigateButtonCount = 10;
using TNavigateButtons = unsigned; // bit (1 << TNavigateBtn) per visible button
inline constexpr TNavigateButtons allNavigateButtons = (1u << navigateButtonCount) - 1;
inline constexpr TNavigateButtons navigateButton(TNavigateBtn b)
{
    return 1u << b;
}

class TDBNavigator : public QWidget {
    Q_OBJECT
public:
    explicit TDBNavigator(QWidget *parent = nullptr);

    TDataSource *DataSource() const { return source_; }
    void SetDataSource(TDataSource *source);

    TNavigateButtons VisibleButtons() const { return visible_; }
    void SetVisibleButtons(TNavigateButtons buttons);
    bool Flat() const { return flat_; }
    void SetFlat(bool flat);
    // Asks before deleting (on by default).
    bool ConfirmDelete() const { return confirmDelete_; }
    void SetConfirmDelete(bool confirm) { confirmDelete_ = confirm; }

    // Runs the button's action as a click would; a hidden or disabled button does nothing.
    void BtnClick(TNavigateBtn button);
    QToolButton *button(TNavigateBtn b) const { return buttons_[b]; }

    // After the button's action, with the button clicked.
    std::function<void(TNavigateBtn button)> OnClick;

private:
    void updateButtons();
    void run(TNavigateBtn button);

    QPointer<TDataSource> source_;
    std::array<QToolButton *, navigateButtonCount> buttons_{};
    TNavigateButtons visible_ = allNavigateButtons;
    bool flat_ = false;
    bool confirmDelete_ = true;
    QMetaObject::Connection dataConn_, stateConn_;
};

} // namespace platform
