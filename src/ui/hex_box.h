#pragma once

class QPlainTextEdit;
class QString;

// Gives a hex box (txtCommand, txtState) a new text, leaving it exactly as QPlainTextEdit::setPlainText
// does: same lines, scroll bar, caret and scrolling. What differs is the way there. A read's reply comes into
// a box the read's click emptied, so its scroll bar is hidden; the toolkit would lay the text out at the full
// width, find that it needs the bar, show it and lay the text out again at the narrower width. When the text
// is sure to need the bar even at the full width, the bar is put in first and the text laid out once.
void setHexText(QPlainTextEdit *box, const QString &text);
