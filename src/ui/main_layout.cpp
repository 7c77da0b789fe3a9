#include "ui/main_layout.h"

#include "ui/hex_box.h"
#include "ui/lamp_pictures.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace {

// The window's texts in the language installed at start; with no translation installed, the Chinese itself.
struct Caption {
    Q_DECLARE_TR_FUNCTIONS(frmMain)
};

const QColor kLightGrey(224, 224, 224);
const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);

// The window's client area in twips.
constexpr int kClientWidth = 9225;
constexpr int kClientHeight = 7230;

enum class Ground { LightGrey, Transparent };

QString indexedName(const char *name, int index)
{
    return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(index);
}

template <typename Widget>
Widget *create(QWidget *parent, const QString &name, int left, int top, int width, int height)
{
    auto *widget = new Widget(parent);
    widget->setObjectName(name);
    widget->setStyle(parent->window()->style());
    widget->setGeometry(twips(left), twips(top), twips(width), twips(height));
    // The size is fixed as well: a control whose text changes (the counts, at every read) then asks its
    // container for no new layout.
    widget->setFixedSize(widget->size());
    return widget;
}

void paintGround(QWidget *widget, Ground ground)
{
    if (ground == Ground::Transparent) {
        widget->setAutoFillBackground(false);
        return;
    }
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, kLightGrey);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

struct LabelLook {
    Ground ground = Ground::LightGrey;
    QColor text; // invalid: the toolkit's default
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

template <typename Label = QLabel>
Label *label(QWidget *parent, const QString &name, const QString &caption, int left, int top, int width, int height,
             const LabelLook &look = {})
{
    auto *result = create<Label>(parent, name, left, top, width, height);
    result->setText(caption);
    result->setAlignment(look.alignment);
    paintGround(result, look.ground);
    if (look.text.isValid())
        setTextColour(result, look.text);
    return result;
}

enum class Align { Left, Centre };

QLineEdit *textBox(QWidget *parent, const QString &name, const QString &text, const QString &labelledBy, int left,
                   int top, int width, int height, Align align = Align::Left)
{
    auto *box = create<QLineEdit>(parent, name, left, top, width, height);
    box->setText(text);
    box->setAlignment(align == Align::Centre ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    box->setAccessibleName(labelledBy);
    return box;
}

// The controls a tick or a reply rewrites draw their frame and ground over every pixel they own: the group
// box behind them need not be painted again on every read. A text area's viewport fills its own ground and so counts
// as opaque already; marking it would drop that fill.
void paintsAllOfItself(QWidget *box)
{
    box->setAttribute(Qt::WA_OpaquePaintEvent);
}

// The counts change on every read and are drawn anew each time, and the shaping pass was most of that work.
// They only ever hold digits, which take the same glyphs and places without it. (Not the boxes: the
// window's face kerns some pairs of letters, such as A to F in the hex boxes, and a technician may type any.)
void drawsTextUnshaped(QWidget *widget)
{
    QFont unshaped; // only the strategy is set: face and size still come from the window
    unshaped.setStyleStrategy(QFont::PreferNoShaping);
    widget->setFont(unshaped);
}

HexBox *multiLineBox(QWidget *parent, const QString &name, const QString &labelledBy, int left, int top, int width,
                     int height)
{
    auto *box = create<HexBox>(parent, name, left, top, width, height);
    box->setAccessibleName(labelledBy);
    paintsAllOfItself(box);
    // A style set on a widget does not reach its children: the scroll bars take the window's look explicitly.
    box->verticalScrollBar()->setStyle(box->style());
    box->horizontalScrollBar()->setStyle(box->style());
    return box;
}

QPushButton *button(QWidget *parent, const QString &name, const QString &caption, int left, int top, int width,
                    int height)
{
    auto *result = create<QPushButton>(parent, name, left, top, width, height);
    result->setText(caption);
    return result;
}

// A wheel notch over a closed list would choose the next entry, even without the focus: one stray scroll
// would drop the working port or change the rate. The open list is another widget and scrolls as usual.
class WheelChoosesNothing final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        return event->type() == QEvent::Wheel || QObject::eventFilter(watched, event);
    }
};

