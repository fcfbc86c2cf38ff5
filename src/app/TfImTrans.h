#pragma once

#include <QDialog>
#include <QList>
#include <QUrl>

class QFrame;
class QLineEdit;
class QMimeData;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace kestrova {

class Dataset;
class PlaylistFetch;

// The import window: lives from start-up to the end of the program and is shown modally on demand.
// The rows it merges go into its target dataset (the main window's current view), which it never owns,
// opens or closes. Its memo keeps its text between showings.
class TfImTrans : public QDialog {
    Q_OBJECT
public:
    explicit TfImTrans(QWidget* parent = nullptr);
    ~TfImTrans() override;

    void setTargetDataSet(Dataset* target) { m_target = target; }
    Dataset* targetDataSet() const { return m_target; }

    // The filter of the open dialog.
    static QString OpenFilter();

    // Handlers.
    void btnOpenClick();
    void btnInputClick();
    void pnl1DblClick();
    // A drop of files on the window or any of its controls: one file with the extension ".txt", ".m3u" or
    // ".m3u8" (any letter case) is loaded; anything else is ignored without a word.
    void WMDropFiles(const QList<QUrl>& urls);

    // Replaces the memo's text with the file's (see LoadPlaylistText); on failure the memo keeps its text.
    void loadFile(const QString& fileName);

    // Return in the address box: its http:// or https:// playlist is fetched (loadAddress).
    void edtAddressReturnPressed();
    // Starts fetching the playlist at `address` and returns: the window goes on painting and can be closed (which
    // ends the fetch) while the hourglass shows and the memo, the buttons, the box and drops wait. Once fetched,
    // its lines replace the memo's text as a file's do; a failure (the server's status, a refused connection, a
    // time-out, too many bytes, no playlist) shows the standard error box and the memo keeps its text.
    void loadAddress(const QString& address);
    bool fetching() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Opening over the kept text selects it all: a paste or typing then replaces it, where a stray cursor would
    // splice a new list into an old line.
    void showEvent(QShowEvent* event) override;
    // A fetch still running ends with the showing.
    void hideEvent(QHideEvent* event) override;

private:
    void buildControls();
    // Whether a drag carries local files (not text or links, which the memo takes as text).
    static bool CarriesFiles(const QMimeData* data);
    // The memo's text replaced by `lines`, its updates suspended meanwhile.
    void showLines(const QStringList& lines);
    // The window while a fetch runs (true) and after it.
    void setFetching(bool fetching);
    void fetchFinished(const QByteArray& bytes);
    void fetchFailed(const QString& message);

    Dataset* m_target = nullptr;
    QFrame* pnl1 = nullptr;
    QPushButton* btnOpen = nullptr;
    QPushButton* btnInput = nullptr;
    QPlainTextEdit* mmo1 = nullptr;
    QProgressBar* pbInput = nullptr;
    QLineEdit* edtAddress = nullptr;
    PlaylistFetch* m_fetch = nullptr;
    bool m_fetching = false;
};

// Whether a dropped file's name has one of the extensions the import window loads: from the last dot after
// the last path separator, the dot included, compared ignoring A-Z case.
bool IsPlaylistFileName(const QString& fileName);

}  // namespace kestrova
