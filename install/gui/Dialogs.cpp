#include "install/gui/Dialogs.h"

#include <QCloseEvent>
#include <QFont>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QPainter>
#include <QStyledItemDelegate>

#include "install/Script.h"
#include "install/Texts.h"

namespace setup::gui {

namespace {

constexpr int kMargin = 10;
constexpr int kOptionSizeRole = Qt::UserRole + 1;

// Draws an option: a small square, filled when the option is selected, the description, and the
// size right-aligned as "%ld KB ".
class OptionDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->save();
    painter->fillRect(option.rect, option.palette.base());
    painter->setPen(option.palette.text().color());
    QRect area = option.rect.adjusted(4, 0, -4, 0);
    int side = std::max(6, option.fontMetrics.height() / 2);
    QRect square(area.left(), area.center().y() - side / 2, side, side);
    if (option.state & QStyle::State_Selected) {
      painter->fillRect(square, option.palette.text());
    } else {
      painter->drawRect(square.adjusted(0, 0, -1, -1));
    }
    QRect text = area.adjusted(side + 6, 0, 0, 0);
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, index.data(Qt::DisplayRole).toString());
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignRight, index.data(kOptionSizeRole).toString());
    if (option.state & QStyle::State_HasFocus) painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
    painter->restore();
  }
};

}  // namespace

QString Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString Text(const std::string& text) { return Text(std::string_view(text)); }

BackgroundWindow::BackgroundWindow(const BackgroundLook& look) : look_(look) {
  setObjectName("background");
  setWindowTitle(Text(look.windowTitle));
  if (!look.bitmap.empty()) bitmap_.load(QString::fromStdString(look.bitmap.string()));
}

void BackgroundWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int width = this->width();
  const int height = this->height();
  for (int band = 0; band < 256; ++band) {
    int top = height * band / 256;
    int bottom = height * (band + 1) / 256;
    painter.fillRect(0, top, width, std::max(1, bottom - top), QColor(0, 0, 255 - band));
  }
  painter.setBackgroundMode(Qt::TransparentMode);
  QRect inner = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);

  QFont header("Arial");
  header.setPixelSize(std::max(1, look_.headerFontSize));
  header.setBold(true);
  header.setItalic(true);
  painter.setFont(header);
  int shadow = look_.headerFontSize / 10;
  const QString headerText = Text(look_.headerText);
  painter.setPen(Qt::black);
  painter.drawText(inner.translated(shadow, shadow), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, headerText);
  painter.setPen(Qt::white);
  painter.drawText(inner, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, headerText);

  if (!bitmap_.isNull()) painter.drawImage(inner.left(), inner.bottom() + 1 - bitmap_.height(), bitmap_);

  QFont footer("Times New Roman");
  footer.setPixelSize(std::max(1, look_.footerFontSize));
  painter.setFont(footer);
  painter.setPen(Qt::white);
  painter.drawText(inner, Qt::AlignRight | Qt::AlignBottom | Qt::TextSingleLine, Text(look_.footerText));
}

StepDialog::StepDialog(QWidget* parent, int resource, const QString& caption) : QDialog(parent) {
  setObjectName(QStringLiteral("dialog%1").arg(resource));
  setWindowTitle(caption);
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  body_ = new QVBoxLayout;
  buttons_ = new QHBoxLayout;
  buttons_->addStretch();
  layout->addLayout(body_);
  layout->addSpacing(8);
  layout->addLayout(buttons_);
}

int StepDialog::Run() {
  int result = exec();
  return result == QDialog::Rejected ? static_cast<int>(StepResult::exit) : result;
}

QLabel* StepDialog::AddText(const QString& text) {
  auto* label = new QLabel(text, this);
  label->setWordWrap(true);
  body_->addWidget(label);
  return label;
}

QPushButton* StepDialog::AddButton(const QString& text, int result, bool isDefault) {
  auto* button = new QPushButton(text, this);
  button->setDefault(isDefault);
  button->setAutoDefault(isDefault);
  connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
  buttons_->addWidget(button);
  return button;
}

DestinationDialog::DestinationDialog(QWidget* parent, const QString& path)
    : StepDialog(parent, 101, Text(kDestinationCaption)) {
  AddText(Text(kDestinationText));
  AddText(Text(kDestinationHint));
  edit_ = new QLineEdit(this);
  edit_->setObjectName("edit101");
  edit_->setMaxLength(kDestinationMaxLength);
  edit_->setText(path);
  Body()->addWidget(edit_);
  AddButton(Text(kContinueButton), static_cast<int>(StepResult::next), true);
  AddButton(Text(kExitButton), static_cast<int>(StepResult::exit));
}

QString DestinationDialog::Path() const { return edit_->text(); }