// An editable drop-down list whose field shows `text` with no entry chosen yet. Typed text is never added
// as an entry and the wheel chooses nothing: only choosing an entry in the open list, or with the arrow
// keys, changes a setting.
QComboBox *list(QWidget *parent, const QString &name, const QStringList &entries, const QString &text,
                const QString &labelledBy, int left, int top, int width, int height, const QVariantList &data = {})
{
    auto *combo = create<QComboBox>(parent, name, left, top, width, height);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    for (qsizetype entry = 0; entry < entries.size(); ++entry)
        combo->addItem(entries.at(entry), entry < data.size() ? data.at(entry) : QVariant());
    combo->setCurrentIndex(-1);
    combo->setEditText(text);
    // The fields are narrow: give the text the field's inner margins, and show the start of a text that
    // is still longer than the field.
    combo->lineEdit()->setTextMargins(-2, 0, -2, 0);
    combo->lineEdit()->setCursorPosition(0);
    combo->setAccessibleName(labelledBy);
    paintsAllOfItself(combo);
    combo->installEventFilter(new WheelChoosesNothing(combo));
    return combo;
}

QGroupBox *groupFrame(QWidget *parent, const QString &name, const QString &caption, int left, int top, int width,
                      int height)
{
    auto *frame = create<QGroupBox>(parent, name, left, top, width, height);
    frame->setTitle(caption);
    paintGround(frame, Ground::LightGrey);
    return frame;
}

// A straight stroke from the top right to the bottom left corner of its rectangle.
class SlantedLine final : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(QPen(palette().color(QPalette::WindowText), 1.0));
        painter.drawLine(width() - 1, 0, 0, height() - 1);
    }
};

QLabel *lamp(QWidget *picture, const char *name, LampColour colour, const QString &colourName, int width, int height)
{
    auto *image = create<QLabel>(picture, QLatin1String(name), 360, 0, width, height);
    // Each lamp is one opaque picture on the holder's ground: bringing one to the front, at every tick and
    // every reply, draws that lamp alone, not the holder and the lamps behind it.
    image->setPixmap(lampPicture(colour, picture->palette().color(QPalette::Window)));
    image->setScaledContents(true);
    paintsAllOfItself(image);
    image->setToolTip(Caption::tr("数据采集通讯状态指示"));
    image->setAccessibleName(Caption::tr("数据采集通讯状态指示"));
    // The three lie one over the other; a screen reader tells them apart by colour.
    image->setAccessibleDescription(colourName);
    return image;
}

