#include "ui/hex_box.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionSlider>
#include <QTextBoundaryFinder>
#include <QTextOption>
#include <QtMath>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// The blank a text box leaves around its text on every side.
constexpr qreal kMargin = 4.0;
constexpr int kCaretWidth = 1;
// Posted to the box itself, so that a text set by a handler is laid out after the handler, before the
// window is drawn (drawing comes as a low-priority event).
// The context and texts of the toolkit's own text-box menu.
constexpr const char *kToolkitTextContext = "QWidgetTextControl";
constexpr const char *kMenuTexts[] = {"&Undo", "&Redo", "Cu&t", "&Copy", "&Paste", "Delete", "Select All"};
const QEvent::Type kLayoutEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

QTextOption textOption()
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTabStopDistance(80);
    return option;
}

// The box's vertical bar. In a box this low its two arrows leave a row between them that the style does not
// paint; the window repaints the box without the group box behind it, so the bar fills that row with the ground
// its holder shows, instead of leaving what the screen held before. Each look it takes is drawn once so, and
// shown again as a copy of its pixels: polling takes it from nothing to scroll to a reply's lines and back at
// every read, and the style's arrows and groove cost more than the box's text. While the pointer is over it (an
// arrow may be pressed, a part lit), the style draws it as usual over the ground.
class KeptLookScrollBar final : public QScrollBar {
public:
    explicit KeptLookScrollBar(Qt::Orientation orientation) : QScrollBar(orientation)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    bool event(QEvent *event) override
    {
        // A style polishing the bar may clear the attribute; it paints every pixel all the same.
        if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange)
            setAttribute(Qt::WA_OpaquePaintEvent);
        return QScrollBar::event(event);
    }

    void paintEvent(QPaintEvent *event) override
    {
        const QColor ground = parentWidget() ? parentWidget()->palette().color(parentWidget()->backgroundRole())
                                             : palette().color(backgroundRole());
        if (underMouse() || isSliderDown()) {
            {
                QPainter painter(this);
                painter.fillRect(rect(), ground);
            }
            QScrollBar::paintEvent(event);
            return;
        }
        QStyleOptionSlider option;
        initStyleOption(&option);
        option.subControls = QStyle::SC_All;
        option.activeSubControls = QStyle::SC_None;
        const Look look{option.minimum,
                        option.maximum,
                        option.sliderPosition,
                        option.pageStep,
                        option.singleStep,
                        static_cast<int>(option.state),
                        static_cast<int>(option.direction),
                        option.palette.cacheKey(),
                        static_cast<int>(option.palette.currentColorGroup()),
                        style()};
        const QPixmap &picture = m_looks.picture(look, size(), devicePixelRatioF(), ground, [&](QPainter &drawing) {
            style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &drawing, this);
        });
        QPainter painter(this);
        painter.setClipRegion(event->region());
        painter.drawPixmap(0, 0, picture);
    }

private:
    struct Look {
        int minimum = 0;
        int maximum = 0;
        int position = 0;
        int pageStep = 0;
        int singleStep = 0;
        int state = 0;
        int direction = 0;
        qint64 palette = 0;
        int group = 0;
        const QStyle *style = nullptr;
        bool operator==(const Look &) const = default;
    };
    KeptLooks<Look> m_looks{4};
};

} // namespace

// The accessible face of the box: an editable multi-line text, so that a screen reader reads the hex text,
// moves through it by character, word and line, and follows the caret and the selection.
class HexBoxAccessible final : public QAccessibleWidget,
                               public QAccessibleTextInterface,
                               public QAccessibleEditableTextInterface {
public:
    explicit HexBoxAccessible(HexBox *box) : QAccessibleWidget(box, QAccessible::EditableText) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return box()->toPlainText();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.multiLine = true;
        s.selectableText = true;
        s.focusable = true;
        return s;
    }

    // Text interface
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !box()->hasSelectedText())
            return;
        *startOffset = std::min(box()->cursorPosition(), box()->anchorPosition());
        *endOffset = std::max(box()->cursorPosition(), box()->anchorPosition());
    }
    int selectionCount() const override { return box()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { box()->setSelection(startOffset, endOffset); }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0)
            box()->setSelection(box()->cursorPosition(), box()->cursorPosition());
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex == 0)
            box()->setSelection(startOffset, endOffset);
    }
    int cursorPosition() const override { return box()->cursorPosition(); }
    void setCursorPosition(int position) override { box()->setSelection(position, position); }
    QString text(int startOffset, int endOffset) const override
    {
        const QString all = box()->toPlainText();
        startOffset = std::clamp(startOffset, 0, static_cast<int>(all.size()));
        endOffset = std::clamp(endOffset, startOffset, static_cast<int>(all.size()));
        return all.mid(startOffset, endOffset - startOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                             int *endOffset) const override
    {
        int start = 0;
        int end = 0;
        textAround(offset, type, &start, &end);
        return textAround(start - 1, type, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                            int *endOffset) const override
    {
        int start = 0;
        int end = 0;
        textAround(offset, type, &start, &end);
        return textAround(end, type, startOffset, endOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                         int *endOffset) const override
    {
        return textAround(offset, type, startOffset, endOffset);
    }
    int characterCount() const override { return static_cast<int>(box()->toPlainText().size()); }
    QRect characterRect(int offset) const override
    {
        const QRect r = box()->characterRect(offset);
        return QRect(box()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        return box()->positionAt(box()->viewport()->mapFromGlobal(point));
    }
    void scrollToSubstring(int startIndex, int endIndex) override { box()->setSelection(startIndex, endIndex); }
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        if (offset < 0 || offset > characterCount())
            *startOffset = *endOffset = -1;
        return {};
    }

    // Editable text interface
    void deleteText(int startOffset, int endOffset) override { replaceText(startOffset, endOffset, QString()); }
    void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }
    void replaceText(int startOffset, int endOffset, const QString &text) override
    {
        box()->setSelection(startOffset, endOffset);
        box()->replaceSelection(text, HexBox::EditKind::Other);
    }

private:
    HexBox *box() const { return static_cast<HexBox *>(widget()); }

    // The bounds of the character, word, line or paragraph at offset, as the toolkit's text cursor finds
    // them for its own boxes.
    QString textAround(int offset, QAccessible::TextBoundaryType type, int *startOffset, int *endOffset) const
    {
        const QString all = box()->toPlainText();
        const int size = static_cast<int>(all.size());
        offset = std::clamp(offset, 0, size);
        int start = 0;
        int end = size;
        switch (type) {
        case QAccessible::CharBoundary:
            start = offset;
            end = std::min(offset + 1, size);
            break;
        case QAccessible::WordBoundary:
            start = box()->startOfWord(offset);
            end = box()->endOfWord(start);
            break;
        case QAccessible::LineBoundary:
            start = box()->lineStartOf(offset);
            end = box()->endOfLine(offset);
            break;
        case QAccessible::SentenceBoundary:
        case QAccessible::ParagraphBoundary: {
            start = static_cast<int>(all.lastIndexOf(u'\n', std::max(offset - 1, 0)));
            start = offset == 0 || start < 0 ? 0 : start + 1;
            end = static_cast<int>(all.indexOf(u'\n', offset));
            end = end < 0 ? size : end;
            if (type == QAccessible::SentenceBoundary) {
                const QString paragraph = all.mid(start, end - start);
                QTextBoundaryFinder finder(QTextBoundaryFinder::Sentence, paragraph);
                finder.setPosition(offset - start);
                if (!finder.isAtBoundary())
                    finder.toPreviousBoundary();
                const int from = std::max(static_cast<int>(finder.position()), 0);
                const int to = static_cast<int>(finder.toNextBoundary());
                end = to < 0 ? end : start + to;
                start += from;
            }
            break;
        }
        case QAccessible::NoBoundary:
            break;
        }
        *startOffset = start;
        *endOffset = end;
        return all.mid(start, end - start);
    }
};

namespace {

QAccessibleInterface *hexBoxAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("HexBox") && object && object->isWidgetType())
        return new HexBoxAccessible(static_cast<HexBox *>(object));
    return nullptr;
}

} // namespace

