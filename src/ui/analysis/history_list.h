#pragma once
// A history list of set-ups: each item shows a description and carries its record's index.

#include <QComboBox>
#include <QWidget>
#include <initializer_list>
#include <vector>

#include "ui/analysis/optimiser_presenter.h"

namespace pelmora {

/// Fills the list; the buttons that act on it are enabled only when it has items.
inline void FillHistoryList(QComboBox& list, const std::vector<HistoryItem>& items,
                            std::initializer_list<QWidget*> buttons) {
  list.clear();
  for (const HistoryItem& item : items) list.addItem(QString::fromLatin1(item.text.c_str()), item.index);
  for (QWidget* b : buttons) b->setEnabled(list.count() > 0);
}

} // namespace pelmora