void buildSerialFrame(QWidget *window, MainControls &c)
{
    c.Frame5 = groupFrame(window, QStringLiteral("Frame5"), Caption::tr("串口设置"), 120, 120, 2415, 7095);
    QWidget *f = c.Frame5;

    QStringList ports;
    for (int n = 1; n <= 25; ++n)
        ports << QStringLiteral("COM%1").arg(n);

    c.Label3 = label(f, QStringLiteral("Label3"), Caption::tr("串口号"), 360, 240, 1092, 252);
    c.Combo1 = list(f, QStringLiteral("Combo1"), ports, QStringLiteral("COM4"), c.Label3->text(), 1080, 240, 855, 300);
    c.Label5[2] = label(f, indexedName("Label5", 2), Caption::tr("波特率"), 360, 600, 612, 252);
    c.Combo2 = list(f, QStringLiteral("Combo2"), {QStringLiteral("9600"), QStringLiteral("19200")},
                    QStringLiteral("9600"), c.Label5[2]->text(), 1080, 600, 855, 300, {2400, 4800});
    c.Label5[0] = label(f, indexedName("Label5", 0), Caption::tr("校验位"), 360, 960, 612, 252);
    c.Combo3 = list(f, QStringLiteral("Combo3"), {Caption::tr("无校验")}, Caption::tr("无校验"), c.Label5[0]->text(),
                    1080, 960, 855, 300);
    c.Label5[1] = label(f, indexedName("Label5", 1), Caption::tr("数据位"), 360, 1320, 612, 252);
    c.Combo4 = list(f, QStringLiteral("Combo4"), {QStringLiteral("8")}, QStringLiteral("8"), c.Label5[1]->text(), 1080,
                    1320, 855, 300);
    c.Label5[3] = label(f, indexedName("Label5", 3), Caption::tr("停止位"), 360, 1680, 612, 252);
    c.Combo5 = list(f, QStringLiteral("Combo5"), {QStringLiteral("1")}, QStringLiteral("1"), c.Label5[3]->text(), 1080,
                    1680, 855, 300);

    c.Picture2 = create<QWidget>(f, QStringLiteral("Picture2"), 600, 2160, 900, 255);
    paintGround(c.Picture2, Ground::LightGrey);
    // Created green, yellow, red: the last one created lies in front, so the lamp starts red.
    c.imgConnected = lamp(c.Picture2, "imgConnected", LampColour::Green, Caption::tr("绿灯"), 240, 240);
    c.ImgYellow = lamp(c.Picture2, "ImgYellow", LampColour::Yellow, Caption::tr("黄灯"), 240, 240);
    c.imgNotConnected = lamp(c.Picture2, "imgNotConnected", LampColour::Red, Caption::tr("红灯"), 225, 240);

    c.cmdCom = button(f, QStringLiteral("cmdCom"), Caption::tr("打开串口"), 120, 2520, 975, 375);
    c.Command1 = button(f, QStringLiteral("Command1"), Caption::tr("关闭串口"), 1320, 2520, 975, 375);
    c.Label7 = label(f, QStringLiteral("Label7"), Caption::tr("串口发送数据"), 120, 3000, 1335, 255);
    c.txtCommand = multiLineBox(f, QStringLiteral("txtCommand"), c.Label7->text(), 120, 3360, 2175, 435);
    c.Label1[0] = label(f, indexedName("Label1", 0), Caption::tr("串口接收数据"), 120, 3840, 1335, 255);
    c.txtState = multiLineBox(f, QStringLiteral("txtState"), c.Label1[0]->text(), 120, 4080, 2175, 495);
    // Every read empties the reply box and the reply fills it again: with its bar always in place neither
    // lays the box out anew nor moves the text.
    c.txtState->setScrollBarKept(true);
    c.Label1[1] = label(f, indexedName("Label1", 1), Caption::tr("成功接收/循环 计数"), 120, 4680, 1935, 255);

    const LabelLook count{Ground::LightGrey, {}, Qt::AlignCenter};
    c.lblErrCounter = label(f, QStringLiteral("lblErrCounter"), QStringLiteral("0"), 120, 5040, 975, 255, count);
    // The stroke runs from (1200, 5040) down to (1080, 5280).
    c.Line1 = create<SlantedLine>(f, indexedName("Line1", 0), 1080, 5040, 120 + 15, 240 + 15);
    c.lblCounter = label(f, QStringLiteral("lblCounter"), QStringLiteral("0"), 1320, 5040, 975, 255, count);
    drawsTextUnshaped(c.lblErrCounter);
    drawsTextUnshaped(c.lblCounter);
    // A new count repaints the label's contents only: a pixel's margin at each side keeps the receive count's
    // repaint clear of the slanted line, whose lowest pixel lies in the label's last column, and the text
    // stays centred where it was.
    for (QLabel *shownCount : {c.lblErrCounter, c.lblCounter})
        shownCount->setContentsMargins(1, 0, 1, 0);

    c.Label1[2] = label(f, indexedName("Label1", 2), Caption::tr("适用产品型号"), 120, 5400, 1935, 255,
                        {Ground::LightGrey, kRed});
    c.Label1[3] = label(f, indexedName("Label1", 3), QStringLiteral("HT4730"), 120, 5640, 2055, 255);
    c.Label1[4] = label(f, indexedName("Label1", 4), QStringLiteral("HT4730K"), 120, 5880, 1575, 255);
    c.Label1[5] = label(f, indexedName("Label1", 5), QStringLiteral("HW4730"), 120, 6120, 1815, 255);
}