HexBox::HexBox(QWidget *parent) : QAbstractScrollArea(parent)
{
    static const bool registered = [] {
        QAccessible::installFactory(hexBoxAccessible);
        return true;
    }();
    (void)registered;

    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_KeyCompression);
    setAttribute(Qt::WA_InputMethodEnabled);
    setInputMethodHints(Qt::ImhMultiLine);
    viewport()->setBackgroundRole(QPalette::Base);
    // The text area's picture holds its ground: nothing need be filled under it.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    // The text wraps at the box's width, so nothing is ever wider than the box.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBar(new KeptLookScrollBar(Qt::Vertical));
    // The bar is shown and hidden here, at once, where the toolkit would do it on the loop's next pass.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setRange(0, 0);
}

HexBox::~HexBox() = default;

void HexBox::setPlainText(const QString &text)
{
    const QString old = m_text;
    m_text = text;
    m_cursor = m_anchor = 0;
    m_desiredX = -1;
    m_undo.clear();
    m_redo.clear();
    m_lastEdit = EditKind::Other;
    // Polling shows the same reply again and again, with the box the click emptied between: the glyphs of
    // the last text are kept aside, and a text that comes back takes them instead of being shaped anew.
    if (!m_shapeDirty && !m_shapedText.isEmpty() && m_shapedText != text) {
        m_kept.swap(m_paragraphs);
        m_keptText = m_shapedText;
        m_keptWidth = m_laidOutWidth;
    }
    if (!m_kept.empty() && text == m_keptText) {
        m_paragraphs.swap(m_kept);
        m_shapedText = m_keptText;
        m_laidOutWidth = m_keptWidth;
        m_kept.clear();
        m_keptText.clear();
        m_shapeDirty = false;
    } else if (text != m_shapedText || m_shapeDirty) {
        m_shapeDirty = true;
    }
    m_layoutDirty = true;
    if (m_top != 0) {
        // The toolkit's box empties itself first and then finds its top line past the end: it moves back to
        // the first line by whole pixels, and keeps the fraction of a pixel that is left over.
        const qreal realDy = (m_top == 1 ? emptyLineHeight() : 0.0) + m_fracture + kMargin;
        const int dy = static_cast<int>(realDy);
        m_fracture = isVisible() && dy != 0 ? realDy - dy : 0.0;
        m_top = 0;
    }
    verticalScrollBar()->setValue(0);
    // The scroll bar goes or comes here when that is sure without a layout (an empty text needs none; a long
    // hex text needs it), and the lines are laid out after the handler. Placed later, outside the handler,
    // the bar would cost the window a second paint. A kept bar stays where it is.
    if (isVisible() && !m_barKept) {
        const bool barShown = verticalScrollBar()->isVisibleTo(this);
        if (barShown ? text.isEmpty() : surelyNeedsBar()) {
            m_inLayout = true;
            placeBar(!barShown);
            m_inLayout = false;
        }
    }
    scheduleLayout();
    viewport()->update();
    notifyAccessible(old);
    emit textChanged();
}

QString HexBox::selectedText() const
{
    const int from = std::min(m_cursor, m_anchor);
    return m_text.mid(from, std::abs(m_cursor - m_anchor));
}

void HexBox::setSelection(int anchor, int position)
{
    const int size = static_cast<int>(m_text.size());
    m_anchor = std::clamp(anchor, 0, size);
    moveCursor(std::clamp(position, 0, size), true);
    ensureCursorVisible();
}

void HexBox::setScrollBarKept(bool kept)
{
    if (kept == m_barKept)
        return;
    m_barKept = kept;
    m_layoutDirty = true;
    placeBar(kept);
    ensureLayout();
}

void HexBox::scheduleLayout()
{
    if (m_layoutPosted || !isVisible())
        return;
    m_layoutPosted = true;
    QCoreApplication::postEvent(this, new QEvent(kLayoutEvent));
}

