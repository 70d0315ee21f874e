// Tree view: a list whose rows are tree nodes; the flat item list holds
// every node, folders and children, in tree order.
#pragma once

#include "ui/list.h"

namespace tavrin::ui {

class TreeNode;

class TreeView : public List {
 public:
  explicit TreeView(QWidget* parent = nullptr) : List(parent) {}
  ~TreeView() override;
  std::string GetClass() const override { return "TreeView"; }

  // Adds a top-level node (taking ownership).
  bool Add(TreeNode* node);
  bool AddAt(Control* row, int index) override;
  bool Remove(Control* row) override;
  void RemoveAll() override;

  // Rebuilds the flat row order from the node hierarchy.
  void RebuildRows();

 private:
  std::vector<TreeNode*> roots_;
};

}  // namespace tavrin::ui