void buildModbusFrame(QWidget *window, MainControls &c)
{
    c.Frame10 = groupFrame(window, QStringLiteral("Frame10"), Caption::tr("MODBUS设置"), 2640, 120, 6375, 735);
    QWidget *f = c.Frame10;
    c.Label8[0] = label(f, indexedName("Label8", 0), Caption::tr("设备地址"), 120, 360, 855, 255);
    c.txtStationID = textBox(f, QStringLiteral("txtStationID"), QStringLiteral("2"), c.Label8[0]->text(), 840, 360, 495,
                             270, Align::Centre);
    c.Label8[3] = label(f, indexedName("Label8", 3), Caption::tr("功 能 码"), 1560, 360, 855, 255);
    c.txtFunID = textBox(f, QStringLiteral("txtFunID"), QStringLiteral("3"), c.Label8[3]->text(), 2280, 360, 495, 270,
                         Align::Centre);
    c.Label8[1] = label(f, indexedName("Label8", 1), Caption::tr("超始地址"), 2880, 360, 855, 255);
    c.txtStartID = textBox(f, QStringLiteral("txtStartID"), QStringLiteral("0"), c.Label8[1]->text(), 3600, 360, 495,
                           270, Align::Centre);
    c.Label8[2] = label(f, indexedName("Label8", 2), Caption::tr("数据长度"), 4320, 360, 735, 255);
    c.txtDataLength = textBox(f, QStringLiteral("txtDataLength"), QStringLiteral("10"), c.Label8[2]->text(), 5040, 360,
                              495, 270, Align::Centre);
}

// A caption with a run of blanks that a box lies over. Faces differ in the width of a blank, so the
// words after the run are drawn from the box's right edge on when the blanks alone would fall short;
// the caption's text itself stays as it is.
class CoveredCaption final : public QLabel {
public:
    using QLabel::QLabel;
    void setCover(const QWidget *cover) { m_cover = cover; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QString caption = text();
        qsizetype split = caption.indexOf(QLatin1Char(' '));
        if (split < 0)
            split = caption.size();
        qsizetype tail = split;
        while (tail < caption.size() && caption.at(tail) == QLatin1Char(' '))
            ++tail;

        constexpr int kGap = 2;
        const int natural = fontMetrics().horizontalAdvance(caption.left(tail));
        const int pastCover = m_cover ? m_cover->geometry().right() + 1 + kGap - x() : 0;
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        const int align = static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter);
        painter.drawText(rect(), align, caption.left(split));
        painter.drawText(rect().adjusted(std::max(natural, pastCover), 0, 0, 0), align, caption.mid(tail));
    }

private:
    const QWidget *m_cover = nullptr;
};

void buildAddressFrame(QWidget *window, MainControls &c)
{
    c.Frame12 = groupFrame(window, QStringLiteral("Frame12"), Caption::tr("设备地址修改操作"), 2640, 960, 6375, 1215);
    QWidget *f = c.Frame12;
    // The blanks of the caption are where the two address boxes sit; the boxes are created after it so
    // they lie in front.
    auto *change =
        label<CoveredCaption>(f, indexedName("Label2", 7), Caption::tr("将地址      修改为  "), 240, 390, 1815, 255);
    c.Label2[7] = change;
    c.txtSetID[0] =
        textBox(f, indexedName("txtSetID", 0), QStringLiteral("1"), Caption::tr("将地址"), 840, 360, 435, 270);
    change->setCover(c.txtSetID[0]);
    c.txtSetID[1] =
        textBox(f, indexedName("txtSetID", 1), QStringLiteral("1"), Caption::tr("修改为"), 1920, 360, 555, 270);
    c.cmdChangeID = button(f, QStringLiteral("cmdChangeID"), Caption::tr("执行"), 2760, 240, 1215, 375);
    c.cmdReadAdd = button(f, QStringLiteral("cmdReadAdd"), Caption::tr("读地址"), 4560, 240, 1215, 375);
    c.Label2[13] = label(f, indexedName("Label2", 13),
                         Caption::tr("RK53及RK67系列通过产品内部拔码开关修改地址，软件修改仅限RK52系列"), 240, 840,
                         5895, 255, {Ground::LightGrey, kBlack});
}