bool HexBox::event(QEvent *event)
{
    if (event->type() == kLayoutEvent) {
        m_layoutPosted = false;
        ensureLayout();
        return true;
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // The box's own keys win over the window's shortcuts while it has the focus, as in the toolkit's box.
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Paste) || key->matches(QKeySequence::Cut) ||
            key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo) ||
            key->matches(QKeySequence::SelectAll) || key->matches(QKeySequence::Delete) ||
            (!key->text().isEmpty() && key->text().at(0).isPrint() &&
             !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

// --- Layout -------------------------------------------------------------------------------------------------

void HexBox::ensureLayout() const
{
    if (m_inLayout || !isVisible())
        return;
    if (!m_layoutDirty && m_laidOutWidth == viewport()->width())
        return;
    m_inLayout = true;
    if (m_barKept) {
        // The lines always lie beside the bar, which only follows how far there is to scroll.
        layOut(viewport()->width());
        m_inLayout = false;
        updateScrollBar();
        return;
    }
    // Laying a text out shapes it anew, so a text that is sure to need the bar gets it first and is laid out
    // once, beside it.
    if (!verticalScrollBar()->isVisibleTo(this) && surelyNeedsBar())
        placeBar(true);
    const bool barShown = verticalScrollBar()->isVisibleTo(this);
    layOut(viewport()->width());
    // As the toolkit settles it: a hidden bar comes when the text needs it at the full width; a shown bar
    // stays while the text needs it beside the bar.
    const bool needed = needsBar();
    if (needed != barShown) {
        placeBar(needed);
        layOut(viewport()->width());
    }
    m_inLayout = false;
    updateScrollBar();
}

void HexBox::placeBar(bool shown) const
{
    auto *self = const_cast<HexBox *>(this);
    self->setVerticalScrollBarPolicy(shown ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void HexBox::layOut(int width) const
{
    // Glyphs and lines still hold for this text at this width (a reply that came back): nothing to do.
    if (!m_shapeDirty && width == m_laidOutWidth) {
        m_layoutDirty = false;
        return;
    }
    if (m_shapeDirty) {
        m_paragraphs.clear();
        const QTextOption option = textOption();
        qsizetype start = 0;
        for (;;) {
            const qsizetype end = m_text.indexOf(u'\n', start);
            Paragraph paragraph;
            paragraph.start = static_cast<int>(start);
            paragraph.layout = std::make_unique<QTextLayout>(m_text.mid(start, (end < 0 ? m_text.size() : end) - start),
                                                             font(), viewport());
            paragraph.layout->setTextOption(option);
            // Keeps the glyphs once shaped: the caret, the paint and a new width reuse them.
            paragraph.layout->setCacheEnabled(true);
            m_paragraphs.push_back(std::move(paragraph));
            if (end < 0)
                break;
            start = end + 1;
        }
        m_shapedText = m_text;
        m_shapeDirty = false;
    }
    qreal available = width > 0 ? width : qreal(INT_MAX);
    available -= 2 * kMargin;
    qreal y = 0;
    int lines = 0;
    for (Paragraph &paragraph : m_paragraphs) {
        paragraph.top = y;
        paragraph.firstLine = lines;
        QTextLayout *layout = paragraph.layout.get();
        qreal height = 0;
        layout->beginLayout();
        for (;;) {
            QTextLine line = layout->createLine();
            if (!line.isValid())
                break;
            line.setLeadingIncluded(true);
            line.setLineWidth(available);
            line.setPosition(QPointF(kMargin, height));
            height += line.height();
            if (line.leading() < 0)
                height += qCeil(line.leading());
            ++lines;
        }
        layout->endLayout();
        y += layout->boundingRect().bottom();
    }
    m_laidOutWidth = width;
    m_layoutDirty = false;
}

// How many of the last lines fit the box when it shows the end of the text, counted as the toolkit counts
// them (the last paragraph's height with the bottom margin, against the viewport less a margin and a pixel).
int HexBox::linesShownFromBottom() const
{
    const qreal visible = viewport()->rect().height() - kMargin - 1;
    qreal y = 0;
    int fromBottom = 0;
    for (auto p = m_paragraphs.rbegin(); p != m_paragraphs.rend(); ++p) {
        const QTextLayout *layout = p->layout.get();
        y += layout->boundingRect().bottom() + (p == m_paragraphs.rbegin() ? kMargin : 0);
        const int count = layout->lineCount();
        if (y > visible) {
            int line = 0;
            while (line < count && layout->lineAt(line).naturalTextRect().top() < y - visible)
                ++line;
            fromBottom += count - line;
            break;
        }
        fromBottom += count;
    }
    return fromBottom;
}

// Before any layout, whether the text needs the bar even at the box's full width, from a bound that no
// layout can beat: a hex text is words of digits split by single spaces, and a line of width w holds at most
// w of text and the space it breaks at. The least advance of the text takes every digit at the narrowest
// digit's advance less a pixel for the kerning of each pair. A text that needs more lines than the box shows
// by that bound needs the bar; any other text is laid out first and then looked at, as the toolkit does.
bool HexBox::surelyNeedsBar() const
{
    if (m_text.isEmpty() || m_text.contains(QLatin1String("  ")) ||
        !std::all_of(m_text.begin(), m_text.end(),
                     [](QChar c) { return c == u' ' || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); }))
        return false;
    const QFontMetricsF metrics(font(), viewport());
    qreal narrowest = metrics.horizontalAdvance(QLatin1Char('0'));
    for (const QChar digit : QStringLiteral("123456789ABCDEF"))
        narrowest = std::min(narrowest, metrics.horizontalAdvance(digit));
    const qreal space = metrics.horizontalAdvance(QLatin1Char(' '));
    const auto spaces = static_cast<qreal>(m_text.count(QLatin1Char(' ')));
    const auto digits = static_cast<qreal>(m_text.size()) - spaces;
    const qreal advance = digits * (narrowest - 0.5) + spaces * space;
    const qreal lineWidth = viewport()->width() - 2 * kMargin;
    const qreal line = metrics.height(); // no line is lower
    if (lineWidth <= 0 || line <= 0)
        return false;
    // The most lines the box can show, and the fewest the text can take.
    const qreal shown = std::floor((viewport()->height() - 2 * kMargin - 1) / line) + 1;
    return advance / (lineWidth + space) > shown;
}

bool HexBox::needsBar() const
{
    return lineCount() - linesShownFromBottom() > 0;
}

void HexBox::updateScrollBar() const
{
    QScrollBar *bar = verticalScrollBar();
    const int shown = linesShownFromBottom();
    const int most = std::max(0, lineCount() - shown);
    // The top line first, inside the range the bar still has, so that the text follows the bar.
    bar->setValue(std::min(bar->value(), most));
    // The box shows and hides its bar itself, at once. A new range would also have the scroll area place its
    // parts again on the loop's next pass: only where they already are, but every placing makes the window
    // work out anew which of its controls are opaque, at every reply and every tick.
    const QSignalBlocker placedHere(bar);
    bar->setRange(0, most);
    bar->setPageStep(shown);
}

int HexBox::lineCount() const
{
    ensureLayout();
    if (m_paragraphs.empty())
        return 0;
    const Paragraph &last = m_paragraphs.back();
    return last.firstLine + last.layout->lineCount();
}

const HexBox::Paragraph *HexBox::paragraphOfLine(int line) const
{
    for (const Paragraph &p : m_paragraphs)
        if (line < p.firstLine + p.layout->lineCount())
            return &p;
    return m_paragraphs.empty() ? nullptr : &m_paragraphs.back();
}

QTextLine HexBox::visualLine(int index, const Paragraph **paragraph) const
{
    ensureLayout();
    const Paragraph *p = paragraphOfLine(index);
    if (!p)
        return {};
    if (paragraph)
        *paragraph = p;
    return p->layout->lineAt(std::clamp(index - p->firstLine, 0, p->layout->lineCount() - 1));
}

qreal HexBox::emptyLineHeight() const
{
    QTextLayout empty(QString(), font(), viewport());
    empty.beginLayout();
    QTextLine line = empty.createLine();
    line.setLeadingIncluded(true);
    empty.endLayout();
    return line.naturalTextRect().height();
}

// How far down the text the viewport's upper edge lies for a top line, measured from the top of the top
// line's paragraph as the toolkit's box measures it: the bottom of the line above, or minus the top margin
// at the very first line.
qreal HexBox::offsetOfTopLine(int top) const
{
    if (top <= 0)
        return -kMargin;
    const Paragraph *p = paragraphOfLine(top);
    if (!p)
        return 0;
    const int line = top - p->firstLine;
    if (line <= 0 || line > p->layout->lineCount())
        return 0;
    return p->layout->lineAt(line - 1).naturalTextRect().bottom();
}

// The toolkit's box scrolls by whole pixels and keeps the fraction left over: where its text lies depends
// on the way it came. The same steps here, so that the text lies on the same pixels.
void HexBox::setTop(int top) const
{
    if (top == m_top)
        return;
    const Paragraph *from = paragraphOfLine(m_top);
    const Paragraph *to = paragraphOfLine(top);
    const qreal paragraphs = from && to ? to->top - from->top : 0.0;
    const qreal realDy = -paragraphs + offsetOfTopLine(m_top) + m_fracture - offsetOfTopLine(top);
    const int dy = static_cast<int>(realDy);
    m_top = top;
    m_fracture = isVisible() && dy != 0 ? realDy - dy : 0.0;
    viewport()->update();
}

// Where the text's own coordinates start in the viewport.
QPointF HexBox::drawOffset() const
{
    const Paragraph *top = paragraphOfLine(m_top);
    return {0, -(offsetOfTopLine(m_top) + m_fracture) - (top ? top->top : 0.0)};
}

const HexBox::Paragraph *HexBox::paragraphAt(int position) const
{
    ensureLayout();
    const Paragraph *found = m_paragraphs.empty() ? nullptr : &m_paragraphs.front();
    for (const Paragraph &p : m_paragraphs)
        if (p.start <= position)
            found = &p;
    return found;
}

QTextLine HexBox::lineAt(int position, const Paragraph **paragraph) const
{
    const Paragraph *p = paragraphAt(position);
    if (!p)
        return {};
    if (paragraph)
        *paragraph = p;
    QTextLine line = p->layout->lineForTextPosition(position - p->start);
    if (!line.isValid() && p->layout->lineCount() > 0)
        line = p->layout->lineAt(p->layout->lineCount() - 1);
    return line;
}

int HexBox::lineIndexOf(int position) const
{
    const Paragraph *p = nullptr;
    const QTextLine line = lineAt(position, &p);
    return p && line.isValid() ? p->firstLine + line.lineNumber() : 0;
}

int HexBox::lineStartOf(int position) const
{
    const Paragraph *p = nullptr;
    const QTextLine line = lineAt(position, &p);
    return p && line.isValid() ? p->start + line.textStart() : 0;
}

QRect HexBox::characterRect(int position) const
{
    const Paragraph *p = nullptr;
    const QTextLine line = lineAt(position, &p);
    if (!p || !line.isValid())
        return {};
    const QPointF offset = drawOffset() + QPointF(0, p->top);
    const int inParagraph = position - p->start;
    const qreal x = line.cursorToX(inParagraph);
    const qreal next = inParagraph < line.textStart() + line.textLength() ? line.cursorToX(inParagraph + 1) : x;
    return QRectF(offset.x() + x, offset.y() + line.y(), std::max(next - x, 1.0), line.height()).toAlignedRect();
}

QRect HexBox::cursorRect() const
{
    QRect r = characterRect(m_cursor);
    r.setWidth(kCaretWidth);
    return r.adjusted(-1, 0, 1, 0);
}

int HexBox::positionAt(const QPoint &point) const
{
    ensureLayout();
    if (m_paragraphs.empty())
        return 0;
    const QPointF inText = QPointF(point) - drawOffset();
    const Paragraph *p = &m_paragraphs.front();
    for (const Paragraph &candidate : m_paragraphs)
        if (candidate.top <= inText.y())
            p = &candidate;
    const QTextLayout *layout = p->layout.get();
    const qreal y = inText.y() - p->top;
    int position = 0;
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        const QRectF r = line.naturalTextRect();
        if (r.top() > y) {
            position = std::min(position, line.textStart());
        } else if (r.bottom() <= y) {
            position = std::max(position, line.textStart() + line.textLength());
        } else {
            position = line.xToCursor(inText.x(), QTextLine::CursorBetweenCharacters);
            break;
        }
    }
    return std::clamp(p->start + position, 0, static_cast<int>(m_text.size()));
}

// --- Drawing ------------------------------------------------------------------------------------------------

bool HexBox::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Paint)
        ensureLayout();
    return QAbstractScrollArea::viewportEvent(event);
}

