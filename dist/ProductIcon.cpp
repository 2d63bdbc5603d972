#include "dist/ProductIcon.h"

#include <QString>

static void InitProductIconResource() { Q_INIT_RESOURCE(product_icon); }

namespace product {

QIcon ApplicationIcon() {
  InitProductIconResource();
  QIcon icon;
  for (int size : {BRIVANEL_ICON_SIZES}) {
    icon.addFile(QStringLiteral(":/product/icons/%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace product
