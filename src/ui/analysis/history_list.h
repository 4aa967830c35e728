#pragma once
// A history list of set-ups: each item shows a description and carries its record's index.

#include "ui/analysis/optimiser_presenter.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <initializer_list>
#include <vector>

namespace pelmora {

/// Fills the list; the buttons that act on it are enabled only when it has items.
inline void FillHistoryList(QComboBox& list, const std::vector<HistoryItem>& items,
                            std::initializer_list<QWidget*> buttons) {
  list.clear();
  for (const HistoryItem& item : items)
    list.addItem(QString::fromLatin1(item.text.c_str()), item.index);
  for (QWidget* b : buttons)
    b->setEnabled(list.count() > 0);
}

/// The history row of a set-up dialog: "Load a previous run ...", the list and its Load, "Clear
/// item" and "Clear list" buttons, made on `parent`.
inline QHBoxLayout* MakeHistoryRow(QWidget* parent, QComboBox*& list, QPushButton*& use,
                                   QPushButton*& clearItem, QPushButton*& clearList) {
  list = new QComboBox(parent);
  list->setMinimumContentsLength(24);
  use = new QPushButton("Load", parent);
  clearItem = new QPushButton("Clear item", parent);
  clearList = new QPushButton("Clear list", parent);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Load a previous run ...", parent));
  row->addWidget(list, 1);
  for (QPushButton* b : {use, clearItem, clearList})
    row->addWidget(b);
  return row;
}

} // namespace pelmora
