// The toolbar's pictures, drawn by the program itself so that they are sharp at every screen
// scale.
#pragma once

#include <QIcon>

namespace brivanel {

QIcon CommandIcon(int id);

}  // namespace brivanel