HexBox::TextLook HexBox::lookNow() const
{
    TextLook look;
    look.text = m_text;
    look.top = m_top;
    look.fracture = m_fracture;
    look.selectionStart = std::min(m_cursor, m_anchor);
    look.selectionEnd = std::max(m_cursor, m_anchor);
    look.caret = m_caretOn && hasFocus() && isEnabled() ? m_cursor : -1;
    look.focused = hasFocus();
    look.palette = palette().cacheKey();
    look.group = palette().currentColorGroup();
    look.font = m_fontGeneration;
    return look;
}

// The text area is drawn from a picture of its whole look, ground included, made the first time the look is
// shown: a look that comes back costs a copy of its pixels.
void HexBox::paintEvent(QPaintEvent *event)
{
    QWidget *area = viewport();
    const QPixmap &picture =
        m_looks.picture(lookNow(), area->size(), area->devicePixelRatioF(),
                        area->palette().color(area->backgroundRole()), [&](QPainter &drawing) {
                            drawing.fillRect(area->rect(), area->palette().brush(area->backgroundRole()));
                            drawText(drawing, area->rect());
                        });
    QPainter painter(area);
    painter.setClipRegion(event->region());
    painter.drawPixmap(0, 0, picture);
}

void HexBox::drawText(QPainter &painter, QRect exposed) const
{
    const QPointF offset = drawOffset();
    const QRect box = viewport()->rect();
    // The right margin stays clean, as in the toolkit's box.
    exposed.setRight(std::min(exposed.right(), static_cast<int>(offset.x() + box.width() - kMargin + kCaretWidth)));
    painter.setClipRect(exposed);
    painter.setBrushOrigin(offset);
    painter.setPen(palette().text().color());

    QList<QTextLayout::FormatRange> selections;
    const int selectionStart = std::min(m_cursor, m_anchor);
    const int selectionEnd = std::max(m_cursor, m_anchor);
    const bool caret = m_caretOn && hasFocus() && isEnabled();
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;

    for (const Paragraph &p : m_paragraphs) {
        const QPointF at = offset + QPointF(0, p.top);
        const QRectF bounds = p.layout->boundingRect().translated(at);
        if (bounds.top() > box.height())
            break;
        if (bounds.bottom() < exposed.top() || bounds.top() > exposed.bottom())
            continue;
        selections.clear();
        const int length = static_cast<int>(p.layout->text().size()) + 1; // with its paragraph separator
        if (selectionEnd > selectionStart && selectionStart - p.start < length && selectionEnd - p.start > 0) {
            QTextLayout::FormatRange range;
            range.start = selectionStart - p.start;
            range.length = selectionEnd - selectionStart;
            range.format.setBackground(palette().brush(group, QPalette::Highlight));
            range.format.setForeground(palette().brush(group, QPalette::HighlightedText));
            selections.append(range);
        }
        p.layout->draw(&painter, at, selections, exposed);
        if (caret && m_cursor >= p.start && m_cursor < p.start + length)
            p.layout->drawCursor(&painter, at, m_cursor - p.start, kCaretWidth);
    }
}