OptionsDialog::OptionsDialog(QWidget* parent, const std::vector<OptionChoice>& options, std::int64_t fixedSize,
                             std::optional<std::int64_t> available)
    : StepDialog(parent, 105, Text(kOptionsCaption)), options_(options), fixedSize_(fixedSize) {
  AddText(Text(kOptionsText));
  auto* listLabel = new QLabel(Text(kOptionsListLabel), this);
  list_ = new QListWidget(this);
  list_->setObjectName("list114");
  list_->setSelectionMode(QAbstractItemView::MultiSelection);
  list_->setItemDelegate(new OptionDelegate(list_));
  listLabel->setBuddy(list_);
  Body()->addWidget(listLabel);
  Body()->addWidget(list_);
  for (const OptionChoice& option : options_) {
    auto* item = new QListWidgetItem(Text(option.description), list_);
    item->setData(kOptionSizeRole, Text(KiloBytes(option.size) + " "));
  }
  for (int i = 0; i < list_->count(); ++i) list_->item(i)->setSelected(options_[static_cast<std::size_t>(i)].selected);

  auto* sizes = new QGridLayout;
  needed_ = new QLabel(this);
  needed_->setObjectName("text123");
  available_ = new QLabel(this);
  available_->setObjectName("text124");
  available_->setText(available ? Text(KiloBytes(*available)) : QString());
  sizes->addWidget(new QLabel(Text(kSpaceNeededLabel), this), 0, 0);
  sizes->addWidget(needed_, 0, 1, Qt::AlignRight);
  sizes->addWidget(new QLabel(Text(kSpaceAvailableLabel), this), 1, 0);
  sizes->addWidget(available_, 1, 1, Qt::AlignRight);
  Body()->addLayout(sizes);
  UpdateSpaceNeeded();
  connect(list_, &QListWidget::itemSelectionChanged, this, [this] { UpdateSpaceNeeded(); });

  AddButton(Text(kContinueButton), static_cast<int>(StepResult::next), true);
  AddButton(Text(kBackButton), static_cast<int>(StepResult::back));
  AddButton(Text(kExitButton), static_cast<int>(StepResult::exit));
}

std::vector<bool> OptionsDialog::Selection() const {
  std::vector<bool> selection;
  for (int i = 0; i < list_->count(); ++i) selection.push_back(list_->item(i)->isSelected());
  return selection;
}

void OptionsDialog::UpdateSpaceNeeded() {
  std::int64_t needed = fixedSize_;
  std::vector<bool> selection = Selection();
  for (std::size_t i = 0; i < selection.size(); ++i) {
    if (selection[i]) needed = AddSizes(needed, options_[i].size);
  }
  needed_->setText(Text(KiloBytes(needed)));
}

QString OptionsDialog::SpaceNeededText() const { return needed_->text(); }

QString OptionsDialog::SpaceAvailableText() const { return available_->text(); }

PromptDialog::PromptDialog(QWidget* parent, const UserPrompt& prompt)
    : StepDialog(parent, 115, prompt.caption.empty() ? Text(kPromptCaption) : Text(prompt.caption)) {
  AddText(Text(prompt.question))->setObjectName("text126");
  edit_ = new QLineEdit(this);
  edit_->setObjectName("edit127");
  if (prompt.maxLength > 0) edit_->setMaxLength(prompt.maxLength);
  edit_->setText(Text(prompt.proposed));
  Body()->addWidget(edit_);
  AddButton(Text(kContinueButton), static_cast<int>(StepResult::next), true);
  AddButton(Text(kExitButton), static_cast<int>(StepResult::exit));
}

QString PromptDialog::Answer() const { return edit_->text(); }

PercentBar::PercentBar(QWidget* parent) : QWidget(parent) { setObjectName("bar107"); }

void PercentBar::SetPercent(int percent) {
  if (percent < 0 || percent > 100) return;
  percent_ = percent;
  update();
}

QSize PercentBar::sizeHint() const { return {300, fontMetrics().height() + 8}; }

void PercentBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QRect frame = rect().adjusted(0, 0, -1, -1);
  painter.fillRect(rect(), Qt::white);
  painter.setPen(Qt::black);
  painter.drawRect(frame);
  painter.drawText(rect(), Qt::AlignCenter, Text(PercentText(percent_)));
  int filled = (width() * percent_) / 100;
  painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  painter.fillRect(QRect(0, 0, filled, height()), Qt::white);
}

ProgressDialog::ProgressDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("dialog104");
  setWindowTitle(Text(kProgressCaption));
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  verb_ = new QLabel(this);
  verb_->setObjectName("text110");
  source_ = new QLabel(this);
  source_->setObjectName("text109");
  destination_ = new QLabel(this);
  destination_->setObjectName("text111");
  auto* paths = new QFormLayout;
  paths->addRow(Text(kFromLabel), source_);
  paths->addRow(Text(kToLabel), destination_);
  bar_ = new PercentBar(this);
  auto* cancel = new QPushButton(Text(kCancelButton), this);
  connect(cancel, &QPushButton::clicked, this, [this] { cancelled_ = true; });
  layout->addWidget(verb_);
  layout->addLayout(paths);
  layout->addWidget(bar_);
  layout->addWidget(cancel, 0, Qt::AlignHCenter);
}

void ProgressDialog::ShowStep(const QString& verb, const QString& source, const QString& destination) {
  verb_->setText(verb);
  source_->setText(source);
  destination_->setText(destination);
}

void ProgressDialog::closeEvent(QCloseEvent* event) {
  cancelled_ = true;
  event->ignore();
}

}  // namespace setup::gui
