#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// Pictures drawn by the program itself, so the tool ships no image files.
enum class LampColour { Green, Yellow, Red };

// A 16 x 16 shaded disc in the lamp's colour on the ground of the place it lies in. The picture has no clear
// pixel, so a lamp brought to the front covers its place alone: nothing behind it is drawn again.
QPixmap lampPicture(LampColour colour, const QColor &ground);

// The window's 32 x 32 icon: a small display board with a thermometer.
QPixmap windowIconPicture();
QIcon windowIcon();
