#pragma once
// "Viewing screens": a page per screen with its density image in five views, the caption, the
// statistics table, and the scale, appearance, filter and copy settings of the view shown.

#include "ui/tracing/screens_presenter.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabBar;
class QTableWidget;

namespace pelmora {

class ScreensWindow : public QWidget {
public:
  ScreensWindow(ScreenCollector& screens, std::function<long()> rayCount,
                QWidget* parent = nullptr);
  [[nodiscard]] ScreensPresenter& presenter() { return presenter_; }
  /// Follows the screens of the system (tabs) and draws the page and view shown.
  void Refresh();
  /// Runs disable Clear.
  void SetRunning(bool running);
  [[nodiscard]] const ScreenShot& shot() const { return shot_; }
  [[nodiscard]] QImage Picture() const;
  [[nodiscard]] QTableWidget& table() { return *table_; }

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void SyncTabs();
  void ShowSettings();
  void TakeSettings();
  void ShowPicture();
  void CopyImage();
  void CopyTable();
  void SaveImage();

  ScreenCollector& screens_;
  ScreensPresenter presenter_;
  ScreenShot shot_;
  bool filling_ = false;
  QTabBar *pages_, *views_;
  QLabel *image_, *zLabel_, *count_;
  QComboBox* step_;
  QTableWidget* table_;
  QPushButton* clear_;
  // Scale.
  QCheckBox* auto_;
  QLineEdit *rangeH_, *rangeV_;
  QLabel *rangeHLabel_, *rangeVLabel_;
  // Appearance.
  QComboBox *map_, *pixels_;
  QCheckBox* showAll_;
  // Filtering.
  QCheckBox* filterOn_;
  QComboBox* filterScreen_;
  QRadioButton *square_, *circle_;
  QLineEdit* filterWidth_;
};

} // namespace pelmora