void HexBox::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (!m_inLayout) {
        m_layoutDirty = true;
        ensureLayout();
    }
}

void HexBox::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    m_layoutDirty = true;
    ensureLayout();
}

void HexBox::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) {
        ++m_fontGeneration;
        m_shapeDirty = m_layoutDirty = true;
        m_kept.clear();
        m_keptText.clear();
        ensureLayout();
        viewport()->update();
    } else if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange) {
        viewport()->update();
    }
}

void HexBox::scrollContentsBy(int, int)
{
    setTop(verticalScrollBar()->value());
}

QSize HexBox::sizeHint() const
{
    return {256, 192};
}

QSize HexBox::minimumSizeHint() const
{
    return QAbstractScrollArea::minimumSizeHint();
}

// --- Caret and selection ------------------------------------------------------------------------------------

void HexBox::updateCaret()
{
    viewport()->update(cursorRect());
}

void HexBox::restartBlinking()
{
    m_blink.stop();
    if (!hasFocus()) {
        m_caretOn = false;
        return;
    }
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (flash >= 2)
        m_blink.start(flash / 2, this);
    m_caretOn = true;
}

void HexBox::moveCursor(int position, bool keepAnchor)
{
    const int size = static_cast<int>(m_text.size());
    position = std::clamp(position, 0, size);
    const bool hadSelection = hasSelectedText();
    const int oldFrom = std::min(m_cursor, m_anchor);
    const int oldTo = std::max(m_cursor, m_anchor);
    const bool moved = position != m_cursor;
    updateCaret();
    m_cursor = position;
    if (!keepAnchor)
        m_anchor = position;
    restartBlinking();
    updateCaret();
    if (hadSelection || hasSelectedText()) {
        // The lines between the old and new ends of the selection change colour.
        const int from = std::min({oldFrom, m_cursor, m_anchor});
        const int to = std::max({oldTo, m_cursor, m_anchor});
        const QRect first = characterRect(from);
        const QRect last = characterRect(to);
        viewport()->update(QRect(0, first.top(), viewport()->width(), last.bottom() - first.top() + 1));
        emit selectionChanged();
    }
    if (moved) {
        m_lastEdit = EditKind::Other;
        m_pageYValid = false;
        if (QAccessible::isActive()) {
            QAccessibleTextCursorEvent accessible(this, m_cursor);
            QAccessible::updateAccessibility(&accessible);
        }
        emit cursorPositionChanged();
    }
}

void HexBox::ensureCursorVisible()
{
    if (!isVisible())
        return;
    ensureLayout();
    const Paragraph *p = nullptr;
    const QTextLine line = lineAt(m_cursor, &p);
    const Paragraph *top = paragraphOfLine(m_top);
    if (!p || !top || !line.isValid())
        return;
    // In the coordinates of the top line's paragraph, as the toolkit's box reckons.
    const qreal height = viewport()->height();
    const qreal visibleTop = offsetOfTopLine(m_top) + m_fracture;
    const QRectF lineRect = line.naturalTextRect().translated(0, p->top - top->top);
    if (lineRect.bottom() >= visibleTop + height) {
        const qreal bottom = p->top + line.naturalTextRect().bottom();
        const qreal firstOffset = -kMargin; // of the first paragraph's first line
        int newTop = 0;
        const int last = p->firstLine + line.lineNumber();
        while (newTop < last) {
            const Paragraph *candidate = paragraphOfLine(newTop);
            const QTextLine l = candidate->layout->lineAt(newTop - candidate->firstLine);
            if (bottom - firstOffset - (candidate->top + l.naturalTextRect().top()) <= height)
                break;
            ++newTop;
        }
        verticalScrollBar()->setValue(newTop);
    } else if (lineRect.top() < visibleTop) {
        verticalScrollBar()->setValue(p->firstLine + line.lineNumber());
    }
}

void HexBox::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    restartBlinking();
    viewport()->update();
}

void HexBox::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    m_blink.stop();
    m_caretOn = false;
    viewport()->update();
}

void HexBox::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_blink.timerId()) {
        m_caretOn = !m_caretOn;
        updateCaret();
        return;
    }
    if (event->timerId() == m_tripleClick.timerId()) {
        m_tripleClick.stop();
        return;
    }
    QAbstractScrollArea::timerEvent(event);
}

bool HexBox::focusNextPrevChild(bool)
{
    // Tab is a character the box takes, as in the toolkit's editable box.
    return false;
}

// --- Editing ------------------------------------------------------------------------------------------------

void HexBox::recordUndo(EditKind kind)
{
    m_redo.clear();
    if (!(kind == EditKind::Typing && m_lastEdit == EditKind::Typing && !m_undo.empty()))
        m_undo.push_back({m_text, m_cursor, m_anchor});
    m_lastEdit = kind;
}

void HexBox::replaceSelection(const QString &text, EditKind kind)
{
    if (!hasSelectedText() && text.isEmpty())
        return;
    const QString old = m_text;
    const EditKind keep = kind;
    recordUndo(kind);
    const int from = std::min(m_cursor, m_anchor);
    m_text.replace(from, std::abs(m_cursor - m_anchor), text);
    m_cursor = m_anchor = from + static_cast<int>(text.size());
    textEdited();
    notifyAccessible(old);
    m_lastEdit = keep;
}

void HexBox::deleteRange(int from, int to)
{
    from = std::clamp(from, 0, static_cast<int>(m_text.size()));
    to = std::clamp(to, 0, static_cast<int>(m_text.size()));
    if (from == to)
        return;
    m_anchor = std::min(from, to);
    m_cursor = std::max(from, to);
    removeSelection();
}

