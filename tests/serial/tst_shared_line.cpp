// The board's line shared with another program: one that reads the same device, one that holds its lock,
// and a device this user may not open. The window over the real serial layer, on the virtual board's line
// or a pseudo-terminal.
#include "app/frm_main.h"
#include "serial/qt_comm_port.h"
#include "support/pty_pair.h"
#include "support/recording_messages.h"
#include "support/second_reader.h"
#include "support/sim_process.h"
#include "support/window_bench.h"
#include "ui/hex_box.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

#include <grp.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 10000;
constexpr qsizetype kRegisterReplyBytes = 25;

// Another program that opens the device and holds it until it is told to let go: with the device's exclusive
// lock (flock), as many serial programs do, or with the terminal's exclusive mode (TIOCEXCL), which turns
// away every later opening but the superuser's and leaves no lock to find.
class LockHolder {
public:
    enum class Hold { Lock, ExclusiveMode };

    bool start(const QString &device, Hold hold = Hold::Lock)
    {
        m_process.setProgram(QStringLiteral("/usr/bin/python3"));
        m_process.setArguments({QStringLiteral("-c"), QString::fromLatin1(kScript), device,
                                hold == Hold::Lock ? QStringLiteral("lock") : QStringLiteral("exclusive")});
        m_process.start();
        if (!m_process.waitForStarted(kWaitMs))
            return false;
        const QDeadlineTimer deadline(kWaitMs);
        while (!m_process.canReadLine() && !deadline.hasExpired() && m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(50);
        return m_process.readLine().trimmed() == "held";
    }
    qint64 pid() const { return m_process.processId(); }
    QString errors() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }
    // Lets go of the device and ends.
    bool stop()
    {
        m_process.closeWriteChannel();
        return m_process.waitForFinished(kWaitMs) && m_process.exitCode() == 0;
    }
    ~LockHolder()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }

private:
    static constexpr const char *kScript = "import fcntl, os, sys, termios\n"
                                           "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)\n"
                                           "if sys.argv[2] == 'lock':\n"
                                           "    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                                           "else:\n"
                                           "    fcntl.ioctl(fd, termios.TIOCEXCL)\n"
                                           "print('held', flush=True)\n"
                                           "sys.stdin.read()\n";
    QProcess m_process;
};

// The device a case run again as another user is given (see runAsNobody).
const QString kChildDevice = QStringLiteral("HT4730_TEST_CHILD_DEVICE");

struct ChildRun {
    bool switched = false; // false: the user could not be changed here (output says why)
    bool passed = false;
    QString output;
};

// Runs one test function of this program again as the user nobody, with the device in kChildDevice.
ChildRun runAsNobody(const QString &function, const QString &device)
{
    ChildRun run;
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        run.output = QStringLiteral("setpriv is missing");
        return run;
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kChildDevice, device);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(setpriv,
                {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"),
                 QStringLiteral("--"), QCoreApplication::applicationFilePath(), function});
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished(kWaitMs);
    }
    run.output = QString::fromLocal8Bit(child.readAll());
    run.switched = !run.output.startsWith(QStringLiteral("setpriv:"));
    run.passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                 run.output.contains(QStringLiteral("PASS   : SharedLineTest::%1()").arg(function));
    return run;
}

} // namespace

class SharedLineTest : public QObject {
    Q_OBJECT

private slots:
    void a_reply_taken_by_a_second_reader_leaves_the_port_open();
    void a_device_locked_by_another_program_is_refused_and_named();
    void a_device_this_user_may_not_open_says_how_to_get_the_right();
    void a_device_another_program_holds_open_names_it();

private:
    void openButtonSaysPermissionDenied(const QString &device, bool groupMayUse);
    void heldOpenIsNamed(const QString &device);
};

