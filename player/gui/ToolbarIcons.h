// The toolbar's pictures, drawn by the program itself so that they are sharp at every screen
// scale.
#pragma once

#include <QIcon>

QIcon CommandIcon(int id);