void HexBox::textEdited()
{
    m_shapeDirty = m_layoutDirty = true;
    m_desiredX = -1;
    ensureLayout();
    ensureCursorVisible();
    restartBlinking();
    viewport()->update();
    emit textChanged();
    emit cursorPositionChanged();
}

void HexBox::undo()
{
    stepHistory(m_undo, m_redo);
}

void HexBox::redo()
{
    stepHistory(m_redo, m_undo);
}

void HexBox::stepHistory(std::vector<Snapshot> &from, std::vector<Snapshot> &to)
{
    if (from.empty())
        return;
    const QString old = m_text;
    to.push_back({m_text, m_cursor, m_anchor});
    const Snapshot next = from.back();
    from.pop_back();
    m_text = next.text;
    m_cursor = next.cursor;
    m_anchor = next.anchor;
    m_lastEdit = EditKind::Other;
    textEdited();
    notifyAccessible(old);
}

void HexBox::copy()
{
    if (hasSelectedText())
        QGuiApplication::clipboard()->setText(selectedText());
}

void HexBox::cut()
{
    if (!hasSelectedText())
        return;
    copy();
    removeSelection();
}

void HexBox::paste()
{
    QString text = QGuiApplication::clipboard()->text();
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    if (!text.isEmpty())
        replaceSelection(text, EditKind::Other);
}

void HexBox::notifyAccessible(const QString &oldText) const
{
    if (!QAccessible::isActive())
        return;
    QAccessibleTextUpdateEvent update(const_cast<HexBox *>(this), 0, oldText, m_text);
    update.setCursorPosition(m_cursor);
    QAccessible::updateAccessibility(&update);
}

namespace {

// The characters the toolkit's text cursor treats as words of their own.
bool isWordSeparator(QChar c)
{
    return QStringView(u".,?!@#$:;-<>[](){}=/+%&^*'\"`~|\\").contains(c);
}

} // namespace

int HexBox::paragraphStartOf(int position) const
{
    const qsizetype before = position > 0 ? m_text.lastIndexOf(u'\n', position - 1) : -1;
    return static_cast<int>(before + 1);
}

int HexBox::paragraphEndOf(int position) const
{
    const qsizetype after = m_text.indexOf(u'\n', position);
    return static_cast<int>(after < 0 ? m_text.size() : after);
}

int HexBox::nextWordStart(int position) const
{
    const int end = paragraphEndOf(position);
    if (position >= end)
        return std::min(position + 1, static_cast<int>(m_text.size()));
    int p = position;
    if (isWordSeparator(m_text.at(p))) {
        ++p;
        while (p < end && isWordSeparator(m_text.at(p)))
            ++p;
    } else {
        while (p < end && !m_text.at(p).isSpace() && !isWordSeparator(m_text.at(p)))
            ++p;
    }
    while (p < end && m_text.at(p).isSpace())
        ++p;
    return p;
}

int HexBox::previousWordStart(int position) const
{
    const int start = paragraphStartOf(position);
    if (position <= start)
        return std::max(position - 1, 0);
    int p = position;
    while (p > start && m_text.at(p - 1).isSpace())
        --p;
    if (p > start && isWordSeparator(m_text.at(p - 1))) {
        while (p > start && isWordSeparator(m_text.at(p - 1)))
            --p;
    } else {
        while (p > start && !m_text.at(p - 1).isSpace() && !isWordSeparator(m_text.at(p - 1)))
            --p;
    }
    return p;
}

int HexBox::startOfWord(int position) const
{
    const int start = paragraphStartOf(position);
    const int end = paragraphEndOf(position);
    if (position == start)
        return position;
    if (position == end && (m_text.at(position - 1).isSpace() || isWordSeparator(m_text.at(position - 1))))
        return position;
    return std::max(previousWordStart(position < end ? position + 1 : position), start);
}

int HexBox::endOfWord(int position) const
{
    const int end = paragraphEndOf(position);
    if (position >= end)
        return position;
    int p = position;
    if (isWordSeparator(m_text.at(p))) {
        ++p;
        while (p < end && isWordSeparator(m_text.at(p)))
            ++p;
    } else {
        while (p < end && !m_text.at(p).isSpace() && !isWordSeparator(m_text.at(p)))
            ++p;
    }
    return p;
}

// The end of the visual line that holds position; a line that wraps at a space ends before it.
int HexBox::endOfLine(int position) const
{
    const Paragraph *p = nullptr;
    const QTextLine line = lineAt(position, &p);
    if (!p || !line.isValid())
        return position;
    int end = p->start + line.textStart() + line.textLength();
    end = std::min(end, paragraphEndOf(position));
    if (line.lineNumber() < p->layout->lineCount() - 1 && line.textLength() > 0 &&
        m_text.at(p->start + line.textStart() + line.textLength() - 1).isSpace())
        --end;
    return end;
}

// The position on the visual line `lines` above (negative: below), at the caret's remembered x.
int HexBox::positionOnLineAbove(int position, int lines) const
{
    const Paragraph *p = nullptr;
    const QTextLine line = lineAt(position, &p);
    if (!p || !line.isValid())
        return position;
    const qreal x = m_desiredX >= 0 ? m_desiredX : line.cursorToX(position - p->start);
    const int target = p->firstLine + line.lineNumber() - lines;
    if (target < 0)
        return 0;
    if (target >= lineCount())
        return static_cast<int>(m_text.size());
    const Paragraph *tp = nullptr;
    const QTextLine to = visualLine(target, &tp);
    if (!tp || !to.isValid())
        return position;
    int at = to.xToCursor(x);
    // A wrapped line ends before the space it broke at, so the caret stays on that line.
    if (to.lineNumber() < tp->layout->lineCount() - 1 && at >= to.textStart() + to.textLength())
        at = to.textStart() + to.textLength() - 1;
    return tp->start + at;
}