struct GridRow {
    int top;
    int labelIndex;
    const char *caption;
    int setButton; // -1: the row has none
};

// The value grid, top to bottom; row n holds txtValue(n).
constexpr GridRow kGridRows[] = {
    {360, 2, QT_TRANSLATE_NOOP("frmMain", "温度值"), -1},
    {720, 1, QT_TRANSLATE_NOOP("frmMain", "湿度值"), -1},
    {1080, 8, QT_TRANSLATE_NOOP("frmMain", "报警状态"), -1},
    {1440, 6, QT_TRANSLATE_NOOP("frmMain", "温度误差校准"), 0},
    {1800, 5, QT_TRANSLATE_NOOP("frmMain", "湿度误差校准"), 1},
    {2160, 12, QT_TRANSLATE_NOOP("frmMain", "温度报警上限"), 2},
    {2520, 9, QT_TRANSLATE_NOOP("frmMain", "温度报警下限"), 3},
    {2880, 11, QT_TRANSLATE_NOOP("frmMain", "湿度报警上限"), 4},
    {3240, 4, QT_TRANSLATE_NOOP("frmMain", "湿度报警下限"), 5},
    {3600, 7, QT_TRANSLATE_NOOP("frmMain", "波特率"), 6},
};

void buildQueryFrame(QWidget *window, MainControls &c)
{
    c.Frame3 = groupFrame(window, QStringLiteral("Frame3"), Caption::tr("数据及参数查询"), 2640, 2280, 6375, 4935);
    QWidget *f = c.Frame3;

    const LabelLook rowLabel{Ground::Transparent, kBlack};
    const LabelLook hint{Ground::LightGrey, kRed};
    QFont unitFont(QStringLiteral("Arial"));
    unitFont.setPointSizeF(10.5);
    const LabelLook unit{Ground::Transparent, kRed};

    for (int row = 0; row < static_cast<int>(std::size(kGridRows)); ++row) {
        const GridRow &r = kGridRows[row];
        // The baud rate label is lower than the others.
        const int labelHeight = r.labelIndex == 7 ? 180 : 300;
        const QString caption = Caption::tr(r.caption);
        c.lblDanWei[r.labelIndex] =
            label(f, indexedName("lblDanWei", r.labelIndex), caption, 240, r.top, 1395, labelHeight, rowLabel);
        c.txtValue[row] = textBox(f, indexedName("txtValue", row), QStringLiteral("0"), caption, 1680, r.top, 1000, 270,
                                  Align::Centre);
        paintsAllOfItself(c.txtValue[row]);
        if (r.setButton >= 0)
            c.cmdSet[r.setButton] =
                button(f, indexedName("cmdSet", r.setButton), Caption::tr("设置"), 2760, r.top, 855, 275);
    }
    c.lblDanWei[0] = label(f, indexedName("lblDanWei", 0), QStringLiteral("℃"), 2760, 360, 855, 255, unit);
    c.lblDanWei[3] = label(f, indexedName("lblDanWei", 3), QStringLiteral("%Rh"), 2760, 720, 615, 255, unit);
    c.lblDanWei[0]->setFont(unitFont);
    c.lblDanWei[3]->setFont(unitFont);
    c.Label2[4] =
        label(f, indexedName("Label2", 4), Caption::tr("值范围为：-10.00到10.00"), 3720, 1440, 2175, 255, hint);
    c.Label2[1] =
        label(f, indexedName("Label2", 1), Caption::tr("值范围为：-10.00到10.00"), 3720, 1800, 2175, 255, hint);
    c.Label2[3] =
        label(f, indexedName("Label2", 3), Caption::tr("值:2400,4800,9600,19200"), 3720, 3600, 2175, 255, hint);

    c.cmdSet[7] = button(f, indexedName("cmdSet", 7), Caption::tr("设置"), 6000, 3120, 855, 275);
    c.cmdSet[7]->hide();
    c.Label2[2] = label(f, indexedName("Label2", 2), Caption::tr("值范围为：1，2，4，8"), 9720, 2040, 2055, 255, hint);
    c.Label2[6] = label(f, indexedName("Label2", 6), Caption::tr("值范围为：4000-4095"), 9720, 2400, 2175, 255, hint);
    c.Label2[0] = label(f, indexedName("Label2", 0), Caption::tr("值范围为：750-9000"), 9720, 2760, 2055, 255, hint);
    for (QLabel *hidden : {c.Label2[2], c.Label2[6], c.Label2[0]})
        hidden->hide();

    c.Command3 = button(f, QStringLiteral("Command3"), Caption::tr("默认值"), 4560, 3840, 1095, 375);

    // A one-pixel horizontal stroke from 120 to 6120 at 4320.
    c.Line2 = create<QFrame>(f, QStringLiteral("Line2"), 120, 4320, 6000 + 15, 15);
    c.Line2->setFrameShape(QFrame::HLine);
    c.Line2->setFrameShadow(QFrame::Plain);
    c.Line2->setLineWidth(1);

    c.Label8[4] = label(f, indexedName("Label8", 4), Caption::tr("定时时长(ms)"), 120, 4560, 1215, 255);
    c.txtTimerSet =
        textBox(f, QStringLiteral("txtTimerSet"), QStringLiteral("1000"), c.Label8[4]->text(), 1440, 4560, 615, 270);
    c.comDoOnce = button(f, QStringLiteral("comDoOnce"), Caption::tr("单次"), 2760, 4440, 975, 375);
    c.cmdOneM = button(f, QStringLiteral("cmdOneM"), Caption::tr("循环"), 3900, 4440, 975, 375);
    c.cmdStopOnce = button(f, QStringLiteral("cmdStopOnce"), Caption::tr("停止"), 5040, 4440, 855, 375);

    // Below the frame's lower edge: present, but clipped away.
    c.Label8[5] = label(f, indexedName("Label8", 5), Caption::tr("设备信息"), 360, 5400, 975, 255);
    c.TXTtype =
        textBox(f, QStringLiteral("TXTtype"), QStringLiteral("1000"), c.Label8[5]->text(), 1440, 5400, 1935, 270);
    c.Command2 = button(f, QStringLiteral("Command2"), Caption::tr("读设备信息"), 3600, 5400, 1215, 375);
}

} // namespace

