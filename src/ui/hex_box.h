#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QString>
#include <QTextLayout>

#include "ui/kept_looks.h"

#include <memory>
#include <vector>

class QMenu;

// The multi-line text box of the hex texts (txtCommand, txtState). It keeps its text and the laid-out glyphs
// of it, and draws only itself: a reply's text costs one shaping and, while polling, one paint of the box.
// It looks and behaves as a plain-text edit box of the toolkit does: the same sunken frame, the same lines
// and wrapping at the box's width, a scroll bar that comes when the text has more lines than the box shows,
// the blinking caret, selection with mouse and keys, editing, the clipboard, undo and the context menu. A
// screen reader reads its text through the accessible interface of an editable text.
class HexBox : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit HexBox(QWidget *parent = nullptr);
    ~HexBox() override;

    QString toPlainText() const { return m_text; }
    // Replaces the text, as the toolkit's box does: the caret goes to the start, the edit history and any
    // selection go, and the box shows its first line. The text is laid out when the box is next drawn
    // (or asked where a character lies), not here.
    void setPlainText(const QString &text);
    void clear() { setPlainText(QString()); }

    // The box keeps its scroll bar's place whatever it holds, as a multi-line box with a vertical bar does:
    // the bar is shown at all times, disabled while there is nothing to scroll. Emptying the box or filling
    // it then lays out nothing but its lines, and draws nothing but its text and the bar.
    void setScrollBarKept(bool kept);
    bool scrollBarKept() const { return m_barKept; }

    int cursorPosition() const { return m_cursor; }
    int anchorPosition() const { return m_anchor; }
    bool hasSelectedText() const { return m_cursor != m_anchor; }
    QString selectedText() const;
    // Selects from anchor to position (the caret), both clamped to the text.
    void setSelection(int anchor, int position);
    void selectAll() { setSelection(0, static_cast<int>(m_text.size())); }
    bool isUndoAvailable() const { return !m_undo.empty(); }
    bool isRedoAvailable() const { return !m_redo.empty(); }

    // Where the caret or a character is drawn, in the viewport's coordinates.
    QRect cursorRect() const;
    QRect characterRect(int position) const;
    // The text position nearest to a point of the viewport.
    int positionAt(const QPoint &point) const;
    // The visual lines of the text, laid out at the present width, as the box shows them.
    int lineCount() const;
    // The text of the visual line that holds position, and where that line starts.
    int lineStartOf(int position) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

public slots:
    void copy();
    void cut();
    void paste();
    void undo();
    void redo();

signals:
    void textChanged();
    void cursorPositionChanged();
    void selectionChanged();

protected:
    bool event(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool focusNextPrevChild(bool next) override;

private:
    struct Paragraph {
        int start = 0; // position of its first character in the text
        std::unique_ptr<QTextLayout> layout;
        qreal top = 0; // of its first line, in the text's own coordinates
        int firstLine = 0;
    };
    struct Snapshot {
        QString text;
        int cursor = 0;
        int anchor = 0;
    };
    enum class EditKind { Other, Typing };
    // What the text area's look depends on, besides its size and ground.
    struct TextLook {
        QString text;
        int top = 0;
        qreal fracture = 0;
        int selectionStart = 0;
        int selectionEnd = 0;
        int caret = -1; // where the caret is drawn; -1: not drawn
        bool focused = false;
        qint64 palette = 0;
        int group = 0;
        int font = 0;
        bool operator==(const TextLook &) const = default;
    };

    TextLook lookNow() const;
    void drawText(QPainter &painter, QRect exposed) const;
    void ensureLayout() const;
    void layOut(int width) const;
    void updateScrollBar() const;
    bool needsBar() const;
    bool surelyNeedsBar() const;
    int linesShownFromBottom() const;
    void placeBar(bool shown) const;
    void scheduleLayout();

    const Paragraph *paragraphAt(int position) const;
    QTextLine lineAt(int position, const Paragraph **paragraph = nullptr) const;
    QTextLine visualLine(int index, const Paragraph **paragraph = nullptr) const;
    QPointF drawOffset() const;
    const Paragraph *paragraphOfLine(int line) const;
    qreal offsetOfTopLine(int top) const;
    qreal emptyLineHeight() const;
    void setTop(int top) const;
    int lineIndexOf(int position) const;

    void moveCursor(int position, bool keepAnchor);
    void ensureCursorVisible();
    void pageUpDown(bool down, bool select);
    void replaceSelection(const QString &text, EditKind kind);
    void removeSelection() { replaceSelection(QString(), EditKind::Other); }
    void deleteRange(int from, int to);
    void recordUndo(EditKind kind);
    void textEdited();
    void restartBlinking();
    void updateCaret();
    int nextWordStart(int position) const;
    int previousWordStart(int position) const;
    int wordEnd(int position) const { return endOfWord(position); }
    int startOfWord(int position) const;
    int endOfWord(int position) const;
    int endOfLine(int position) const;
    int paragraphStartOf(int position) const;
    int paragraphEndOf(int position) const;
    int positionOnLineAbove(int position, int lines) const;
    QMenu *createContextMenu();
    void notifyAccessible(const QString &oldText) const;
    // Undo and redo alike: the state now goes on one history, the last of the other comes back.
    void stepHistory(std::vector<Snapshot> &from, std::vector<Snapshot> &to);

    QString m_text;
    int m_cursor = 0;
    int m_anchor = 0;
    qreal m_desiredX = -1; // kept across up and down moves
    qreal m_pageY = 0;     // the caret's height in the box, kept across page moves
    bool m_pageYValid = false;

    mutable std::vector<Paragraph> m_paragraphs;
    mutable QString m_shapedText;  // the text m_paragraphs hold the glyphs of
    std::vector<Paragraph> m_kept; // the glyphs of the text shown before, for a text that comes back
    QString m_keptText;
    int m_keptWidth = -1;
    mutable bool m_layoutDirty = true;
    mutable bool m_shapeDirty = true;
    mutable int m_laidOutWidth = -1;
    mutable bool m_inLayout = false;
    mutable int m_top = 0;          // the first line shown
    mutable qreal m_fracture = 0.0; // of a pixel, left over from scrolling by whole pixels
    bool m_layoutPosted = false;
    bool m_barKept = false;
    KeptLooks<TextLook> m_looks{2}; // the emptied box and the reply
    int m_fontGeneration = 0;

    QBasicTimer m_blink;
    bool m_caretOn = false;
    bool m_selecting = false;
    QBasicTimer m_tripleClick;
    QPoint m_tripleClickPoint;

    std::vector<Snapshot> m_undo;
    std::vector<Snapshot> m_redo;
    EditKind m_lastEdit = EditKind::Other;

    friend class HexBoxAccessible;
};