// A page down or up as the toolkit's box does it: the box scrolls to the first line not wholly shown (down)
// or by a box's height (up), and the caret follows by lines until it is as far from the top as it was.
void HexBox::pageUpDown(bool down, bool select)
{
    ensureCursorVisible();
    const auto lineTop = [this](int position) {
        const Paragraph *p = nullptr;
        const QTextLine line = lineAt(position, &p);
        const Paragraph *top = paragraphOfLine(m_top);
        return p && top && line.isValid() ? p->top - top->top + line.y() : 0.0;
    };
    const auto verticalOffset = [this] { return offsetOfTopLine(m_top) + m_fracture; };
    if (!m_pageYValid)
        m_pageY = lineTop(m_cursor) - verticalOffset();
    qreal lastY = m_pageY;
    const qreal height = viewport()->height();
    const Paragraph *top = paragraphOfLine(m_top);
    if (!top)
        return;
    if (down) {
        const qreal visibleBottom = verticalOffset() + height;
        qreal h = 0;
        const Paragraph *block = top;
        bool atEnd = false;
        const auto blockHeight = [this](const Paragraph *p) {
            return p->layout->boundingRect().bottom() + (p == &m_paragraphs.back() ? kMargin : 0.0);
        };
        while (h + blockHeight(block) <= visibleBottom) {
            if (block == &m_paragraphs.back()) {
                atEnd = true;
                lastY = visibleBottom;
                break;
            }
            h += blockHeight(block);
            ++block;
        }
        if (!atEnd) {
            int line = 0;
            const qreal diff = visibleBottom - h;
            while (line < block->layout->lineCount() - 1 &&
                   block->layout->lineAt(line).naturalTextRect().bottom() <= diff)
                ++line;
            verticalScrollBar()->setValue(block->firstLine + line);
        }
    } else {
        const qreal visibleTop = verticalOffset() - height;
        const Paragraph *block = top;
        qreal h = 0;
        while (h >= visibleTop) {
            if (block == &m_paragraphs.front()) {
                if (m_top == 0)
                    lastY = 0;
                break;
            }
            --block;
            h -= block->layout->boundingRect().bottom();
        }
        int line = 0;
        const qreal diff = visibleTop - h;
        const int count = block->layout->lineCount();
        while (line < count && block->layout->lineAt(line).naturalTextRect().top() < diff)
            ++line;
        if (line == count) {
            if (block != &m_paragraphs.back() && block + 1 != top) {
                ++block;
                line = 0;
            } else {
                --line;
            }
        }
        verticalScrollBar()->setValue(block->firstLine + line);
    }
    lastY += verticalOffset();
    int position = m_cursor;
    const qreal x = m_desiredX;
    for (;;) {
        const int next = positionOnLineAbove(position, down ? -1 : 1);
        if (lineIndexOf(next) == lineIndexOf(position))
            break;
        position = next;
        if (down ? lineTop(position) >= lastY : lineTop(position) <= lastY)
            break;
    }
    moveCursor(position, select);
    m_desiredX = x;
    ensureCursorVisible();
    m_pageYValid = true;
}

void HexBox::keyPressEvent(QKeyEvent *event)
{
    const int size = static_cast<int>(m_text.size());
    const auto go = [this](int position, bool select) {
        moveCursor(position, select);
        ensureCursorVisible();
    };
    const auto vertical = [this, &go](int lines, bool select) {
        const Paragraph *p = nullptr;
        const QTextLine line = lineAt(m_cursor, &p);
        const qreal x = p && line.isValid() ? line.cursorToX(m_cursor - p->start) : 0;
        const qreal keep = m_desiredX >= 0 ? m_desiredX : x;
        go(positionOnLineAbove(m_cursor, lines), select);
        m_desiredX = keep;
    };
    const int endOfLine = HexBox::endOfLine(m_cursor);

    struct Move {
        QKeySequence::StandardKey key;
        bool select;
    };
    if (event->matches(QKeySequence::SelectAll)) {
        // As in the toolkit's box: the text is selected where it stands, without scrolling to its end.
        m_anchor = 0;
        moveCursor(size, true);
    } else if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::Cut)) {
        cut();
    } else if (event->matches(QKeySequence::Paste)) {
        paste();
    } else if (event->matches(QKeySequence::Undo)) {
        undo();
    } else if (event->matches(QKeySequence::Redo)) {
        redo();
    } else if (event->matches(QKeySequence::MoveToNextChar) || event->matches(QKeySequence::SelectNextChar)) {
        const bool select = event->matches(QKeySequence::SelectNextChar);
        go(!select && hasSelectedText() ? std::max(m_cursor, m_anchor) : m_cursor + 1, select);
    } else if (event->matches(QKeySequence::MoveToPreviousChar) || event->matches(QKeySequence::SelectPreviousChar)) {
        const bool select = event->matches(QKeySequence::SelectPreviousChar);
        go(!select && hasSelectedText() ? std::min(m_cursor, m_anchor) : m_cursor - 1, select);
    } else if (event->matches(QKeySequence::MoveToNextWord) || event->matches(QKeySequence::SelectNextWord)) {
        go(nextWordStart(m_cursor), event->matches(QKeySequence::SelectNextWord));
    } else if (event->matches(QKeySequence::MoveToPreviousWord) || event->matches(QKeySequence::SelectPreviousWord)) {
        go(previousWordStart(m_cursor), event->matches(QKeySequence::SelectPreviousWord));
    } else if (event->matches(QKeySequence::MoveToNextLine) || event->matches(QKeySequence::SelectNextLine)) {
        vertical(-1, event->matches(QKeySequence::SelectNextLine));
    } else if (event->matches(QKeySequence::MoveToPreviousLine) || event->matches(QKeySequence::SelectPreviousLine)) {
        vertical(1, event->matches(QKeySequence::SelectPreviousLine));
    } else if (event->matches(QKeySequence::MoveToNextPage) || event->matches(QKeySequence::SelectNextPage)) {
        pageUpDown(true, event->matches(QKeySequence::SelectNextPage));
    } else if (event->matches(QKeySequence::MoveToPreviousPage) || event->matches(QKeySequence::SelectPreviousPage)) {
        pageUpDown(false, event->matches(QKeySequence::SelectPreviousPage));
    } else if (event->matches(QKeySequence::MoveToStartOfLine) || event->matches(QKeySequence::SelectStartOfLine) ||
               event->matches(QKeySequence::MoveToStartOfBlock) || event->matches(QKeySequence::SelectStartOfBlock)) {
        go(lineStartOf(m_cursor),
           event->matches(QKeySequence::SelectStartOfLine) || event->matches(QKeySequence::SelectStartOfBlock));
    } else if (event->matches(QKeySequence::MoveToEndOfLine) || event->matches(QKeySequence::SelectEndOfLine) ||
               event->matches(QKeySequence::MoveToEndOfBlock) || event->matches(QKeySequence::SelectEndOfBlock)) {
        go(endOfLine, event->matches(QKeySequence::SelectEndOfLine) || event->matches(QKeySequence::SelectEndOfBlock));
    } else if (event->matches(QKeySequence::MoveToStartOfDocument) ||
               event->matches(QKeySequence::SelectStartOfDocument)) {
        go(0, event->matches(QKeySequence::SelectStartOfDocument));
    } else if (event->matches(QKeySequence::MoveToEndOfDocument) || event->matches(QKeySequence::SelectEndOfDocument)) {
        go(size, event->matches(QKeySequence::SelectEndOfDocument));
    } else if (event->matches(QKeySequence::Delete)) {
        if (hasSelectedText())
            removeSelection();
        else
            deleteRange(m_cursor, m_cursor + 1);
    } else if (event->matches(QKeySequence::DeleteEndOfWord)) {
        deleteRange(m_cursor, hasSelectedText() ? m_anchor : nextWordStart(m_cursor));
    } else if (event->matches(QKeySequence::DeleteStartOfWord)) {
        deleteRange(m_cursor, hasSelectedText() ? m_anchor : previousWordStart(m_cursor));
    } else if (event->matches(QKeySequence::DeleteEndOfLine)) {
        deleteRange(m_cursor, hasSelectedText() ? m_anchor : std::max(endOfLine, m_cursor + 1));
    } else if (event->matches(QKeySequence::InsertParagraphSeparator) ||
               event->matches(QKeySequence::InsertLineSeparator)) {
        replaceSelection(QStringLiteral("\n"), EditKind::Other);
    } else if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier)) {
        if (hasSelectedText())
            removeSelection();
        else
            deleteRange(m_cursor - 1, m_cursor);
    } else if (!event->text().isEmpty() && (event->text().at(0).isPrint() || event->text().at(0) == u'\t') &&
               !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        replaceSelection(event->text(), EditKind::Typing);
    } else {
        event->ignore();
        return;
    }
    event->accept();
    if (!(event->matches(QKeySequence::MoveToNextLine) || event->matches(QKeySequence::SelectNextLine) ||
          event->matches(QKeySequence::MoveToPreviousLine) || event->matches(QKeySequence::SelectPreviousLine) ||
          event->matches(QKeySequence::MoveToNextPage) || event->matches(QKeySequence::SelectNextPage) ||
          event->matches(QKeySequence::MoveToPreviousPage) || event->matches(QKeySequence::SelectPreviousPage)))
        m_desiredX = -1;
}

