#pragma once

#include <array>

class HexBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// Places and sizes are given in twips (1/1440 inch); 15 twips are one device-independent pixel.
constexpr int twips(int value)
{
    return value / 15;
}

// Every control of the main window, named as the window's description names it. Control arrays are
// std::arrays indexed as in the description; indices the window does not use hold nullptr.
struct MainControls {
    QGroupBox *Frame5 = nullptr;
    QGroupBox *Frame10 = nullptr;
    QGroupBox *Frame12 = nullptr;
    QGroupBox *Frame3 = nullptr;

    // Serial port settings (Frame5)
    QLabel *Label3 = nullptr;
    QComboBox *Combo1 = nullptr; // port list
    std::array<QLabel *, 4> Label5{};
    QComboBox *Combo2 = nullptr; // baud list
    QComboBox *Combo3 = nullptr;
    QComboBox *Combo4 = nullptr;
    QComboBox *Combo5 = nullptr;
    QWidget *Picture2 = nullptr; // holds the link indicator
    QLabel *imgConnected = nullptr;
    QLabel *ImgYellow = nullptr;
    QLabel *imgNotConnected = nullptr;
    QPushButton *cmdCom = nullptr;
    QPushButton *Command1 = nullptr;
    QLabel *Label7 = nullptr;
    HexBox *txtCommand = nullptr;
    std::array<QLabel *, 6> Label1{};
    HexBox *txtState = nullptr;
    QLabel *lblErrCounter = nullptr;
    QFrame *Line1 = nullptr; // Line1(0)
    QLabel *lblCounter = nullptr;

    // Modbus settings (Frame10)
    std::array<QLabel *, 6> Label8{};
    QLineEdit *txtStationID = nullptr;
    QLineEdit *txtFunID = nullptr;
    QLineEdit *txtStartID = nullptr;
    QLineEdit *txtDataLength = nullptr;

    // Device address change (Frame12)
    std::array<QLabel *, 14> Label2{};
    std::array<QLineEdit *, 2> txtSetID{};
    QPushButton *cmdChangeID = nullptr;
    QPushButton *cmdReadAdd = nullptr;

    // Data and parameter query (Frame3)
    std::array<QLabel *, 13> lblDanWei{};
    std::array<QLineEdit *, 10> txtValue{};
    std::array<QPushButton *, 8> cmdSet{};
    QPushButton *Command3 = nullptr;
    QFrame *Line2 = nullptr;
    QLineEdit *txtTimerSet = nullptr;
    QPushButton *comDoOnce = nullptr;
    QPushButton *cmdOneM = nullptr;
    QPushButton *cmdStopOnce = nullptr;
    QLineEdit *TXTtype = nullptr;
    QPushButton *Command2 = nullptr;
};

// Builds every control on the window at its place, with its caption, default text and colours, and sets
// the window's caption, icon, background, client size and frame (no maximise button).
MainControls buildMainLayout(QWidget *window);

// Moves the window so that it lies in the middle of its screen's available area.
void centreOnScreen(QWidget *window);