MainControls buildMainLayout(QWidget *window)
{
    MainControls c;

    // The compact classic look: the places were drawn for it, and roomier styles cut the lists' text.
    if (QStyle *classic = QStyleFactory::create(QStringLiteral("Windows"))) {
        classic->setParent(window);
        window->setStyle(classic);
    }
    window->setWindowTitle(Caption::tr("HT4730K温湿度看板工具软件"));
    window->setWindowIcon(windowIcon());
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The places were drawn for a nine-point CJK face; with one, Latin and Chinese text share its
    // narrow digits and the longer captions fit their labels.
    QFont font = window->font();
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Noto Sans CJK SC"), font.family()});
    font.setPointSize(9);
    window->setFont(font);
    paintGround(window, Ground::LightGrey);

    buildSerialFrame(window, c);
    buildModbusFrame(window, c);
    buildAddressFrame(window, c);
    buildQueryFrame(window, c);

    // No layout manager: the controls keep their places whatever the window's size.
    window->resize(twips(kClientWidth), twips(kClientHeight));
    return c;
}

void centreOnScreen(QWidget *window)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // The native window is made now so that its frame counts where the platform already knows it; a
    // window manager that adds its frame only when the window is mapped leaves a frame's width of error.
    window->winId();
    QRect outer(QPoint(), window->frameGeometry().size());
    outer.moveCenter(available.center());
    window->move(outer.topLeft());
}