void HexBox::inputMethodEvent(QInputMethodEvent *event)
{
    if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
        if (event->replacementLength() > 0) {
            m_anchor = std::clamp(m_cursor + event->replacementStart(), 0, static_cast<int>(m_text.size()));
            m_cursor = std::clamp(m_anchor + event->replacementLength(), 0, static_cast<int>(m_text.size()));
        }
        replaceSelection(event->commitString(), EditKind::Typing);
    }
    event->accept();
}

QVariant HexBox::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return isEnabled();
    case Qt::ImCursorRectangle:
        return QRect(viewport()->mapTo(this, cursorRect().topLeft()), cursorRect().size());
    case Qt::ImAnchorRectangle: {
        const QRect r = characterRect(m_anchor);
        return QRect(viewport()->mapTo(this, r.topLeft()), QSize(1, r.height()));
    }
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return m_cursor;
    case Qt::ImAnchorPosition:
        return m_anchor;
    case Qt::ImSurroundingText:
        return m_text;
    case Qt::ImCurrentSelection:
        return selectedText();
    case Qt::ImReadOnly:
        return false;
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// --- Mouse --------------------------------------------------------------------------------------------------

void HexBox::mousePressEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint(); // the viewport's own coordinates
    if (event->button() == Qt::LeftButton) {
        if (m_tripleClick.isActive() &&
            (at - m_tripleClickPoint).manhattanLength() < QApplication::startDragDistance()) {
            // A third click selects the whole line the toolkit's box calls a block.
            m_tripleClick.stop();
            const int start = static_cast<int>(m_text.lastIndexOf(u'\n', std::max(m_cursor - 1, 0)));
            const int end = static_cast<int>(m_text.indexOf(u'\n', m_cursor));
            m_anchor = m_cursor == 0 || start < 0 ? 0 : start + 1;
            moveCursor(end < 0 ? static_cast<int>(m_text.size()) : end, true);
        } else {
            moveCursor(positionAt(at), event->modifiers() & Qt::ShiftModifier);
        }
        ensureCursorVisible();
        m_selecting = true;
        event->accept();
        return;
    }
    if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        moveCursor(positionAt(at), false);
        QString text = QGuiApplication::clipboard()->text(QClipboard::Selection);
        if (!text.isEmpty())
            replaceSelection(text, EditKind::Other);
        event->accept();
        return;
    }
    event->ignore();
}

void HexBox::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selecting || !(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    const QPoint at = event->position().toPoint(); // the viewport's own coordinates
    moveCursor(positionAt(at), true);
    // Inside the box the text stays where it is; dragged past its edge, the box follows the caret.
    if (!viewport()->rect().contains(at))
        ensureCursorVisible();
    event->accept();
}

void HexBox::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_selecting = false;
        if (hasSelectedText() && QGuiApplication::clipboard()->supportsSelection())
            QGuiApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
        event->accept();
        return;
    }
    event->ignore();
}

void HexBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPoint at = event->position().toPoint(); // the viewport's own coordinates
    const int start = startOfWord(positionAt(at));
    m_anchor = start;
    moveCursor(endOfWord(start), true);
    m_selecting = true;
    m_tripleClick.start(QApplication::doubleClickInterval(), this);
    m_tripleClickPoint = at;
    event->accept();
}

namespace {

// The toolkit's own menu entries, in its own words: its catalogue translates them, as it does for its boxes.
QString toolkitText(const char *text)
{
    return QCoreApplication::translate(kToolkitTextContext, text);
}

} // namespace

QMenu *HexBox::createContextMenu()
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("qt_edit_menu"));
    const auto add = [menu](const char *caption, QKeySequence::StandardKey key, bool enabled, auto slot) {
        QAction *action = menu->addAction(toolkitText(caption), slot);
        action->setShortcut(QKeySequence(key));
        action->setEnabled(enabled);
    };
    add(kMenuTexts[0], QKeySequence::Undo, isUndoAvailable(), [this] { undo(); });
    add(kMenuTexts[1], QKeySequence::Redo, isRedoAvailable(), [this] { redo(); });
    menu->addSeparator();
    add(kMenuTexts[2], QKeySequence::Cut, hasSelectedText(), [this] { cut(); });
    add(kMenuTexts[3], QKeySequence::Copy, hasSelectedText(), [this] { copy(); });
    add(kMenuTexts[4], QKeySequence::Paste, !QGuiApplication::clipboard()->text().isEmpty(), [this] { paste(); });
    add(kMenuTexts[5], QKeySequence::UnknownKey, hasSelectedText(), [this] { removeSelection(); });
    menu->addSeparator();
    add(kMenuTexts[6], QKeySequence::SelectAll, !m_text.isEmpty(), [this] { selectAll(); });
    return menu;
}

void HexBox::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
