// The product's icon, built into the programs from the same drawing as the icon theme's files, so
// that every window carries it wherever the program runs from: an installation, the build tree or
// the distribution disks.
#pragma once

#include <QIcon>

namespace product {

// The desktop entry's name without ".desktop"; also the icon's name in the icon theme.
inline constexpr const char* kApplicationId = BRIVANEL_APPLICATION_ID;

// The icon at every size the icon theme has.
QIcon ApplicationIcon();

}  // namespace product
