#pragma once

#include <QIcon>
#include <QPixmap>

// Pictures drawn by the program itself, so the tool ships no image files.
enum class LampColour { Green, Yellow, Red };

// A 16 x 16 shaded disc in the lamp's colour, on a transparent ground.
QPixmap lampPicture(LampColour colour);

// The window's 32 x 32 icon: a small display board with a thermometer.
QPixmap windowIconPicture();
QIcon windowIcon();
