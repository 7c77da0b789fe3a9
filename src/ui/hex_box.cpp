#include "ui/hex_box.h"

#include <QFontMetricsF>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QString>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace {

// What the bounds below leave out (a pixel of kerning beside a space where a line breaks, the caret's
// width): the quick way is taken only when the text needs the bar by more than this.
constexpr qreal kSlackPixels = 4.0;

// A hex text is one paragraph of words split by single spaces, in one face, so all its lines are as high,
// and a line of width w holds at most w of text and the one space it breaks at. A text of advance a then
// takes at least (a - space) / (w + space) lines: more than the box shows means the bar at that width.
bool takesMoreLinesThanShown(const QPlainTextEdit *box, qreal advance, qreal space, int viewportWidth, int shown)
{
    const qreal lineWidth = viewportWidth - 2 * box->document()->documentMargin();
    return lineWidth > 0 && (advance - space - kSlackPixels) / (lineWidth + space) > shown;
}

// The lines the box shows: its viewport's height over the height of a line, as the toolkit counts them.
int linesShown(const QPlainTextEdit *box)
{
    const qreal line = QFontMetricsF(box->font()).lineSpacing();
    return line > 0 ? static_cast<int>((box->viewport()->height() - 2 * box->document()->documentMargin()) / line) : 0;
}

// Before any layout: the least advance the text can have, each byte's digits at the narrowest hex digit.
bool surelyNeedsBar(const QPlainTextEdit *box, const QString &text, int viewportWidth)
{
    const QFontMetricsF metrics(box->font());
    qreal narrowest = metrics.horizontalAdvance(QLatin1Char('0'));
    for (const QChar digit : QStringLiteral("123456789ABCDEF"))
        narrowest = std::min(narrowest, metrics.horizontalAdvance(digit));
    const qreal space = metrics.horizontalAdvance(QLatin1Char(' '));
    const auto spaces = text.count(QLatin1Char(' '));
    const qreal advance = static_cast<qreal>(text.size() - spaces) * narrowest + static_cast<qreal>(spaces) * space;
    return takesMoreLinesThanShown(box, advance, space, viewportWidth, linesShown(box));
}

// After the layout beside the bar: the text's own advance, line by line.
bool laidOutTextNeedsBar(const QPlainTextEdit *box, int viewportWidth)
{
    const QTextDocument *document = box->document();
    if (document->blockCount() != 1 || box->verticalScrollBar()->maximum() <= 0)
        return false;
    const QTextLayout *layout = document->firstBlock().layout();
    const qreal space = QFontMetricsF(box->font()).horizontalAdvance(QLatin1Char(' '));
    qreal advance = 0;
    for (int line = 0; line < layout->lineCount(); ++line)
        advance += layout->lineAt(line).naturalTextWidth() + space; // each line breaks at one space
    const int shown = document->lineCount() - box->verticalScrollBar()->maximum();
    return takesMoreLinesThanShown(box, advance, space, viewportWidth, shown);
}

bool isHexText(const QString &text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c == u' ' || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
    }) && !text.contains(QLatin1String("  "));
}

} // namespace

void setHexText(QPlainTextEdit *box, const QString &text)
{
    const QWidget *barArea = box->verticalScrollBar()->parentWidget();
    const int fullWidth = box->viewport()->width();
    const bool quick = box->isVisible() && box->verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded && barArea &&
                       barArea != box && !barArea->isVisible() && box->document()->isEmpty() && isHexText(text) &&
                       surelyNeedsBar(box, text, fullWidth);
    if (!quick) {
        box->setPlainText(text);
        return;
    }
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setPlainText(text);
    const bool needsBar = laidOutTextNeedsBar(box, fullWidth);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    if (!needsBar) {
        // Not sure after all: the toolkit's own way, from the empty box.
        box->setPlainText(QString());
        box->setPlainText(text);
    }
}

void clearHexText(QPlainTextEdit *box)
{
    box->setPlainText(QString());
    const QWidget *barArea = box->verticalScrollBar()->parentWidget();
    if (box->verticalScrollBarPolicy() != Qt::ScrollBarAsNeeded || !barArea || barArea == box || !barArea->isVisible())
        return;
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}