void SharedLineTest::a_reply_taken_by_a_second_reader_leaves_the_port_open()
{
    WindowOnBoard bench;
    QVERIFY2(bench.startBoard({}), qPrintable(bench.board.errors()));
    SecondReader probe(bench.board.linePath());
    QVERIFY(probe.isOpen());
    QVERIFY(bench.openWindow());
    CommPort &port = bench.port();
    const RecordingMessages &messages = bench.messages;
    frmMain &window = bench.window();
    const auto &ui = window.controls();

    probe.start();
    ui.comDoOnce->click();
    QTRY_COMPARE_WITH_TIMEOUT(probe.taken.size(), kRegisterReplyBytes, kWaitMs);
    probe.stop();

    // The tool woke for the reply and found it gone: nothing to show, but the line is still its own.
    QVERIFY(port.portOpen());
    QVERIFY(messages.shown.isEmpty());
    QCOMPARE(ui.txtState->toPlainText(), QString());
    QCOMPARE(lampInFront(window)->objectName(), QStringLiteral("ImgYellow"));

    ui.comDoOnce->click();
    QTRY_COMPARE_WITH_TIMEOUT(lampInFront(window)->objectName(), QStringLiteral("imgConnected"), kWaitMs);
    QCOMPARE(ui.txtState->toPlainText().split(u' ', Qt::SkipEmptyParts).size(), kRegisterReplyBytes);
    QVERIFY(ui.txtValue[0]->text() != QStringLiteral("0"));
    QVERIFY(port.portOpen());
    QVERIFY(messages.shown.isEmpty());
}

void SharedLineTest::a_device_locked_by_another_program_is_refused_and_named()
{
    PtyPair line;
    QVERIFY(line.isOpen());
    LockHolder holder;
    QVERIFY2(holder.start(line.slavePath()), qPrintable(holder.errors()));
    const QString inUse = QStringLiteral("in use by python3");
    const QString byHolder = QStringLiteral("(pid %1)").arg(holder.pid());
    PortMapping map1(1, line.slavePath());
    QtCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Start-up passes over the held port as over a missing one: closed, and not a word.
    QVERIFY(!port.portOpen());
    QVERIFY(messages.shown.isEmpty());
    QCOMPARE(port.openFailure().kind, OpenFailure::Kind::Busy);
    QCOMPARE(port.openFailure().holderPid, holder.pid());

    // The silent port choice leaves its reason in the entry's tooltip.
    QComboBox *list = window.controls().Combo1;
    list->showPopup();
    QTRY_VERIFY_WITH_TIMEOUT(list->view()->isVisible(), kWaitMs);
    list->hidePopup();
    const QString tip = list->itemData(0, Qt::ToolTipRole).toString();
    QVERIFY2(tip.startsWith(QStringLiteral("COM1: %1").arg(line.slavePath())), qPrintable(tip));
    QVERIFY2(tip.contains(QStringLiteral("not opened: ") + inUse) && tip.endsWith(byHolder), qPrintable(tip));

    window.cmdCom_Click();
    QVERIFY(!port.portOpen());
    QCOMPARE(lampInFront(window)->objectName(), QStringLiteral("imgNotConnected"));
    QCOMPARE(messages.shown.size(), 1);
    QCOMPARE(messages.shown[0].text, QStringLiteral("串口已打开或被占用！"));
    QCOMPARE(messages.shown[0].title, QStringLiteral("出错提示"));
    QCOMPARE(messages.shown[0].icon, MessageBoxes::Icon::Warning);
    const QString detail = messages.shown[0].detail;
    QVERIFY2(detail.startsWith(inUse) && detail.endsWith(byHolder), qPrintable(detail));

    // The other program lets go: the open button opens the line, which is the tool's alone from then on.
    QVERIFY(holder.stop());
    window.cmdCom_Click();
    QVERIFY(port.portOpen());
    QCOMPARE(lampInFront(window)->objectName(), QStringLiteral("imgConnected"));
    QCOMPARE(messages.shown.size(), 1);
    QVERIFY(port.output("ok"));
    QCOMPARE(line.read(2, kWaitMs), QByteArray("ok"));
    LockHolder late;
    QVERIFY2(!late.start(line.slavePath()), "a second holder must find the lock taken");
    window.selectListIndex(list, 0);
    QVERIFY(port.portOpen());
    QCOMPARE(list->itemData(0, Qt::ToolTipRole).toString(),
             QStringLiteral("COM1: %1 (set by HT4730_COM1)").arg(line.slavePath()));
}

// With `groupMayUse` the device's group may read and write it, and joining that group is the way; otherwise
// only its owner may open it.
void SharedLineTest::openButtonSaysPermissionDenied(const QString &device, bool groupMayUse)
{
    PortMapping map1(1, device);
    QtCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    QVERIFY(!port.portOpen());
    QVERIFY(messages.shown.isEmpty());

    window.cmdCom_Click();

    QVERIFY(!port.portOpen());
    QCOMPARE(lampInFront(window)->objectName(), QStringLiteral("imgNotConnected"));
    QCOMPARE(messages.shown.size(), 1);
    QCOMPARE(messages.shown[0].text, QStringLiteral("串口已打开或被占用！"));
    QCOMPARE(port.openFailure().kind, OpenFailure::Kind::PermissionDenied);
    const QString detail = messages.shown[0].detail;
    if (!groupMayUse) {
        QCOMPARE(detail, QStringLiteral("permission denied (%1 belongs to %2, and only its owner may open it)")
                             .arg(device, QFileInfo(device).owner()));
        return;
    }
    QCOMPARE(detail, QStringLiteral("permission denied (%1 belongs to the group dialout). On Linux, join the group "
                                    "with \"sudo usermod -aG dialout $USER\", then log out and in again.")
                         .arg(device));
}

