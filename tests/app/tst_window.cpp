// The shown window as a technician sees it: a grab of the real window with its Chinese captions.
#include "app/frm_main.h"
#include "support/fake_comm_port.h"
#include "support/recording_messages.h"
#include "ui/main_layout.h"

#include <QDir>
#include <QFontDatabase>
#include <QGroupBox>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Pixels clearly darker than the light grey ground: the strokes of black text.
int darkPixels(const QImage &image, const QRect &area)
{
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (qGray(image.pixel(x, y)) < 110)
                ++count;
    return count;
}

QRect captionRect(const QGroupBox *frame)
{
    QStyleOptionGroupBox option;
    option.initFrom(frame);
    option.text = frame->title();
    option.textAlignment = frame->alignment();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    return frame->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, frame);
}

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void grab_shows_the_window_with_its_chinese_captions();
};

void WindowTest::grab_shows_the_window_with_its_chinese_captions()
{
    // Without a CJK font every caption would be drawn as empty boxes.
    QVERIFY2(!QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty(),
             "no font for simplified Chinese is installed (scripts/setup.sh installs fonts-wqy-microhei)");

    FakeCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    centreOnScreen(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // It opens in the middle of the screen.
    QVERIFY(window.screen());
    const QPoint offCentre = window.frameGeometry().center() - window.screen()->availableGeometry().center();
    QVERIFY2(offCentre.manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1 px, %2 px off centre").arg(offCentre.x()).arg(offCentre.y())));

    const QPixmap shot = window.grab();
    QCOMPARE(shot.deviceIndependentSize().toSize(), window.size());
    QCOMPARE(window.size(), QSize(615, 482));

    const QImage image = shot.toImage().scaled(window.size());
    // The ground far from every control is the window's light grey.
    QCOMPARE(QColor(image.pixel(window.width() - 2, window.height() - 2)), QColor(224, 224, 224));

    // The caption "串口设置" of the port frame: its glyphs put dark strokes into the caption's area.
    const QGroupBox *frame = window.controls().Frame5;
    const QRect caption = captionRect(frame).translated(frame->pos());
    QVERIFY2(!caption.isEmpty(), "the port frame has no caption area");
    const int strokes = darkPixels(image, caption);
    QVERIFY2(strokes > 20, qPrintable(QStringLiteral("only %1 dark pixels in the caption area").arg(strokes)));

    const bool update = qEnvironmentVariable("HT4730_UPDATE_SCREENSHOT") == QLatin1String("1");
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString path = update ? QStringLiteral(HT4730_SOURCE_DIR "/docs/window.png")
                                : scratch.filePath(QStringLiteral("window.png"));
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QVERIFY2(shot.save(path, "PNG"), qPrintable(path));
    QCOMPARE(QImage(path).size(), shot.size());
}

QTEST_MAIN(WindowTest)
#include "tst_window.moc"
