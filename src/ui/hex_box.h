#pragma once

class QPlainTextEdit;
class QString;

// Gives a hex box (txtCommand, txtState) a new text, leaving it exactly as QPlainTextEdit::setPlainText
// does: same lines, scroll bar, caret and scrolling. What differs is the way there. A read's reply comes into
// a box the read's click emptied, so its scroll bar is hidden; the toolkit would lay the text out at the full
// width, find that it needs the bar, show it and lay the text out again at the narrower width. When the text
// is sure to need the bar even at the full width, the bar is put in first and the text laid out once.
void setHexText(QPlainTextEdit *box, const QString &text);

// Empties a hex box, leaving it as setPlainText(QString()) does once the event loop has run. The toolkit
// hides a scroll bar the empty box no longer needs only on the loop's next pass, after the window has been
// painted once with it; here it goes at once, and the box is painted once.
void clearHexText(QPlainTextEdit *box);