void SharedLineTest::a_device_this_user_may_not_open_says_how_to_get_the_right()
{
    // Run again as an unprivileged user (below): check the device it was given.
    if (const QString given = qEnvironmentVariable(kChildDevice.toLatin1().constData()); !given.isEmpty()) {
        openButtonSaysPermissionDenied(given, true);
        return;
    }
    PtyPair line;
    QVERIFY(line.isOpen());
    const QByteArray node = QFile::encodeName(line.slavePath());
    struct stat before {};
    QVERIFY(::stat(node.constData(), &before) == 0);
    const auto restore = qScopeGuard([&] {
        ::chmod(node.constData(), before.st_mode & 07777);
        if (::geteuid() == 0) [[maybe_unused]]
            const int unchanged = ::chown(node.constData(), before.st_uid, before.st_gid);
    });

    if (::geteuid() != 0) {
        QVERIFY(::chmod(node.constData(), 0) == 0);
        openButtonSaysPermissionDenied(line.slavePath(), false);
        return;
    }
    // The device in the group dialout, which may read and write it, as a serial adapter's node is.
    const struct group *dialout = ::getgrnam("dialout");
    if (!dialout)
        QSKIP("no group dialout here");
    QVERIFY(::chown(node.constData(), before.st_uid, dialout->gr_gid) == 0);
    QVERIFY(::chmod(node.constData(), 0660) == 0);
    // The superuser opens whatever the mode says: drop to the user nobody for the opening.
    const ChildRun child =
        runAsNobody(QStringLiteral("a_device_this_user_may_not_open_says_how_to_get_the_right"), line.slavePath());
    if (!child.switched)
        QSKIP(qPrintable(QStringLiteral("cannot become the user nobody here: %1").arg(child.output.trimmed())));
    QVERIFY2(child.passed, qPrintable(child.output));
}

void SharedLineTest::heldOpenIsNamed(const QString &device)
{
    LockHolder holder;
    QVERIFY2(holder.start(device, LockHolder::Hold::ExclusiveMode), qPrintable(holder.errors()));
    PortMapping map1(1, device);
    QtCommPort port;
    RecordingMessages messages;
    frmMain window(port, messages);
    QVERIFY(!port.portOpen());

    window.cmdCom_Click();

    QVERIFY(!port.portOpen());
    QCOMPARE(messages.shown.size(), 1);
    QCOMPARE(port.openFailure().kind, OpenFailure::Kind::Busy);
    const QString detail = messages.shown[0].detail;
    QVERIFY2(detail.startsWith(QStringLiteral("in use by python3")) &&
                 detail.endsWith(QStringLiteral("(pid %1)").arg(holder.pid())),
             qPrintable(detail));
}

void SharedLineTest::a_device_another_program_holds_open_names_it()
{
    if (const QString given = qEnvironmentVariable(kChildDevice.toLatin1().constData()); !given.isEmpty()) {
        heldOpenIsNamed(given);
        return;
    }
    PtyPair line;
    QVERIFY(line.isOpen());
    if (::geteuid() != 0) {
        heldOpenIsNamed(line.slavePath());
        return;
    }
    // The terminal's exclusive mode does not stop the superuser: the holder and the tool run as nobody,
    // who may open the line.
    const QByteArray node = QFile::encodeName(line.slavePath());
    struct stat before {};
    QVERIFY(::stat(node.constData(), &before) == 0);
    QVERIFY(::chmod(node.constData(), 0666) == 0);
    const auto restore = qScopeGuard([&] { ::chmod(node.constData(), before.st_mode & 07777); });
    const ChildRun child =
        runAsNobody(QStringLiteral("a_device_another_program_holds_open_names_it"), line.slavePath());
    if (!child.switched)
        QSKIP(qPrintable(QStringLiteral("cannot become the user nobody here: %1").arg(child.output.trimmed())));
    QVERIFY2(child.passed, qPrintable(child.output));
}

QTEST_MAIN(SharedLineTest)
#include "tst_shared_line.moc"
