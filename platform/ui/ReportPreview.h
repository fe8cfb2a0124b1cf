#pragma once
// The preview window of a prepared report: one page at a time at a chosen
// zoom (100 % at start), printing through the system's print dialog,
// saving and exporting to PDF and PNG, finding text, page thumbnails, page
// setup, navigation, the hand and magnifier tools, and editing the texts of
// the prepared pages before they are printed or exported. Every dialog it opens goes through the application
// object, so tests can answer them.

#include "Report.h"

#include <QDialog>
#include <QImage>

#include <map>

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QScrollArea;
class QSpinBox;
class QToolBar;
class QWidget;

namespace platform {

class TReportPageView;

// What a click on the page does.
enum class TPreviewTool {
    Hand,      // dragging moves the page in the window
    Magnifier, // a click zooms in, a right click (or with Shift) zooms out
};

class TReportPreview : public QDialog {
    Q_OBJECT
public:
    explicit TReportPreview(TReport &report, QWidget *parent = nullptr);
    ~TReportPreview() override;

    const TPreparedReport &prepared() const { return report_.Prepared(); }
    int pageCount() const { return prepared().pageCount(); }
    int currentPage() const { return current_; } // 0-based
    void setCurrentPage(int page);
    double zoom() const { return zoom_; } // 1.0 = 100 %
    void setZoom(double zoom);

    void firstPage() { setCurrentPage(0); }
    void priorPage() { setCurrentPage(current_ - 1); }
    void nextPage() { setCurrentPage(current_ + 1); }
    void lastPage() { setCurrentPage(pageCount() - 1); }
    void actualSize() { setZoom(1.0); }
    void zoomIn();
    void zoomOut();
    void fitPage();
    void fitWidth();

    // Finds the next item whose text holds `text` after the last one found
    // (from the current page on a new search), wrapping at the end; shows its
    // page and marks it. Answers whether one was found; tells the user when not.
    bool find(const QString &text);
    const TReportItem *foundItem() const;
    // The occurrence found, in millimetres on its page: only the matching
    // characters, which the window marks. Empty when nothing is found.
    QRectF foundRect() const { return foundItem() ? foundRect_ : QRectF(); }
    int foundPage() const { return foundItem() ? foundPage_ : -1; }

    // The commands of the toolbar.
    void print();
    void openDocument();
    void save();
    void exportPdf();
    void exportPng();
    void quickExport();
    void pageSetup();
    void toggleOutline();

    TPreviewTool tool() const { return tool_; }
    void setTool(TPreviewTool tool);
    // In edit mode a click on a text of the page asks for its new wording.
    // The change lasts until the report is laid out again (page setup).
    bool editing() const { return editing_; }
    void setEditing(bool on);
    // Edits the text under `pointMm` (millimetres from the paper's corner) of
    // the current page; answers whether a text was changed.
    bool editTextAt(const QPointF &pointMm);

    QAction *action(const QString &objectName) const;
    // The current page as the window shows it (without the find mark).
    QImage pageImage() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    friend class TReportPageView;

    QAction *addCommand(QToolBar *bar, const QString &name, const QString &text, const QString &icon, const QKeySequence &key,
                        void (TReportPreview::*method)());
    void refresh();
    // The window within the available part of its screen, frame included.
    void fitToScreen();
    void updateState();
    void rebuildOutline();
    double screenDpi() const;
    // A file chosen in a save dialog; empty when the user cancelled or would
    // not overwrite an existing file.
    QString askSaveFile(const QString &caption, const QString &filters, const QString &suffix);
    // Asks which pages (and the resolution, for images); false when cancelled.
    bool askExportOptions(const QString &caption, bool withResolution, std::vector<int> &pages, double &dpi, bool &openAfter);
    void openFile(const QString &fileName);
    QString caption() const;
    void pageClicked(const QPointF &pointMm, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);

    TReport &report_;
    int current_ = 0;
    double zoom_ = 1.0;
    TPreviewTool tool_ = TPreviewTool::Hand;
    bool editing_ = false;
    QString findText_;
    int foundPage_ = -1;
    int foundIndex_ = -1;
    int foundMatch_ = -1; // which occurrence within the item
    QRectF foundRect_;
    QString lastFolder_;

    QToolBar *toolBar_ = nullptr;
    QToolBar *navBar_ = nullptr; // the pages, in a bar of their own so they never overflow
    QScrollArea *scroll_ = nullptr;
    TReportPageView *view_ = nullptr;
    QListWidget *outline_ = nullptr;
    QSpinBox *pageBox_ = nullptr;
    QLabel *pagesLabel_ = nullptr;
    QLabel *zoomLabel_ = nullptr;
    QLineEdit *findEdit_ = nullptr;
    std::map<QString, QAction *> actions_;
    mutable std::map<int, QImage> cache_; // page images at the current zoom
};

} // namespace platform
